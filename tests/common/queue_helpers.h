// Helpers of the queue and event-map tests: message values, standard-output
// capture, and putting the event map's process-wide state back to empty.
#ifndef QLX_TESTS_COMMON_QUEUE_HELPERS_H
#define QLX_TESTS_COMMON_QUEUE_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qlx_events.h"
#include "qlx_queue.h"

namespace qlx::test {

// A distinct, never dereferenced message value (n > 0).
inline void *Msg(uintptr_t n) {
    return reinterpret_cast<void *>(n * 16);
}

// What `fn` writes to standard output.
template <typename Fn>
std::string CaptureStdoutOf(Fn &&fn) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The text "%p" gives for the pointer.
inline std::string PointerText(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// QEventMutex back to 0 the way the library does it: any QueueDestroy.
inline void ResetEventMutex() {
    CaptureStdoutOf([] {
        MsgQueue *q = nullptr;
        if (QueueInit(&q) == 0) QueueDestroy(q);
    });
}

// Reads every entry (which releases the records) and empties the map.
inline void DrainEventMap() {
    CaptureStdoutOf([] {
        int32_t key = 0, trap = 0;
        uint32_t counter = 0;
        char desc[1024];
        for (auto n = static_cast<uint32_t>(events.size()); n > 0; --n) {
            readQEventMaps(&key, &counter, desc, &trap, n);
        }
        freeEventMaps();
    });
}

}  // namespace qlx::test

#endif
