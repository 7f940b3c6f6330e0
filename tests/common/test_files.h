// File helpers of the tests. Every path a test touches lies under the build
// tree: scratch directories under QLX_TEST_TMP, the library's fixed paths
// under QLX_PATH_ROOT (set by the test preset to a directory of the build).
#ifndef QLX_TESTS_COMMON_TEST_FILES_H
#define QLX_TESTS_COMMON_TEST_FILES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qlx::test {

// QLX_PATH_ROOT followed by an absolute path such as "/etc/SuSE-release".
std::string RootPath(const std::string &absolute);
// Empties the sandbox root (it must lie inside the build tree).
void ResetRoot();

// A fresh directory under QLX_TEST_TMP, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes the bytes, creating parent directories.
void WriteFile(const std::string &path, const std::string &bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// The bytes of a file from `offset` on ("" when it cannot be read).
std::string ReadFrom(const std::string &path, off_t offset);
// The size of a file, -1 when it does not exist.
off_t SizeOf(const std::string &path);
bool FileExists(const std::string &path);
void RemoveFile(const std::string &path);
// The bytes of a file without the NUL bytes of its holes; only the data
// extents are read where the file system tells them, so the 100 MiB holes of
// a grown log cost nothing.
std::string ReadSparse(const std::string &path);
// Splits on "\n"; a last line without "\n" is kept.
std::vector<std::string> SplitLines(const std::string &text);
// Makes a chain of directories under `root` so that `root` plus the chain
// plus a file name make a path of exactly `length` bytes (at least 203 more
// than `root`'s), and returns that path. The file is not made.
std::string PathOfLength(const std::string &root, size_t length);

}  // namespace qlx::test

#endif
