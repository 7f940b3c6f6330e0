// Replaces the global operator new and delete of a test executable, so that
// allocations fail (std::bad_alloc, or null for the nothrow form) while a
// NoMemory object lives. The library's own std::string and container
// allocations see the failures too.
//
// Include this header in exactly one source file of a test executable: it
// defines the replacement functions, which may not be inline.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// (GCC takes the malloc-backed pair for a mismatch once it inlines them.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qlx::test {
inline std::atomic<bool> g_fail_new{false};

// Allocations fail from construction to destruction.
struct NoMemory {
    NoMemory() { g_fail_new = true; }
    ~NoMemory() { g_fail_new = false; }
    NoMemory(const NoMemory &) = delete;
    NoMemory &operator=(const NoMemory &) = delete;
};
}  // namespace qlx::test

void *operator new(std::size_t size) {
    if (qlx::test::g_fail_new.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (qlx::test::g_fail_new.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
