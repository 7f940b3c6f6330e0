// Shifting a file into numbered backups: the file becomes backup 1, backup
// 1 becomes backup 2, and so on up to the count.
#include <cstdio>
#include <exception>
#include <string>

#include "qlx_log.h"
#include "qlx_string.h"
#include "varnex.h"

namespace {

// Highest backup count accepted, far above the library's own 2 and 8.
constexpr uint32_t kMaxBackups = 1000;

bool Exists(const std::string &name) {
    FILE *probe = std::fopen(name.c_str(), "r");
    if (probe == nullptr) return false;  // unreadable counts as absent
    std::fclose(probe);
    return true;
}

}  // namespace

extern "C" {

int32_t PushLog2(sm_string name, uint32_t count) {
    if (name == nullptr || sm_strlen(name) == 0 || count > kMaxBackups) return QLX_FAILURE;
    auto *names = static_cast<sm_string *>(SMAllocMem((count + 1) * sizeof(sm_string)));
    if (names == nullptr) return QLX_NO_MEMORY;
    int32_t result = QLX_SUCCESS;
    names[0] = sm_strcpy(sm_create(), name);
    bool names_ok = sm_strlen(names[0]) == sm_strlen(name);
    for (uint32_t i = 1; i <= count; ++i) {
        names[i] = sm_create();
        // A cut name would fall together with another one (or with the file
        // itself), and the shift would remove the wrong file.
        int32_t len = sm_sprintf(names[i], "%s.%u", name->c_str(), i);
        if (len < 0 || static_cast<uint32_t>(len) != sm_strlen(names[i])) names_ok = false;
    }
    if (!names_ok) {
        result = QLX_FAILURE;
    } else {
        for (uint32_t i = count; i-- > 0;) {
            if (!Exists(*names[i])) continue;  // gaps stay gaps
            std::remove(names[i + 1]->c_str());
            if (std::rename(names[i]->c_str(), names[i + 1]->c_str()) != 0) result = QLX_FAILURE;
        }
    }
    for (uint32_t i = 0; i <= count; ++i) sm_destroy(names[i]);
    SMFreeMem(names);
    return result;
}

int32_t PushLog(const char *name, uint32_t count) {
    if (name == nullptr) return QLX_FAILURE;
    try {
        std::string text(name);
        return PushLog2(&text, count);
    } catch (const std::exception &) {
        return QLX_NO_MEMORY;
    }
}

}  // extern "C"
