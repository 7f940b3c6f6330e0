#include "common/test_files.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qlx::test {

std::string RootPath(const std::string &absolute) {
    return std::string(QLX_PATH_ROOT) + absolute;
}

void ResetRoot() {
    std::string root = QLX_PATH_ROOT;
    if (root.empty() || root == "/") throw std::runtime_error("tests need a sandbox QLX_PATH_ROOT");
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
}

TempDir::TempDir() {
    fs::create_directories(QLX_TEST_TMP);
    std::string tmpl = std::string(QLX_TEST_TMP) + "/t.XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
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
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace qlx::test
