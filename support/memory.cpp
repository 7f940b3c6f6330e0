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
// depot: one shared exchange per kBatch blocks instead of shared writes per
// block.
//
// Pool blocks lie in one address range reserved at first use and carved on
// demand; they are recycled but never handed back to the system. A free
// tells the two kinds apart by the address alone, so blocks need no
// header. When the range cannot be reserved or is used up, small blocks
// come from the C heap as well.
//
// The depot is a stack of batches kept in the free blocks themselves, so
// that a queue filled and drained over and over keeps the memory of its
// largest fill and not a byte more (a stack of block indices beside the
// range kept 4 bytes per free block: 32 MiB on 10 M messages). A batch of
// up to kBatch blocks is written into its first kDirectory + 1 blocks: the
// head holds the link to the next batch with the batch's size and the
// indices of the directory blocks, each directory block the indices of
// kSlots more. Taking a batch reads those few blocks, whose addresses are
// known at once, instead of following a chain through every block. The
// stack's top is one 64-bit word, a block index with a tag that every
// change counts up: a thread that read the top, was overtaken by others
// that took that batch and gave it back, and then tries to move the top
// finds the tag changed (the ABA case), and tries again. Such a thread may
// read the link of a block that another thread already uses; the block
// stays mapped, the value is thrown away with the failed exchange, and that
// one read is hidden from ThreadSanitizer on purpose.
//
// Every free pool block stays reusable by every thread:
// - a thread that ends puts its whole cache, however few blocks, into the
//   depot;
// - a block freed on a thread whose cache has already ended (by a later
//   thread_local destructor) goes straight to the depot, as a batch of
//   one; an allocation there takes the C heap.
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

#include "pool.h"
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

using pool::kRangeBlocks;
using pool::kRangeBytes;
using pool::kSmallBlock;
constexpr unsigned kBlockShift = 5;  // log2(kSmallBlock)
constexpr uint32_t kBatch = 64;      // blocks moved to or from the depot at once
constexpr uint32_t kCacheSlots = 2 * kBatch;
static_assert(size_t{1} << kBlockShift == kSmallBlock, "kBlockShift is log2(kSmallBlock)");
static_assert(kRangeBlocks % kBatch == 0, "the range is carved kBatch blocks at a time");

// A free block seen as the depot uses it: kSlots 32-bit words.
constexpr uint32_t kSlots = kSmallBlock / sizeof(uint32_t);
// Directory blocks of a batch: the head's slots after its link.
constexpr uint32_t kDirectory = kSlots - 1;
static_assert(kBatch <= 1 + kDirectory + kDirectory * kSlots, "a batch's indices fit its head and directory");
// The head's link: the next batch's head index in the low kIndexBits, the
// batch's size less one above them.
constexpr unsigned kIndexBits = 24;
constexpr uint32_t kIndexMask = (uint32_t{1} << kIndexBits) - 1;
constexpr uint32_t kNoBlock = kIndexMask;  // the end of the stack
static_assert(kRangeBlocks <= kNoBlock, "every block index fits the link, with a value to spare");
static_assert(kBatch - 1 <= UINT32_MAX >> kIndexBits, "a batch's size fits the link");

std::atomic<char *> g_base{nullptr};
std::atomic<bool> g_no_range{false};  // the reservation failed: small blocks are the heap's

// The depot: the stack's top (tag in the high half, head index in the
// low), and the blocks of the range handed out so far.
std::atomic<uint64_t> g_top{kNoBlock};
std::atomic<uint32_t> g_carved{0};

// Around the reservation of the range.
Mutex g_reserve_lock;

void LockReserve() VARNEX_ACQUIRE(g_reserve_lock) {
    g_reserve_lock.Lock();
}
void UnlockReserve() VARNEX_RELEASE(g_reserve_lock) {
    g_reserve_lock.Unlock();
}

// The reservation is made under a lock that a fork waits for, so a child
// never sees it half made (a once-flag caught mid-call by a fork may stay
// "running" in the child for good). Registered when the library is
// loaded, before any thread can reserve; until then the pool is not used.
// The depot itself needs no such care: its top is one word, always whole.
const bool g_fork_safe = pthread_atfork(LockReserve, UnlockReserve, UnlockReserve) == 0;

// True once the range is reserved; reserves it on the first call.
bool Reserved() {
    if (g_base.load(std::memory_order_acquire) != nullptr) return true;
    if (!g_fork_safe || g_no_range.load(std::memory_order_relaxed)) return false;
    MutexLock guard(g_reserve_lock);
    if (g_base.load(std::memory_order_relaxed) != nullptr) return true;
    if (g_no_range.load(std::memory_order_relaxed)) return false;
    void *p = mmap(nullptr, kRangeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
        g_no_range.store(true, std::memory_order_relaxed);
        return false;
    }
    g_base.store(static_cast<char *>(p), std::memory_order_release);
    return true;
}

bool InRange(const void *block) {
    const char *base = g_base.load(std::memory_order_acquire);
    const char *p = static_cast<const char *>(block);
    return base != nullptr && p >= base && p < base + kRangeBytes;
}

uint32_t IndexOf(char *base, void *block) {
    return static_cast<uint32_t>(static_cast<size_t>(static_cast<char *>(block) - base) >> kBlockShift);
}
uint32_t *SlotsOf(char *base, uint32_t index) {
    return reinterpret_cast<uint32_t *>(base + (size_t{index} << kBlockShift));
}

uint32_t TopIndex(uint64_t top) {
    return static_cast<uint32_t>(top);
}
uint64_t NextTop(uint64_t top, uint32_t index) {
    return ((top >> 32) + 1) << 32 | index;
}

// The link of the batch at the top, read before the exchange that takes
// it: another thread may have taken the batch meanwhile and be using its
// head block, and then the exchange fails and the value is not used.
// Hidden from ThreadSanitizer, which would report that race; everything
// after a won exchange is ordered by the exchange itself.
__attribute__((no_sanitize("thread"), noinline)) uint32_t PeekLink(const uint32_t *head) {
    return __atomic_load_n(head, __ATOMIC_RELAXED);
}

// Puts n (1 to kBatch) pool blocks onto the depot as one batch.
void PushBatch(char *base, void *const *from, uint32_t n) {
    uint32_t *head = SlotsOf(base, IndexOf(base, from[0]));
    for (uint32_t k = 1; k < n; ++k) {
        uint32_t *dir = k <= kDirectory ? head : SlotsOf(base, IndexOf(base, from[k / kSlots]));
        dir[k <= kDirectory ? k : k % kSlots] = IndexOf(base, from[k]);
    }
    const uint32_t index = IndexOf(base, from[0]);
    uint64_t top = g_top.load(std::memory_order_relaxed);
    do {
        __atomic_store_n(&head[0], TopIndex(top) | (n - 1) << kIndexBits, __ATOMIC_RELAXED);
    } while (!g_top.compare_exchange_weak(top, NextTop(top, index), std::memory_order_release,
                                          std::memory_order_relaxed));
}

// Moves n (at most kCacheSlots) pool blocks into the depot.
void PushBlocks(void *const *from, uint32_t n) {
    char *base = g_base.load(std::memory_order_relaxed);  // set: `from` holds pool blocks
    for (uint32_t done = 0; done < n; done += kBatch) {
        PushBatch(base, from + done, n - done < kBatch ? n - done : kBatch);
    }
}

// Fills `to` with up to kBatch blocks: the batch at the top of the depot,
// or else fresh ones of the range. The number given; 0 when the depot is
// empty and the range used up. REQUIRES: the range reserved.
uint32_t PopBlocks(void **to) {
    char *base = g_base.load(std::memory_order_relaxed);
    uint64_t top = g_top.load(std::memory_order_acquire);
    uint32_t link = 0;
    for (;;) {
        if (TopIndex(top) == kNoBlock) break;
        link = PeekLink(SlotsOf(base, TopIndex(top)));
        if (g_top.compare_exchange_weak(top, NextTop(top, link & kIndexMask), std::memory_order_acquire,
                                        std::memory_order_acquire)) {
            break;
        }
    }
    if (TopIndex(top) != kNoBlock) {
        const uint32_t *head = SlotsOf(base, TopIndex(top));
        const uint32_t n = (link >> kIndexBits) + 1;
        to[0] = base + (size_t{TopIndex(top)} << kBlockShift);
        for (uint32_t k = 1; k < n; ++k) {
            const uint32_t *dir = k <= kDirectory ? head : SlotsOf(base, head[k / kSlots]);
            to[k] = base + (size_t{dir[k <= kDirectory ? k : k % kSlots]} << kBlockShift);
        }
        return n;
    }
    uint32_t fresh = g_carved.load(std::memory_order_relaxed);
    do {
        if (fresh == kRangeBlocks) return 0;
    } while (!g_carved.compare_exchange_weak(fresh, fresh + kBatch, std::memory_order_relaxed));
    // Handed out from the low address up (the cache takes from its end).
    for (uint32_t i = 0; i < kBatch; ++i) to[i] = base + (size_t{fresh + (kBatch - 1 - i)} << kBlockShift);
    return kBatch;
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
