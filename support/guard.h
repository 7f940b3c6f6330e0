// The stand-in's no-throw boundary, in one place. Work that can throw (a
// container that runs out of memory, a std::mutex that refuses) runs inside
// one of these, and the caller gets a result instead: every exported
// function is noexcept, and nothing is thrown across the C interface.
#ifndef VARNEX_GUARD_H
#define VARNEX_GUARD_H

#include <cstdint>
#include <new>

#include "varnex.h"

namespace varnex {

// fn()'s result, or `on_error` when it throws. A body that returns nothing
// of its own returns true, and the caller tests for false.
template <typename Result, typename Fn>
Result NoThrow(Result on_error, Fn &&fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return on_error;
    }
}

// fn()'s status, or SM_STATUS_NO_MEMORY when memory ran out and `on_error`
// for any other exception.
template <typename Fn>
int32_t NoThrowStatus(int32_t on_error, Fn &&fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return SM_STATUS_NO_MEMORY;
    } catch (...) {
        return on_error;
    }
}

}  // namespace varnex

#endif  // VARNEX_GUARD_H
