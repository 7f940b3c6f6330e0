// Memory blocks of the support library.
//
// Small blocks (up to kSmallBlock bytes: a queue node, a level array) come
// from a pool; everything else is the C heap. The pool exists for the
// queue's producer/consumer pattern: one thread allocates every node and
// another frees it. On the C heap each such free lands in the arena of the
// allocating thread while that thread allocates from it, and the two fight
// over the same arena lines on every message. Here each thread keeps its
// own cache of free blocks, an array of pointers that no other thread
// touches, and whole batches of kBatch blocks move between threads through
// a depot under a mutex: one lock per kBatch blocks instead of shared
// writes per block.
//
// Pool blocks lie in one address range reserved at first use and carved on
// demand; they are recycled but never handed back to the system. A free
// tells the two kinds apart by the address alone, so blocks need no
// header. When the range cannot be reserved or is used up, small blocks
// come from the C heap as well.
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
#include <mutex>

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
constexpr size_t kRangeBytes = size_t{256} << 20;  // address space, committed on touch
constexpr uint32_t kBatch = 64;                    // blocks moved to or from the depot at once
constexpr uint32_t kCacheSlots = 2 * kBatch;

// A full batch waiting in the depot, or a spare one. Batches are carved
// from the range like blocks and are recycled, never freed.
struct Batch {
    Batch *next;
    void *blocks[kBatch];
};
constexpr size_t kBatchBytes = (sizeof(Batch) + kSmallBlock - 1) / kSmallBlock * kSmallBlock;

// The range: [g_base, g_base + kRangeBytes), carved up to g_carved.
std::atomic<char *> g_base{nullptr};
std::once_flag g_reserve_once;
bool g_no_range = false;  // written once under g_reserve_once

// The depot. REQUIRES g_depot_lock for all of these.
std::mutex g_depot_lock;
Batch *g_full = nullptr;
Batch *g_spare = nullptr;
size_t g_carved = 0;

void LockDepot() {
    g_depot_lock.lock();
}
void UnlockDepot() {
    g_depot_lock.unlock();
}

void Reserve() {
    // A child forked while another thread holds the depot could never
    // allocate: the fork waits for the depot and both sides get it free.
    if (pthread_atfork(LockDepot, UnlockDepot, UnlockDepot) != 0) {
        g_no_range = true;
        return;
    }
    void *p = mmap(nullptr, kRangeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
        g_no_range = true;
        return;
    }
    g_base.store(static_cast<char *>(p), std::memory_order_release);
}

// `bytes` fresh bytes of the range, or null when it is used up.
// REQUIRES: g_depot_lock held and the range reserved.
char *Carve(size_t bytes) {
    if (kRangeBytes - g_carved < bytes) return nullptr;
    char *p = g_base.load(std::memory_order_relaxed) + g_carved;
    g_carved += bytes;
    return p;
}

bool InRange(const void *block) {
    const char *base = g_base.load(std::memory_order_acquire);
    const char *p = static_cast<const char *>(block);
    return base != nullptr && p >= base && p < base + kRangeBytes;
}

// Hands kBatch blocks from `from` to the depot. False (nothing moved) when
// no batch record can be had: the range is used up.
bool PushBatch(void *const *from) {
    std::lock_guard<std::mutex> guard(g_depot_lock);
    Batch *b = g_spare;
    if (b != nullptr) {
        g_spare = b->next;
    } else {
        b = reinterpret_cast<Batch *>(Carve(kBatchBytes));
        if (b == nullptr) return false;
    }
    for (uint32_t i = 0; i < kBatch; ++i) b->blocks[i] = from[i];
    b->next = g_full;
    g_full = b;
    return true;
}

// A thread's free small blocks. Used only by its thread.
struct Cache {
    void *blocks[kCacheSlots];
    uint32_t count = 0;
    bool gone = false;  // destroyed: the thread is ending

    ~Cache() {
        while (count >= kBatch && PushBatch(blocks + count - kBatch)) count -= kBatch;
        // Fewer than a batch (or no batch record) remain: they stay unused.
        gone = true;
    }

    // Fills the cache from the depot or the range. False when neither has
    // blocks left.
    bool Refill() {
        std::call_once(g_reserve_once, Reserve);
        if (g_no_range) return false;
        std::lock_guard<std::mutex> guard(g_depot_lock);
        if (Batch *b = g_full) {
            g_full = b->next;
            for (uint32_t i = 0; i < kBatch; ++i) blocks[i] = b->blocks[i];
            b->next = g_spare;
            g_spare = b;
            count = kBatch;
            return true;
        }
        char *fresh = Carve(kBatch * kSmallBlock);
        if (fresh == nullptr) return false;
        // Handed out from the low address up.
        for (uint32_t i = 0; i < kBatch; ++i) blocks[i] = fresh + (kBatch - 1 - i) * kSmallBlock;
        count = kBatch;
        return true;
    }

    void *Take() {
        if (gone || (count == 0 && !Refill())) return nullptr;
        return blocks[--count];
    }

    void Give(void *block) {
        if (gone) return;  // a destructor after this thread's cache ended: kept out of use
        if (count == kCacheSlots) {
            if (!PushBatch(blocks + kBatch)) return;  // the range is used up: the block stays unused
            count = kBatch;
        }
        blocks[count++] = block;
    }
};

thread_local Cache t_cache;

#endif  // VARNEX_SMALL_POOL

}  // namespace
}  // namespace varnex

extern "C" {

VARNEX_API void *SMAllocMem(uint32_t size) {
#if VARNEX_SMALL_POOL
    if (size <= varnex::kSmallBlock) {
        if (void *block = varnex::t_cache.Take()) return block;
    }
#endif
    // malloc(0) may give null; a request for 0 bytes still gets its own block.
    return std::malloc(size != 0 ? size : 1);
}

VARNEX_API void SMFreeMem(void *block) {
#if VARNEX_SMALL_POOL
    if (varnex::InRange(block)) {
        varnex::t_cache.Give(block);
        return;
    }
#endif
    std::free(block);
}

}  // extern "C"
