#include "log/link_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "util/guard.h"

namespace qlx::log {
namespace {

// True when a user other than the process's effective user (root aside,
// who may do anything anyway) may create entries in `directory`: a group or
// the world may write it, or another user owns it.
bool OthersMayWrite(const char *directory) {
    struct stat st;
    if (stat(directory, &st) != 0) return true;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    return st.st_uid != geteuid() && st.st_uid != 0;
}

}  // namespace

int LinkFlagsFor(const char *path) noexcept {
    return util::NoThrow(O_NOFOLLOW, [&] {
        const char *slash = std::strrchr(path, '/');
        const std::string directory = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
        return OthersMayWrite(directory.c_str()) ? O_NOFOLLOW : 0;
    });
}

}  // namespace qlx::log
