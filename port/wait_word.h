// Sleeping on a 32-bit word until another thread changes it, the pause of a
// spinning loop, and the processor a thread runs on (which tells whether
// spinning can help at all). On Linux a futex; elsewhere (and in builds with
// QLX_PORTABLE_SEAM) a small table of condition variables keyed by the
// word's address, which keeps the same rules:
// - Wait returns at once when the word no longer holds `expected`, and may
//   return spuriously: callers test the word again;
// - Wake wakes up to `count` threads waiting on the word (INT32_MAX: all).
#ifndef QLX_PORT_WAIT_WORD_H
#define QLX_PORT_WAIT_WORD_H

#include <atomic>
#include <cstdint>

namespace qlx::port {

void WaitWord(std::atomic<uint32_t> *word, uint32_t expected) noexcept;
void WakeWord(std::atomic<uint32_t> *word, int32_t count) noexcept;

// One pause of a spinning loop: lets the other hardware thread of the core
// run and eases the memory bus.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) && defined(__clang__)
    __builtin_arm_yield();
#endif
}

// The processor the calling thread runs on at this moment, -1 where that
// cannot be told. A thread may be moved at any time: the answer serves only
// to guess whether two threads compete for one processor.
int CurrentCpu() noexcept;

}  // namespace qlx::port

#endif  // QLX_PORT_WAIT_WORD_H
