// Reads a text file as a sequence of tokens: maximal runs of bytes that are
// not white space (blank, tab, line feed, vertical tab, form feed, carriage
// return, as in the C locale, whatever locale the process has set).
// Used for the registration file and the property-name catalogue.
#ifndef QLX_UTIL_TOKEN_READER_H
#define QLX_UTIL_TOKEN_READER_H

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qlx::util {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using TextFile = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading as text; null when it cannot be opened. A
// directory opens on Linux but yields no bytes: it counts as a file that
// cannot be opened, so a registration "file" that is a directory is reported
// as missing instead of silently giving the install directory.
inline TextFile OpenForReading(const char *path) {
    TextFile file(std::fopen(path, "r"));
    struct stat st;
    if (file && fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) file.reset();
    return file;
}

// Puts the next token of `file` into `token`, whole, however long it is.
// False when no token is left (end of file or a read error before the first
// byte of a token). A read error inside a token ends that token.
// May throw std::bad_alloc.
bool ReadToken(std::FILE *file, std::string &token);

}  // namespace qlx::util

#endif  // QLX_UTIL_TOKEN_READER_H
