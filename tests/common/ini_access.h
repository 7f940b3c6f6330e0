// Short forms of the support library's INI calls for the tests, with the
// constant arguments the library passes, and a look at a directory.
#ifndef QLX_TESTS_COMMON_INI_ACCESS_H
#define QLX_TESTS_COMMON_INI_ACCESS_H

#include <dirent.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "varnex.h"

namespace qlx::test {

// Reads into a buffer of `room` bytes; *value receives the text on success.
inline int32_t IniRead(const std::string &path, const char *section, const char *key, std::string *value,
                       uint32_t room = 65536) {
    std::vector<char> buffer(room ? room : 1);
    uint32_t size = room;
    int32_t rc = SMReadINIPathFileValue(section, key, 1, buffer.data(), &size, "", 0, path.c_str(), 1);
    if (rc == 0 && value) value->assign(buffer.data());
    return rc;
}

// The value, or "<rc N>" when the read fails: for comparisons in one line.
inline std::string IniValue(const std::string &path, const char *section, const char *key) {
    std::string value;
    int32_t rc = IniRead(path, section, key, &value);
    return rc == 0 ? value : "<rc " + std::to_string(rc) + ">";
}

inline int32_t IniWrite(const std::string &path, const char *section, const char *key,
                        const std::string &value) {
    return SMWriteINIPathFileValue(section, key, 1, value.c_str(), static_cast<uint32_t>(value.size() + 1),
                                   path.c_str(), 1);
}

// The names in a directory, without "." and "..".
inline std::set<std::string> DirectoryNames(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

}  // namespace qlx::test

#endif
