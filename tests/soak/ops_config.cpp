// The configuration family in a worker: private values written and read
// back across threads and processes, the load list, the paths.
//
// Each worker thread owns a few keys of section "soak" and writes them with
// increasing values "v<n>"; what it begins and what was acknowledged goes
// into the shared record, so that any reader, and the supervisor at the end,
// can tell whether a value read is one that may stand there.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qlx_config.h"
#include "qlx_paths.h"
#include "qlx_string.h"
#include "soak/config_files.h"
#include "soak/worker.h"
#include "varnex.h"

namespace qlx::soak {
namespace {

// The value of key k of a thread, or 0 when it reads as none of ours.
uint64_t ValueNumber(const char *text) {
    // "v12" gives 12, while "12" and "v12x" give 0.
    if (text[0] != 'v') return 0;
    char *end = nullptr;
    const uint64_t v = std::strtoull(text + 1, &end, 10);
    return *end == '\0' ? v : 0;
}

void CheckRead(Worker &w, uint32_t slot, uint32_t thread, uint32_t key, uint64_t acked_before) {
    char value[64];
    uint32_t size = sizeof value;
    const std::string name = IniKey(slot, thread, key);
    const int32_t rc = SSGetPrivateIniValue2(kIniSection, name.c_str(), value, &size);
    // Loaded after the read, whereas the caller loaded acked_before ahead of it, so the two bound
    // whatever a concurrent writer may have left. With 5 acknowledged before and 7 begun after, v5
    // to v7 pass; v4 is a lost write and v8 was never begun.
    const uint64_t issued = w.state().slots[slot].keys[thread][key].issued.load();
    // A missing key is right only while no write of it had been acknowledged; after that it counts
    // as a lost value.
    if (rc == SM_STATUS_NOT_FOUND && acked_before == 0) return;
    if (rc != 0) {
        w.shared.Report(Violation::kIni, "slot %u: %s gave %d after v%" PRIu64 " was acknowledged", w.slot,
                        name.c_str(), rc, acked_before);
        return;
    }
    const uint64_t v = ValueNumber(value);
    if (v < acked_before || v > issued)
        w.shared.Report(Violation::kIni,
                        "slot %u: %s reads \"%.40s\", acknowledged v%" PRIu64 ", begun v%" PRIu64, w.slot,
                        name.c_str(), value, acked_before, issued);
}

}  // namespace

// Writers and readers both build the name here, so they agree on it. The letters keep the numbers
// apart: slot 1, thread 12 gives "p1t12k0" and slot 11, thread 2 gives "p11t2k0".
std::string IniKey(uint32_t slot, uint32_t thread, uint32_t key) {
    return "p" + std::to_string(slot) + "t" + std::to_string(thread) + "k" + std::to_string(key);
}

void IniWriteOwn(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kConfig);
    const uint32_t k = static_cast<uint32_t>(c.Below(kKeysPerThread));
    IniKeyRecord &rec = w.slot_record().keys[c.thread][k];
    const uint64_t v = ++c.ini_next[k];
    // Published before the write starts, so that a reader who already sees the new value also
    // finds its number among those begun.
    rec.issued.store(v);
    const std::string value = "v" + std::to_string(v);
    const int32_t rc = SSSetPrivateIniValue2(kIniSection, IniKey(w.slot, c.thread, k).c_str(), value.c_str());
    if (rc == 0) {
        // Raised only on success. After a failed write the number stays between acked and issued,
        // so readers accept either the old value or the new one.
        rec.acked.store(v);
    } else {
        w.shared.Report(Violation::kIni, "slot %u: SSSetPrivateIniValue2 gave %d", w.slot, rc);
    }
}

void IniReadOwn(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kConfig);
    const uint32_t k = static_cast<uint32_t>(c.Below(kKeysPerThread));
    // The thread writes these keys itself, so no write runs during the read. After an acknowledged
    // write both bounds are equal and just that value passes.
    CheckRead(w, w.slot, c.thread, k, w.slot_record().keys[c.thread][k].acked.load());
}

void IniReadOther(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kConfig);
    const RunConfig &config = w.state().config;
    const uint32_t slot = static_cast<uint32_t>(c.Below(config.processes));
    const uint32_t thread = static_cast<uint32_t>(c.Below(config.threads));
    const uint32_t k = static_cast<uint32_t>(c.Below(kKeysPerThread));
    // The acknowledged number is loaded before CheckRead reads the value. Loaded afterwards, it
    // could be 6 when the read had rightly returned v5, and a correct read would be reported.
    CheckRead(w, slot, thread, k, w.state().slots[slot].keys[thread][k].acked.load());
}

void ConfigLookups(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kConfig);
    // Reports and carries on, so a failed check still reaches the frees in its case and the
    // sm_destroy at the end.
    auto fail = [&](const char *what, const std::string &got) {
        w.shared.Report(Violation::kConfig, "slot %u: %s gave \"%.200s\"", w.slot, what, got.c_str());
    };
    sm_string h = sm_create();
    switch (c.Below(6)) {
        case 0:
            if (GetIniFilePath(h) != 0 || *h != w.ini_dir) fail("GetIniFilePath", *h);
            break;
        case 1: {
            if (GetInstallPath2(h) != 0 || *h != QLX_DEFAULT_INSTALL_DIR) fail("GetInstallPath2", *h);
            char buffer[512];
            uint32_t size = sizeof buffer;
            if (GetInstallPath(buffer, &size) != 0 || std::strcmp(buffer, QLX_DEFAULT_INSTALL_DIR) != 0)
                fail("GetInstallPath", buffer);
            if (GetNIMBInstallPath(nullptr) != 0) fail("GetNIMBInstallPath", "");
            break;
        }
        case 2: {
            if (GetLoggingPath2(h) != 0 || *h != QLX_LOGGING_DIR) fail("GetLoggingPath2", *h);
            char buffer[9];
            // One byte too few: the call must refuse and set size to 9, the path with its
            // terminator. The second call then has exactly that much room.
            uint32_t size = 8;
            if (GetLoggingPath(buffer, &size) != QLX_BUFFER_TOO_SMALL || size != 9)
                fail("GetLoggingPath, 8 bytes", "");
            size = 9;
            if (GetLoggingPath(buffer, &size) != 0 || std::strcmp(buffer, QLX_LOGGING_DIR) != 0)
                fail("GetLoggingPath", buffer);
            break;
        }
        case 3: {
            char **list = nullptr;
            uint32_t count = 0;
            const int32_t rc = GetVILLoadList(&list, &count);
            std::string got;
            // A space follows each entry, the last included, so "a" and "b" become "a b " and
            // kLoadListSeen has to be written the same way. The rc test keeps the loop off the
            // list when the call failed.
            for (uint32_t i = 0; rc == 0 && i < count; ++i) got += std::string(list[i]) + " ";
            if (rc != 0 || got != kLoadListSeen) fail("GetVILLoadList", got);
            // The strings are freed before the array, which holds the only pointers to them.
            for (uint32_t i = 0; rc == 0 && i < count; ++i) SMFreeMem(list[i]);
            if (rc == 0) SMFreeMem(list);
            break;
        }
        case 4: {
            char value[64];
            uint32_t size = sizeof value;
            const int32_t rc = SSGetPrivateIniValue(kEventsSection, kEventsKey, value, &size);
            // The buffer has no initial value, so it is compared and reported only when the call
            // succeeded.
            if (rc != 0 || std::strcmp(value, kEventsValue) != 0)
                fail("SSGetPrivateIniValue of the events file", rc == 0 ? value : "");
            break;
        }
        default: {
            char value[16];
            uint32_t size = sizeof value;
            const int32_t rc = SSGetPrivateIniValue2("general", "ThreadStackSize", value, &size);
            // The comparison is of text, so the same number written with a leading zero would be
            // reported.
            if (rc != 0 || std::strcmp(value, kThreadStackSize) != 0)
                fail("ThreadStackSize", rc == 0 ? value : "");
            break;
        }
    }
    // The cases leave by break, not return, so that the string created above is released on each
    // path.
    sm_destroy(h);
}

}  // namespace qlx::soak
