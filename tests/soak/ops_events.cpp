// The event map in a worker: inserts of repeating events, reads by index
// (which hand out repeated events and release their records), and now and
// then a drain of the whole map followed by freeEventMaps.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "qlx_events.h"
#include "soak/worker.h"

namespace qlx::soak {
namespace {

constexpr int32_t kKeys = 48;
constexpr uint32_t kNexusKinds = 6;

// Nexus texts; the last two differ only beyond the 63 characters a record
// shows, so the map must tell them apart by the whole text.
std::string Nexus(uint32_t kind) {
    if (kind < 4) return "nexus-" + std::to_string(kind);
    return std::string(70, 'n') + std::to_string(kind);
}

std::string Description(int32_t key, uint32_t kind) {
    return "k" + std::to_string(key) + ":" + std::to_string(kind);
}

}  // namespace

void EventInsert(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kEvents);
    const int32_t key = static_cast<int32_t>(c.Below(kKeys));
    const uint32_t kind = static_cast<uint32_t>(c.Below(kNexusKinds));
    std::shared_lock<std::shared_mutex> guard(w.event_map);
    const int32_t rc =
        InsertEventinQueue(key, Nexus(kind).c_str(), c.OneIn(3) ? "4" : "2", Description(key, kind).c_str(),
                           key * 10 + static_cast<int32_t>(kind));
    if (rc != 0 && rc != 1)
        w.shared.Report(Violation::kEvents, "slot %u: InsertEventinQueue gave %d", w.slot, rc);
}

void EventRead(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kEvents);
    std::shared_lock<std::shared_mutex> guard(w.event_map);
    const int32_t n = getNumberofEvents();
    int32_t key = -1;
    uint32_t counter = 0;
    char desc[1024] = "";
    int32_t trap = -1;
    const uint32_t index = static_cast<uint32_t>(c.Below(static_cast<uint64_t>(n < 0 ? 0 : n) + 2));
    const int32_t rc = readQEventMaps(&key, &counter, desc, &trap, index);
    if (rc != 0 && rc != -1) {
        w.shared.Report(Violation::kEvents, "slot %u: readQEventMaps gave %d", w.slot, rc);
        return;
    }
    if (rc != 0 || key == -1) return;  // nothing handed out
    const uint32_t kind = static_cast<uint32_t>(trap % 10);
    if (counter < 2 || trap / 10 != key || kind >= kNexusKinds || Description(key, kind) != desc)
        w.shared.Report(Violation::kEvents, "slot %u: read key %d counter %u trap %d desc \"%.60s\"", w.slot,
                        key, counter, trap, desc);
}

void EventDrainAndFree(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kEvents);
    std::unique_lock<std::shared_mutex> guard(w.event_map);
    const int32_t n = getNumberofEvents();
    // Index 0 reads position 0, index i position n - i: every entry once.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t rc = readQEventMaps(nullptr, nullptr, nullptr, nullptr, static_cast<uint32_t>(i));
        if (rc != 0) {
            w.shared.Report(Violation::kEvents, "slot %u: drain read %d of %d gave %d", w.slot, i, n, rc);
            break;
        }
    }
    if (getNumberofEvents() != n)
        w.shared.Report(Violation::kEvents, "slot %u: the map changed size during a drain", w.slot);
    if (freeEventMaps() != 0 || getNumberofEvents() != 0)
        w.shared.Report(Violation::kEvents, "slot %u: freeEventMaps left %d entries", w.slot,
                        getNumberofEvents());
}

}  // namespace qlx::soak
