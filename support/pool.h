// The stand-in's small-block pool (memory.cpp) as far as its own tests need
// to know it: which requests it serves and how many blocks its address
// range holds before small blocks come from the C heap. The pool is built
// from these, so a test that derives its sizes from them follows a change.
#ifndef VARNEX_POOL_H
#define VARNEX_POOL_H

#include <cstddef>
#include <cstdint>

namespace varnex::pool {

constexpr size_t kSmallBlock = 32;                 // a multiple of 16: malloc's alignment
constexpr size_t kRangeBytes = size_t{256} << 20;  // address space, committed on touch
constexpr uint32_t kRangeBlocks = kRangeBytes / kSmallBlock;

}  // namespace varnex::pool

#endif  // VARNEX_POOL_H
