// Memory blocks of the support library.
//
// Small blocks (up to kSmallBlock bytes: a queue node, a level array) come
// from a pool; everything else is the C heap. The pool exists for the
// queue's producer/consumer pattern: one thread allocates every node and
// another frees it. On the C heap each such free lands in the arena of the
// allocating thread while that thread allocates from it, and the two fight
// over the same arena lines on every message. Here each thread keeps its
// own cache of free blocks, an array of pointers that no other thread
// touches, and blocks move between threads kBatch at a time through a
// depot under a mutex: one lock per kBatch blocks instead of shared writes
// per block.
//
// Pool blocks lie in one address range reserved at first use and carved on
// demand; they are recycled but never handed back to the system. A free
// tells the two kinds apart by the address alone, so blocks need no
// header. When the range cannot be reserved or is used up, small blocks
// come from the C heap as well.
//
// Every free pool block stays reusable by every thread, so that a queue
// filled and drained over and over keeps the memory of its largest fill
// (and 4 bytes a block of the depot's stack) and no more:
// - the depot is a stack of block indices with room for every block of the
//   range, reserved behind the range itself; a spill into it cannot fail
//   for want of a record (a depot of separately carved batch records ran
//   out of them with the range, and from then on dropped every block it
//   was given);
// - a thread that ends puts its whole cache, however few blocks, into the
//   depot;
// - a block freed on a thread whose cache has already ended (by a later
//   thread_local destructor) goes straight to the depot; an allocation
//   there takes the C heap.
// Which thread allocated a block does not matter: it may end before
// another thread frees the block. A child forked while other threads hold
// blocks in their caches does not see those caches; only the child lacks
// them.
//
// Under AddressSanitizer the pool is left out, so that a misuse of a block
// is still reported where it happens.
//
// Nothing inside the support library allocates through SMAllocMem itself,
// so a test that interposes it reaches only the callers above.
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "thread_safety.h"
#include "varnex.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARNEX_SMALL_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEX_SMALL_POOL 0
#endif
#endif
#ifndef VARNEX_SMALL_POOL
#define VARNEX_SMALL_POOL 1
#endif

namespace varnex {
namespace {

#if VARNEX_SMALL_POOL

constexpr size_t kSmallBlock = 32;                 // a multiple of 16: malloc's alignment
constexpr unsigned kBlockShift = 5;                // log2(kSmallBlock)
constexpr size_t kRangeBytes = size_t{256} << 20;  // address space, committed on touch
constexpr uint32_t kRangeBlocks = kRangeBytes / kSmallBlock;
constexpr uint32_t kBatch = 64;  // blocks moved to or from the depot at once
constexpr uint32_t kCacheSlots = 2 * kBatch;
static_assert(size_t{1} << kBlockShift == kSmallBlock, "kBlockShift is log2(kSmallBlock)");
static_assert(kRangeBlocks % kBatch == 0, "the range is carved kBatch blocks at a time");

// The reservation: the range [g_base, g_base + kRangeBytes), then the
// depot's stack of kRangeBlocks block indices (4 bytes per 32-byte block,
// committed only as deep as the stack is ever filled).
constexpr size_t kReservedBytes = kRangeBytes + size_t{kRangeBlocks} * sizeof(uint32_t);
std::atomic<char *> g_base{nullptr};
std::atomic<bool> g_no_range{false};  // the reservation failed: small blocks are the heap's

// The depot. The stack itself (behind the range) is guarded by the lock
// as well.
Mutex g_depot_lock;
uint32_t g_free_count VARNEX_GUARDED_BY(g_depot_lock) = 0;  // depth of the stack of free block indices
uint32_t g_carved VARNEX_GUARDED_BY(g_depot_lock) = 0;      // blocks of the range handed out so far

void LockDepot() VARNEX_ACQUIRE(g_depot_lock) {
    g_depot_lock.Lock();
}
void UnlockDepot() VARNEX_RELEASE(g_depot_lock) {
    g_depot_lock.Unlock();
}

// A child forked while another thread holds the depot could never
// allocate: the fork waits for the depot and both sides get it free. The
// reservation is made under the depot lock too, so a child never sees it
// half made (a once-flag caught mid-call by a fork may stay "running" in
// the child for good). Registered when the library is loaded, before any
// thread can be inside the depot; until then the pool is not used.
const bool g_fork_safe = pthread_atfork(LockDepot, UnlockDepot, UnlockDepot) == 0;

// True once the range is reserved; reserves it on the first call.
bool Reserved() {
    if (g_base.load(std::memory_order_acquire) != nullptr) return true;
    if (!g_fork_safe || g_no_range.load(std::memory_order_relaxed)) return false;
    MutexLock guard(g_depot_lock);
    if (g_base.load(std::memory_order_relaxed) != nullptr) return true;
    if (g_no_range.load(std::memory_order_relaxed)) return false;
    void *p = mmap(nullptr, kReservedBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        g_no_range.store(true, std::memory_order_relaxed);
        return false;
    }
    g_base.store(static_cast<char *>(p), std::memory_order_release);
    return true;
}

// The depot's stack. REQUIRES: the range reserved.
uint32_t *FreeStack(char *base) {
    return reinterpret_cast<uint32_t *>(base + kRangeBytes);
}

bool InRange(const void *block) {
    const char *base = g_base.load(std::memory_order_acquire);
    const char *p = static_cast<const char *>(block);
    return base != nullptr && p >= base && p < base + kRangeBytes;
}

// Moves n (at most kCacheSlots) pool blocks into the depot. The stack has
// room for every block of the range, so this cannot fail; only a block
// freed twice could make it overflow, and what would not fit is dropped
// rather than written past the stack.
void PushBlocks(void *const *from, uint32_t n) {
    char *base = g_base.load(std::memory_order_relaxed);  // set: `from` holds pool blocks
    uint32_t index[kCacheSlots];
    for (uint32_t i = 0; i < n; ++i) {
        index[i] =
            static_cast<uint32_t>(static_cast<size_t>(static_cast<char *>(from[i]) - base) >> kBlockShift);
    }
    MutexLock guard(g_depot_lock);
    if (kRangeBlocks - g_free_count < n) n = kRangeBlocks - g_free_count;
    std::memcpy(FreeStack(base) + g_free_count, index, n * sizeof(uint32_t));
    g_free_count += n;
}

// Fills `to` with up to kBatch blocks: the most recently freed ones of the
// depot, or else fresh ones of the range. The number given; 0 when the
// depot is empty and the range used up. REQUIRES: the range reserved.
uint32_t PopBlocks(void **to) {
    char *base = g_base.load(std::memory_order_relaxed);
    uint32_t index[kBatch];
    uint32_t n = 0;
    uint32_t fresh = kRangeBlocks;  // the first of kBatch fresh blocks, if any
    {
        MutexLock guard(g_depot_lock);
        n = g_free_count < kBatch ? g_free_count : kBatch;
        g_free_count -= n;
        std::memcpy(index, FreeStack(base) + g_free_count, n * sizeof(uint32_t));
        if (n == 0 && g_carved < kRangeBlocks) {
            fresh = g_carved;
            g_carved += kBatch;
        }
    }
    if (fresh != kRangeBlocks) {
        // Handed out from the low address up (the cache takes from its end).
        for (uint32_t i = 0; i < kBatch; ++i) index[i] = fresh + (kBatch - 1 - i);
        n = kBatch;
    }
    for (uint32_t i = 0; i < n; ++i) to[i] = base + (size_t{index[i]} << kBlockShift);
    return n;
}

// A thread's free small blocks. Used only by its thread.
//
// Trivially destructible and zero-initialised, so that its storage lives
// as long as the thread's and needs no guard on access: the end of the
// thread is seen by a separate object (CacheOwner), since stores that a
// destructor makes to its own object may be dropped by the compiler (the
// object is dead afterwards), and then a free after the end would land in
// a cache nobody empties again.
struct Cache {
    void *blocks[kCacheSlots];
    uint32_t count;  // blocks held
    // Blocks the cache may hold: 0 until its thread's first use and again
    // after the thread ended, so that both take the slow path.
    uint32_t limit;
    bool ended;  // the thread is ending: its blocks went to the depot

    // The fast paths: an array slot of this thread's cache, nothing shared.
    void *Take() { return count != 0 ? blocks[--count] : TakeSlow(); }
    void Give(void *block) {
        if (count != limit) {
            blocks[count++] = block;
        } else {
            GiveSlow(block);
        }
    }

    // Out of line, so that the fast paths stay a few instructions.
    __attribute__((noinline)) void *TakeSlow();
    __attribute__((noinline)) void GiveSlow(void *block);
    bool Start();
};

thread_local Cache t_cache;

// Hands the thread's cache to the depot when the thread ends.
struct CacheOwner {
    CacheOwner() = default;
    CacheOwner(const CacheOwner &) = delete;
    CacheOwner &operator=(const CacheOwner &) = delete;
    ~CacheOwner() {
        Cache &c = t_cache;
        if (c.count != 0) PushBlocks(c.blocks, c.count);
        c.count = 0;
        c.limit = 0;
        c.ended = true;
    }
    bool armed = false;
};

thread_local CacheOwner t_owner;

// The first use on a thread: the range reserved, the end of the thread
// watched. False when the pool cannot be used here.
bool Cache::Start() {
    if (ended) return false;  // a thread_local destructor after ours: the depot or the C heap
    if (limit == 0) {
        if (!Reserved()) return false;
        t_owner.armed = true;  // constructs it, so its destructor runs at the thread's end
        limit = kCacheSlots;
    }
    return true;
}

void *Cache::TakeSlow() {
    if (!Start()) return nullptr;
    count = PopBlocks(blocks);
    if (count == 0) return nullptr;  // the range is used up
    return blocks[--count];
}

void Cache::GiveSlow(void *block) {
    if (!Start()) {
        PushBlocks(&block, 1);
        return;
    }
    if (count == kCacheSlots) {
        PushBlocks(blocks + kBatch, kBatch);
        count = kBatch;
    }
    blocks[count++] = block;
}

#endif  // VARNEX_SMALL_POOL

}  // namespace
}  // namespace varnex

extern "C" {

void *SMAllocMem(uint32_t size) noexcept {
#if VARNEX_SMALL_POOL
    if (size <= varnex::kSmallBlock) {
        if (void *block = varnex::t_cache.Take()) return block;
    }
#endif
    // malloc(0) may give null; a request for 0 bytes still gets its own block.
    return std::malloc(size != 0 ? size : 1);
}

void SMFreeMem(void *block) noexcept {
#if VARNEX_SMALL_POOL
    if (varnex::InRange(block)) {
        varnex::t_cache.Give(block);
        return;
    }
#endif
    std::free(block);
}

}  // extern "C"
