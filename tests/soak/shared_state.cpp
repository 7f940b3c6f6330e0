/*
 * Creates or maps the one memory object the soak's processes share, and keeps the records in it.
 * SharedState lies at its start, rounded up to whole pages, and the chunks with the two-bit
 * classes of the print items follow. Records, chunks and violation texts are claimed with atomic
 * counters, so threads of different processes get different places without a lock. Create has to
 * come before Attach, which tests the magic that Create wrote.
 */
#include "soak/shared_state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

namespace qlx::soak {
namespace {

constexpr uint64_t kMagic = 0x716c78736f616b31ull;  // "qlxsoak1"
// Four two-bit classes fit in a byte, so a chunk of 1048576 items takes 262144 bytes.
constexpr size_t kChunkBytes = kChunkItems / 4;

size_t StateBytes() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to a page: with 4096-byte pages, 10000 bytes would become 12288.
    return (sizeof(SharedState) + page - 1) / page * page;
}

size_t TotalBytes() {
    return StateBytes() + static_cast<size_t>(kMaxChunks) * kChunkBytes;
}

}  // namespace

const char *FamilyName(Family family) {
    // Indexed by the enum's value, so the names must stay in the order of Family.
    static constexpr const char *kNames[] = {
        "print", "log control", "dump", "queue", "events", "config", "thread start", "strings", "sdo",
    };
    return kNames[static_cast<uint32_t>(family)];
}

const char *ViolationName(Violation kind) {
    static constexpr const char *kNames[] = {
        "line lost",
        "line duplicated",
        "line out of order",
        "line torn",
        "line not filtered",
        "line malformed",
        "property dump",
        "passphrase in a file",
        "queue",
        "event map",
        "INI write not read back",
        "configuration",
        "log state",
        "strings",
        "property sets",
        "RSS or descriptors grew",
        "crash",
        "sanitizer report",
        "hang",
        "harness",
        "killed writer's cut line glued to the next",
        "line torn on a full disk",
    };
    // Catches a missing or extra name, but not two that are swapped.
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Violation::kCount));
    return kNames[static_cast<uint32_t>(kind)];
}

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Shared Shared::Create() {
    Shared s;
    // Anonymous shared memory: pages cost only once touched, and nothing
    // reaches the disk.
    s.fd_ = memfd_create("qlx-soak", 0);
    // The flags of 0 leave out close-on-exec, so the descriptor survives the exec into a worker.
    // The bytes ftruncate adds read as zero, which is kUnreturned for every item of a fresh chunk.
    if (s.fd_ < 0 || ftruncate(s.fd_, static_cast<off_t>(TotalBytes())) != 0)
        throw std::runtime_error("cannot make the shared memory");
    void *at = mmap(nullptr, TotalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, s.fd_, 0);
    if (at == MAP_FAILED) throw std::runtime_error("cannot map the shared memory");
    // The empty parentheses zero the counters. Attach only casts, since constructing again would
    // wipe the live state.
    s.state_ = new (at) SharedState();
    s.chunks_ = static_cast<uint8_t *>(at) + StateBytes();
    s.state_->magic = kMagic;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // A worker killed while it holds the lock must not take the lock with it.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    // After an owner's death the next locker gets EOWNERDEAD and must call
    // pthread_mutex_consistent before it unlocks, or the mutex is lost for good.
    pthread_mutex_init(&s.state_->switch_lock, &attr);
    pthread_mutexattr_destroy(&attr);
    return s;
}

Shared Shared::Attach(int fd) {
    Shared s;
    s.fd_ = fd;
    // The address may differ from one process to the next, so the shared state holds chunk indices
    // and no pointers.
    void *at = mmap(nullptr, TotalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (at == MAP_FAILED) throw std::runtime_error("cannot map the shared memory");
    s.state_ = static_cast<SharedState *>(at);
    s.chunks_ = static_cast<uint8_t *>(at) + StateBytes();
    if (s.state_->magic != kMagic) throw std::runtime_error("the shared memory is not the soak's");
    return s;
}

ThreadRecord *Shared::NewRecord(uint32_t slot, uint32_t incarnation, uint32_t thread, uint32_t *index) const {
    const uint32_t i = state_->records_used.fetch_add(1);
    if (i >= kMaxRecords) return nullptr;
    ThreadRecord &r = state_->records[i];
    r.slot = slot;
    r.incarnation = incarnation;
    r.thread = thread;
    // Stored last, with release, so that a reader who loads 1 with acquire also sees the three
    // fields above.
    r.used.store(1, std::memory_order_release);
    *index = i;
    return &r;
}

uint8_t *Shared::ChunkBytes(uint32_t chunk) const {
    return chunks_ + static_cast<size_t>(chunk) * kChunkBytes;
}

// Only the record's own thread writes its classes, so the bytes need no
// atomic update; the checker reads them after the thread is gone.
void Shared::SetClass(ThreadRecord &record, uint64_t item, ItemClass value) const {
    // Item 1048583 falls in chunk slot 1 at position 7, thus byte 1, shift 6.
    const uint64_t c = item / kChunkItems;
    if (c >= kChunksPerRecord) return;  // beyond what a record can hold: counted as unreturned
    uint32_t chunk = record.chunks[c].load(std::memory_order_relaxed);
    if (chunk == 0) {
        const uint32_t fresh = state_->chunks_used.fetch_add(1);
        // With the pool used up the class is dropped, and GetClass goes on answering kUnreturned.
        if (fresh >= kMaxChunks) return;
        // Stored one higher than the index, because 0 means no chunk yet.
        chunk = fresh + 1;
        record.chunks[c].store(chunk, std::memory_order_release);
    }
    const uint64_t at = item % kChunkItems;
    uint8_t &byte = ChunkBytes(chunk - 1)[at / 4];
    const unsigned shift = static_cast<unsigned>(at % 4) * 2;
    // Clears the item's two bits first, so a class can be overwritten while its three neighbours
    // in the byte stay.
    byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (static_cast<unsigned>(value) << shift));
}

ItemClass Shared::GetClass(const ThreadRecord &record, uint64_t item) const {
    const uint64_t c = item / kChunkItems;
    if (c >= kChunksPerRecord) return ItemClass::kUnreturned;
    const uint32_t chunk = record.chunks[c].load(std::memory_order_acquire);
    if (chunk == 0) return ItemClass::kUnreturned;
    const uint64_t at = item % kChunkItems;
    const unsigned shift = static_cast<unsigned>(at % 4) * 2;
    return static_cast<ItemClass>((ChunkBytes(chunk - 1)[at / 4] >> shift) & 3u);
}

void Shared::Report(Violation kind, const char *format, ...) const {
    const uint32_t k = static_cast<uint32_t>(kind);
    const uint32_t i = state_->violation_counts[k].fetch_add(1);
    // Past the kept examples only the count goes on.
    if (i >= kExamplesPerKind) return;
    ViolationRecord &v = state_->violations[k][i];
    va_list args;
    va_start(args, format);
    std::vsnprintf(v.text, sizeof v.text, format, args);
    va_end(args);
    // Set after the text is complete. A process killed before this leaves 0, and PrintReport skips
    // the entry.
    v.ready.store(1, std::memory_order_release);
}

}  // namespace qlx::soak
