// Single values in the service's two private INI files.
#include <cstring>
#include <string>

#include "config/config_internal.h"
#include "qlx_config.h"
#include "util/paths.h"
#include "util/guard.h"
#include "util/status.h"
#include "varnex.h"

namespace {

// Sections of the event code live in the events INI file; the prefix is
// compared byte for byte, case-sensitive.
bool IsEventsSection(const char *section) {
    return std::strncmp(section, "ravune", 6) == 0;
}

// The INI file `name` inside the INI directory, into `path`; 0 or -1.
int32_t IniFile(const char *name, std::string &path) {
    int32_t rc = qlx::config::IniDirectory(path);
    if (rc == QLX_SUCCESS) path += name;
    return rc;
}

}  // namespace

extern "C" {

int32_t SSGetPrivateIniValue2(const char *section, const char *key, char *value, uint32_t *size) noexcept {
    if (section == nullptr || key == nullptr || size == nullptr) return QLX_FAILURE;
    return qlx::util::NoThrowStatus([&] {
        std::string path;
        const char *name =
            IsEventsSection(section) ? qlx::util::paths::kEventsIniName : qlx::util::paths::kServiceIniName;
        int32_t rc = IniFile(name, path);
        if (rc != QLX_SUCCESS) return rc;
        return SMReadINIPathFileValue(section, key, 1, value, size, "", 0, path.c_str(), 1);
    });
}

int32_t SSGetPrivateIniValue(const char *section, const char *key, char *value, uint32_t *size) noexcept {
    return SSGetPrivateIniValue2(section, key, value, size);
}

int32_t SSSetPrivateIniValue2(const char *section, const char *key, const char *value) noexcept {
    if (section == nullptr || key == nullptr || value == nullptr) return QLX_FAILURE;
    return qlx::util::NoThrowStatus([&] {
        // Every write goes to the service INI file, whatever the section.
        std::string path;
        int32_t rc = IniFile(qlx::util::paths::kServiceIniName, path);
        if (rc != QLX_SUCCESS) return rc;
        uint32_t size = static_cast<uint32_t>(std::strlen(value) + 1);
        return SMWriteINIPathFileValue(section, key, 1, value, size, path.c_str(), 1);
    });
}

int32_t SSSetPrivateIniValue(const char *section, const char *key, const char *value) noexcept {
    return SSSetPrivateIniValue2(section, key, value);
}

}  // extern "C"
