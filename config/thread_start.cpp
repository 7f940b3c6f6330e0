// Start of detached worker threads with the configured stack size.
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "qlx_config.h"
#include "qlx_log.h"

namespace {

// Largest setting (KiB) whose size in bytes fits 32 bits.
constexpr int kMaxStackKiB = 4194303;

// A number for a "%d" field: values beyond int are shown at its limits.
int ClampToInt(long long v) {
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

// The setting in KiB, as strtol reads it (0 when it is missing or unreadable).
int StackSetting() {
    char text[64] = {0};
    uint32_t size = sizeof text;
    if (SSGetPrivateIniValue("general", "ThreadStackSize", text, &size) == 0) {
        DebugPrint2(0, 3, "Successfuly read the stacksize from the inifile");
    } else {
        text[0] = '\0';
    }
    text[sizeof text - 1] = '\0';
    return ClampToInt(std::strtol(text, nullptr, 10));
}

}  // namespace

extern "C" {

int32_t SSThreadStart(void *(*routine)(void *), void *argument) noexcept {
    pthread_attr_t attr;
    bool have_attr = pthread_attr_init(&attr) == 0;

    int kib = StackSetting();
    DebugPrint2(0, 3, "The threadstacksize specified is:%d", kib);
    bool in_range = kib >= 0 && kib <= kMaxStackKiB;
    if (!have_attr || !in_range || pthread_attr_setstacksize(&attr, static_cast<size_t>(kib) << 10) != 0) {
        DebugPrint2(0, 3, "Failed to set the specified threadstacksize");
    } else {
        DebugPrint2(0, 3, "The threadstacksize specified is set and is:%d", kib);
    }

    pthread_t thread;
    int created = routine ? pthread_create(&thread, have_attr ? &attr : nullptr, routine, argument) : EINVAL;
    DebugPrint2(0, 3, "pthread_create returns: %d", created);

    size_t stack = 0;
    if (!have_attr || pthread_attr_getstacksize(&attr, &stack) != 0) {
        DebugPrint2(0, 3, "The getthreadstacksize failed");
    } else {
        DebugPrint2(0, 3, " get threadstacksize is:%d", ClampToInt(static_cast<long long>(stack)));
    }

    if (have_attr) pthread_attr_destroy(&attr);
    if (created == 0) pthread_detach(thread);
    return created == 0 ? 1 : 0;
}

}  // extern "C"
