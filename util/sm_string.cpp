// String handles: an sm_string is the address of a std::string. The
// handles made here come from `new`, or, when that fails, from a small
// static reserve, so that sm_create never has to hand back null.
#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "qlx_string.h"
#include "util/guard.h"

namespace {

// Strings handed out while the heap is exhausted. A default-constructed
// std::string needs no heap memory, so a reserve slot can always be used.
constexpr int kReserveSlots = 16;
std::string g_reserve[kReserveSlots];
std::atomic<bool> g_reserve_used[kReserveSlots];

int ReserveIndex(const std::string *s) {
    // Compare as integers: relational operators on pointers into different
    // objects are unspecified.
    auto p = reinterpret_cast<uintptr_t>(s);
    auto first = reinterpret_cast<uintptr_t>(&g_reserve[0]);
    auto end = reinterpret_cast<uintptr_t>(&g_reserve[kReserveSlots]);
    if (p < first || p >= end) return -1;
    return static_cast<int>((p - first) / sizeof(std::string));
}

std::string *TakeReserve() {
    for (int i = 0; i < kReserveSlots; ++i) {
        bool expected = false;
        if (g_reserve_used[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            return &g_reserve[i];
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

sm_string sm_create(void) noexcept {
    std::string *s = new (std::nothrow) std::string();
    if (s) return s;
    s = TakeReserve();
    if (s) return s;
    static const char kMessage[] = "sm_create: out of memory and no reserve string left\n";
    std::fwrite(kMessage, 1, sizeof(kMessage) - 1, stderr);
    std::abort();
}

void sm_destroy(sm_string handle) noexcept {
    int slot = ReserveIndex(handle);
    if (slot < 0) {
        handle->clear();
        delete handle;
        return;
    }
    // Give the slot back empty and without heap storage of its own.
    std::string().swap(*handle);
    g_reserve_used[slot].store(false, std::memory_order_release);
}

uint32_t sm_strlen(sm_string handle) noexcept {
    return static_cast<uint32_t>(handle->size());
}

sm_string sm_strcpy(sm_string dst, sm_string src) noexcept {
    // std::string assignment is all or nothing: without memory dst keeps
    // its old text.
    qlx::util::NoThrow(false, [&] {
        if (dst != src) *dst = *src;
        return true;
    });
    return dst;
}

sm_string sm_strcat(sm_string handle, const char *text) noexcept {
    // Appending is all or nothing: without memory the old text stays whole.
    qlx::util::NoThrow(false, [&] {
        handle->append(text);
        return true;
    });
    return handle;
}

int32_t sm_sprintf(sm_string handle, const char *format, ...) noexcept {
    char buffer[1024] = {};
    va_list args;
    va_start(args, format);
    int result = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Up to the first zero byte; without memory the old text stays, and the
    // formatter's result is still handed back.
    qlx::util::NoThrow(false, [&] {
        handle->assign(buffer);
        return true;
    });
    return result;
}

int32_t sm_strcmp(sm_string a, sm_string b) noexcept {
    return std::strcmp(a->c_str(), b->c_str());
}

int32_t sm_stricmp(sm_string a, sm_string b) noexcept {
    return strcasecmp(a->c_str(), b->c_str());
}

char *sm_strstr(sm_string handle, const char *pattern) noexcept {
    return std::strstr(handle->data(), pattern);
}

}  // extern "C"
