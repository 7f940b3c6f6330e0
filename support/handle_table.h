// Generation-checked handle tables of the support library.
//
// A handle is 32 bits: a 2-bit kind tag (which table made it), a 10-bit
// generation and a 20-bit slot index. The tag is never 0, so 0 is never a
// valid handle, and a handle of one kind (a mutex, say) is never taken for a
// live object of another kind (an event). Each slot stores the handle it
// currently answers to, or 0 while free; a lookup compares the two, so a
// destroyed handle is refused even after its slot was reused under a newer
// generation.
//
// Slots live in chunks that are allocated on demand and never freed, and the
// object lives inside its slot. A lookup is therefore two acquire loads and
// a compare, lock-free, and a caller racing a destroy only ever touches
// valid memory. Freed slots are reused first in, first out, so that a stale
// handle aliases a new object as late as possible: only after every other
// free slot has been handed out, and after 1024 reuses of its own slot.
//
// Creation and destruction take a small internal lock (they are not on any
// hot path); lookups never do. A child of fork() would find that lock held
// for good if another thread held it at the fork, so each table's file
// has it held across every fork (HoldAcrossForks).
#ifndef VARNEX_HANDLE_TABLE_H
#define VARNEX_HANDLE_TABLE_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "thread_safety.h"

namespace varnex {

enum class HandleKind : uint32_t { Mutex = 1, Event = 2, SdoSet = 3 };

template <typename Object>
class HandleTable {
public:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kGenerationBits = 10;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
    static constexpr uint32_t kChunkBits = 8;
    static constexpr uint32_t kChunkSlots = 1u << kChunkBits;
    static constexpr uint32_t kMaxChunks = (1u << kIndexBits) / kChunkSlots;
    static constexpr uint32_t kNoSlot = UINT32_MAX;

    constexpr explicit HandleTable(HandleKind kind) : kind_(static_cast<uint32_t>(kind)) {}
    HandleTable(const HandleTable &) = delete;
    HandleTable &operator=(const HandleTable &) = delete;

    // The live object behind `handle`, or null for 0, a handle of another
    // table, a destroyed handle or one never made. The result stays valid
    // memory for the life of the process.
    Object *Find(uint32_t handle) const {
        Slot *slot = SlotOf(handle);
        if (slot == nullptr || slot->handle.load(std::memory_order_acquire) != handle) return nullptr;
        return &slot->object;
    }

    // True while `handle` is live. Operations that can race a destroy
    // recheck this after they acted on the object from Find.
    bool IsCurrent(uint32_t handle) const { return Find(handle) != nullptr; }

    // Takes a free slot, lets `init` prepare its object and publishes the
    // object under a new handle. Returns 0 when no slot can be had (table
    // full or no memory); `init` is not called then. REQUIRES: `init` does
    // not throw (do the fallible work before, and move the result in).
    template <typename Init>
    uint32_t Create(Init &&init) {
        MutexLock guard(lock_);
        uint32_t index = TakeFreeSlot();
        if (index == kNoSlot) return 0;
        Slot *slot = SlotAt(index);
        slot->generation = (slot->generation + 1) & kGenerationMask;
        uint32_t handle =
            (kind_ << (kIndexBits + kGenerationBits)) | (slot->generation << kIndexBits) | index;
        init(slot->object);
        slot->handle.store(handle, std::memory_order_release);
        return handle;
    }

    // Unpublishes `handle`; `fini` then runs on the object (still under the
    // table's lock, so before the slot can be reused) and the slot joins the
    // end of the free list. False when the handle was not live; only one of
    // several racing destroys succeeds.
    template <typename Fini>
    bool Destroy(uint32_t handle, Fini &&fini) {
        Slot *slot = SlotOf(handle);
        if (slot == nullptr) return false;
        uint32_t expected = handle;
        if (!slot->handle.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return false;
        MutexLock guard(lock_);
        fini(slot->object);
        PushFree(handle & kIndexMask);
        return true;
    }

    // The fork handlers' hold of the table's lock: taken before the fork,
    // given back in parent and child. The lock is a leaf (nothing is
    // waited for while it is held), so holding it in a fork handler closes
    // no cycle.
    void HoldForFork() VARNEX_NO_THREAD_SAFETY_ANALYSIS { lock_.Lock(); }
    void ReleaseAfterFork() VARNEX_NO_THREAD_SAFETY_ANALYSIS { lock_.Unlock(); }

private:
    struct Slot {
        std::atomic<uint32_t> handle{0};
        // Guarded by the table's lock_ (which the analysis cannot name
        // from here): only the REQUIRES(lock_) members below touch them.
        uint32_t generation = 0;
        uint32_t next_free = kNoSlot;
        Object object;
    };
    struct Chunk {
        Slot slots[kChunkSlots];
    };

    Slot *SlotOf(uint32_t handle) const {
        if ((handle >> (kIndexBits + kGenerationBits)) != kind_) return nullptr;
        uint32_t index = handle & kIndexMask;
        Chunk *chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) return nullptr;
        return &chunk->slots[index & (kChunkSlots - 1)];
    }

    // REQUIRES: the slot's chunk exists.
    Slot *SlotAt(uint32_t index) const VARNEX_REQUIRES(lock_) {
        return &chunks_[index >> kChunkBits]
                    .load(std::memory_order_relaxed)
                    ->slots[index & (kChunkSlots - 1)];
    }

    uint32_t TakeFreeSlot() VARNEX_REQUIRES(lock_) {
        if (free_head_ == kNoSlot && !Grow()) return kNoSlot;
        uint32_t index = free_head_;
        Slot *slot = SlotAt(index);
        free_head_ = slot->next_free;
        if (free_head_ == kNoSlot) free_tail_ = kNoSlot;
        slot->next_free = kNoSlot;
        return index;
    }

    void PushFree(uint32_t index) VARNEX_REQUIRES(lock_) {
        SlotAt(index)->next_free = kNoSlot;
        if (free_tail_ == kNoSlot) {
            free_head_ = index;
        } else {
            SlotAt(free_tail_)->next_free = index;
        }
        free_tail_ = index;
    }

    // Adds one chunk of free slots. REQUIRES: free list empty.
    bool Grow() VARNEX_REQUIRES(lock_) {
        if (chunk_count_ == kMaxChunks) return false;
        Chunk *chunk = new (std::nothrow) Chunk;
        if (chunk == nullptr) return false;
        uint32_t first = chunk_count_ << kChunkBits;
        chunks_[chunk_count_].store(chunk, std::memory_order_release);
        ++chunk_count_;
        for (uint32_t i = 0; i < kChunkSlots; ++i) PushFree(first + i);
        return true;
    }

    const uint32_t kind_;
    mutable Mutex lock_;
    uint32_t chunk_count_ VARNEX_GUARDED_BY(lock_) = 0;
    uint32_t free_head_ VARNEX_GUARDED_BY(lock_) = kNoSlot;
    uint32_t free_tail_ VARNEX_GUARDED_BY(lock_) = kNoSlot;
    // Chunks are never freed: a stale handle must always lead to valid memory.
    std::atomic<Chunk *> chunks_[kMaxChunks] = {};
};

// Registers fork handlers that hold `table`'s lock across every fork, for a
// table that lives as long as the library (one table of each kind of
// object); true when registered. Called when the library is loaded, before
// any thread can be inside the table.
template <typename Object>
bool HoldAcrossForks(HandleTable<Object> &table) {
    static HandleTable<Object> *held = &table;
    return pthread_atfork([] { held->HoldForFork(); }, [] { held->ReleaseAfterFork(); },
                          [] { held->ReleaseAfterFork(); }) == 0;
}

}  // namespace varnex

#endif
