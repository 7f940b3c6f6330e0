// The list of vendor interface libraries the service loads: the values
// "loadvils"/"vil0" to "vil8" of the service INI file, each as "lib" + value.
#include <cstdio>
#include <cstring>

#include "qlx_config.h"
#include "varnex.h"

namespace {

constexpr uint32_t kSlots = 9;
constexpr uint32_t kEntrySize = 33;
constexpr char kPrefix[] = "lib";
constexpr uint32_t kPrefixLength = sizeof kPrefix - 1;

void FreeEntries(char **slots, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) SMFreeMem(slots[i]);
    SMFreeMem(slots);
}

}  // namespace

extern "C" {

int32_t GetVILLoadList(char ***list, uint32_t *count) noexcept {
    if (list == nullptr || count == nullptr) return QLX_FAILURE;
    auto **slots = static_cast<char **>(SMAllocMem(kSlots * sizeof(char *)));
    if (slots == nullptr) return QLX_NO_MEMORY;
    uint32_t used = 0;
    for (uint32_t n = 0; n < kSlots; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "vil%u", n);
        auto *entry = static_cast<char *>(SMAllocMem(kEntrySize));
        if (entry == nullptr) {
            FreeEntries(slots, used);
            return QLX_NO_MEMORY;
        }
        std::memcpy(entry, kPrefix, sizeof kPrefix);
        uint32_t room = kEntrySize - kPrefixLength;
        if (SSGetPrivateIniValue2("loadvils", key, entry + kPrefixLength, &room) == QLX_SUCCESS) {
            slots[used++] = entry;
        } else {
            SMFreeMem(entry);
        }
    }
    *list = slots;
    *count = used;
    return QLX_SUCCESS;
}

}  // extern "C"
