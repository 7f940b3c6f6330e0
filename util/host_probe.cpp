// Host probes. Each looks again at every call: nothing is cached, so a
// probe file that appears or goes away is seen at once.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "qlx_string.h"
#include "util/paths.h"

namespace {

int32_t Exists(const char *path) {
    return access(path, F_OK) == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t IsCosEsx(void) noexcept {
    return Exists(qlx::util::paths::kVmwareRelease);
}

int32_t IsSuse(void) noexcept {
    return Exists(qlx::util::paths::kSuseRelease);
}

int32_t IsiEsx(void) noexcept {
    struct utsname name;
    std::memset(&name, 0, sizeof name);
    if (uname(&name) != 0) return 0;
    static const char kEsxName[8] = {'V', 'M', 'k', 'e', 'r', 'n', 'e', 'l'};
    return std::memcmp(name.sysname, kEsxName, sizeof kEsxName) == 0 ? 1 : 0;
}

}  // extern "C"
