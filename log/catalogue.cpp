#include "log/catalogue.h"

#include <atomic>
#include <string>
#include <thread>

#include "log/log_fork.h"
#include "log/log_state.h"
#include "util/token_reader.h"
#include "qlx_log.h"
#include "util/paths.h"
#include "util/guard.h"

extern "C" {
qlx_string_object propsCfg;
}

namespace qlx::log {
namespace {

// The library's own accesses to propsCfg are kept apart by a reader-writer
// lock whose readers write only counters of their own: dumps on many
// threads look names up for every line, also for lines that their level
// filters out, and one shared reader count would move its cache line from
// core to core at each lookup. The writer is DebugInit, rarely: it raises
// the flag, waits until every counter is zero, appends, and lowers it.
// The counters and the flag are g_log.catalogue_readers and
// catalogue_writing.

std::atomic<long> &OwnSlot() {
    thread_local const unsigned slot =
        g_log.catalogue_next_slot.fetch_add(1, std::memory_order_relaxed) % kCatalogueSlots;
    return g_log.catalogue_readers[slot].count;
}

// Counts the reader in, unless a writer has raised its flag: then it steps
// back and waits. The counter goes up before the flag is read and the flag
// up before the counters are read (both sequentially consistent), so a
// reader and a writer never both go ahead.
std::atomic<long> &EnterReader() noexcept {
    std::atomic<long> &count = OwnSlot();
    for (;;) {
        count.fetch_add(1, std::memory_order_seq_cst);
        if (!g_log.catalogue_writing.load(std::memory_order_seq_cst)) return count;
        count.fetch_sub(1, std::memory_order_release);
        while (g_log.catalogue_writing.load(std::memory_order_acquire)) std::this_thread::yield();
    }
}

class Writer {
public:
    Writer() noexcept {
        while (g_log.catalogue_writing.exchange(true, std::memory_order_seq_cst)) std::this_thread::yield();
        for (CatalogueSlot &r : g_log.catalogue_readers) {
            while (r.count.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        }
    }
    ~Writer() { g_log.catalogue_writing.store(false, std::memory_order_release); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
};

}  // namespace

void ResetCatalogueReadersInChild() noexcept {
    // No writer was in (the fork held the start-up lock, under which the
    // only writer runs); the readers counted are threads of the parent.
    for (CatalogueSlot &r : g_log.catalogue_readers) r.count.store(0, std::memory_order_relaxed);
    g_log.catalogue_writing.store(false, std::memory_order_relaxed);
}

CatalogueReader::CatalogueReader() noexcept : count_(EnterReader()) {}

CatalogueReader::~CatalogueReader() {
    count_.fetch_sub(1, std::memory_order_release);
}

const std::string &CatalogueReader::text() const {
    return propsCfg;
}

void LoadCatalogue() noexcept {
    util::TextFile file = util::OpenForReading(util::paths::kCatalogueFile);
    if (file == nullptr) return;
    // Collected first and appended in one step, so that running out of
    // memory half-way leaves the catalogue as it was, and lookups are not
    // held up while the file is read.
    util::NoThrow(false, [&] {
        std::string text;
        std::string token;
        while (util::ReadToken(file.get(), token)) {
            text += token;
            text += '\n';
        }
        Writer alone;
        propsCfg += text;
        return true;
    });
}

}  // namespace qlx::log
