// The library's no-throw boundary, in one place. Work that can throw (a
// std::string or container that runs out of memory, a std::mutex that
// refuses) runs inside one of these, and the caller gets a result instead:
// every exported function is noexcept, and nothing is thrown across the C
// interface.
//
// The body runs at once, under whatever locks the caller holds: a body that
// needs one says so (a lambda with QLX_REQUIRES), and the guards themselves
// are left out of the lock analysis, which cannot see through them.
#ifndef QLX_UTIL_GUARD_H
#define QLX_UTIL_GUARD_H

#include <cstdint>
#include <new>

#include "qlx_types.h"
#include "util/thread_safety.h"

namespace qlx::util {

// fn()'s result, or `on_error` when it throws. A body that returns nothing
// of its own returns true, and the caller tests for false.
template <typename Result, typename Fn>
Result NoThrow(Result on_error, Fn &&fn) noexcept QLX_NO_THREAD_SAFETY_ANALYSIS {
    try {
        return fn();
    } catch (...) {
        return on_error;
    }
}

// fn()'s status, or QLX_NO_MEMORY when memory ran out and QLX_FAILURE for
// any other exception.
template <typename Fn>
int32_t NoThrowStatus(Fn &&fn) noexcept QLX_NO_THREAD_SAFETY_ANALYSIS {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return QLX_NO_MEMORY;
    } catch (...) {
        return QLX_FAILURE;
    }
}

}  // namespace qlx::util

#endif  // QLX_UTIL_GUARD_H
