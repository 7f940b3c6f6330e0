// What keeps the tool from reading a file, in the system's own words, so
// that an unreadable file is never reported as a missing one.
#ifndef QLX_TOOLS_FILE_ACCESS_H
#define QLX_TOOLS_FILE_ACCESS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qlx::tools {

// 0 when `path` is a file that can be opened for reading, else the errno
// that says why not: ENOENT (or ENOTDIR) when there is none, EISDIR for a
// directory, EACCES and the like when it cannot be opened.
inline int ReadError(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

inline bool IsMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// 0 when `path` is a directory that can be searched, else the errno.
inline int DirectoryError(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace qlx::tools

#endif  // QLX_TOOLS_FILE_ACCESS_H
