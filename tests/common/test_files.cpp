/*
 * Gives the tests their scratch directories, the sandbox root, and whole-file reading and writing.
 * Setup steps that fail throw, so a test does not go on without its files, while readers and
 * cleanup stay quiet and give an empty result or do nothing. A missing file therefore looks like
 * an empty one to ReadFile; FileExists or SizeOf tells them apart.
 */
#include "common/test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/data_extents.h"

namespace fs = std::filesystem;

namespace qlx::test {

std::string RootPath(const std::string &absolute) {
    return std::string(QLX_PATH_ROOT) + absolute;
}

void ResetRoot() {
    std::string root = QLX_PATH_ROOT;
    // remove_all below would otherwise work on the real file system.
    if (root.empty() || root == "/") throw std::runtime_error("tests need a sandbox QLX_PATH_ROOT");
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
}

TempDir::TempDir() {
    fs::create_directories(QLX_TEST_TMP);
    std::string tmpl = std::string(QLX_TEST_TMP) + "/t.XXXXXX";
    // mkdtemp writes the final name over the X's in place, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code form keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void RemoveFile(const std::string &path) {
    std::remove(path.c_str());
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and an empty text gives no lines.
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string ReadSparse(const std::string &path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    auto append = [&](off_t from, off_t to) {
        std::vector<char> buffer(1 << 20);
        for (off_t at = from; at < to;) {
            ssize_t n =
                pread(fd, buffer.data(), static_cast<size_t>(std::min<off_t>(to - at, buffer.size())), at);
            // Stops at a read error or when the file has become shorter than the extent.
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] != '\0') out.push_back(buffer[i]);
            at += n;
        }
    };
    ForEachDataExtent(fd, lseek(fd, 0, SEEK_END), append);
    close(fd);
    return out;
}

// Each directory adds 200 bytes, and the loop stops with 2 to 201 left, enough for a slash and a
// name. With a root of 20 bytes and a length of 450, two directories make 420, and the slash and
// 29 letters fill the last 30.
std::string PathOfLength(const std::string &root, size_t length) {
    std::string path = root;
    while (length - path.size() > 201) path += "/" + std::string(199, 'd');
    fs::create_directories(path);
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
}

std::string ReadFrom(const std::string &path, off_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

off_t SizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace qlx::test
