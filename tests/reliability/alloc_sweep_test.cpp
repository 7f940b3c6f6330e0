// Allocation-failure sweeps: for every exported operation that takes memory
// from SMAllocMem, the 1st, 2nd, ... allocation of one call fails in turn
// until the call completes without the fault firing. At every step the
// operation gives its documented result, leaves the caller's outputs alone,
// keeps the library's state consistent and frees what it took (the ASan
// build's leak check runs at exit). The checks hold whichever allocation
// failed: how many an operation makes, and in which order, is its own
// business, so the number is reported, never expected.
//
// The string-handle operations (sm_create, sm_strcat, sm_sprintf ...) hold
// their text in the string type's own storage, not in SMAllocMem blocks, so
// no sweep reaches them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/config_files.h"
#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/log_globals.h"
#include "common/queue_helpers.h"
#include "common/test_files.h"
#include "qlx_sm_queue.h"
#include "sdo/sdo_sets.h"
#include "varnex.h"

namespace qlx::test {
namespace {

using Lines = std::vector<std::string>;

// Runs `call` with the nth SMAllocMem call from now on failing; true when
// that fault fired, i.e. the call made at least n allocations.
template <typename Call>
bool FailingAllocation(long n, Call &&call) {
    ArmFault(Site::Alloc, n);
    call();
    const bool fired = Fired(Site::Alloc);
    DisarmFault(Site::Alloc);
    return fired;
}

// A value no operation would store: outputs that must stay untouched start
// out holding it.
template <typename T>
T *Untouched() {
    return reinterpret_cast<T *>(uintptr_t{0x5A5A5A50});
}

// How many of the lines contain the text.
size_t CountContaining(const Lines &lines, const std::string &text) {
    size_t n = 0;
    for (const auto &l : lines) n += l.find(text) != std::string::npos;
    return n;
}

// True when the support-library object is free: the caller can take it at
// once (a mutex), or it is signalled (an event).
bool MutexIsFree(uint32_t m) {
    if (SMMutexLock(m, 0) != 0) return false;
    SMMutexUnLock(m);
    return true;
}
bool EventIsSet(uint32_t e) {
    return SMEventWait(e, 0) == 0;
}

// ---- Log ----------------------------------------------------------------

const uint8_t kLevels[QLX_MODULE_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

bool GetDebugMaskStep(long n) {
    LogGlobalsGuard globals;
    SetDebugMask(kLevels);
    uint8_t *copy = Untouched<uint8_t>();
    const bool fired = FailingAllocation(n, [&] { copy = GetDebugMask(); });
    if (fired) {
        EXPECT_EQ(nullptr, copy);
    } else {
        EXPECT_NE(nullptr, copy);
        if (copy != nullptr) {
            EXPECT_EQ(0, std::memcmp(kLevels, copy, sizeof kLevels));
        }
        SMFreeMem(copy);
    }
    EXPECT_EQ(0, std::memcmp(kLevels, mask->level, sizeof kLevels)) << "the array itself changed";
    return fired;
}

bool SetDebugMaskStep(long n) {
    LogGlobalsGuard globals;
    mask = nullptr;  // the first call creates the array
    const bool fired = FailingAllocation(n, [&] { SetDebugMask(kLevels); });
    if (fired) {
        EXPECT_EQ(nullptr, mask);
    } else {
        EXPECT_NE(nullptr, mask);
        if (mask != nullptr) {
            EXPECT_EQ(0, std::memcmp(kLevels, mask->level, sizeof kLevels));
        }
    }
    return fired;
}

// PushLog2 (by handle) or PushLog (by text) on a file with one backup.
bool PushLogStep(long n, bool by_handle) {
    TempDir dir;
    std::string name = dir.file("trace.log");
    WriteFile(name, "current");
    WriteFile(name + ".1", "older");
    int32_t rc = -99;
    const bool fired =
        FailingAllocation(n, [&] { rc = by_handle ? PushLog2(&name, 8) : PushLog(name.c_str(), 8); });
    if (fired) {
        EXPECT_EQ(QLX_NO_MEMORY, rc);
        EXPECT_EQ("current", ReadFile(name)) << "a file moved although the call failed";
        EXPECT_EQ("older", ReadFile(name + ".1"));
        EXPECT_FALSE(FileExists(name + ".2"));
    } else {
        EXPECT_EQ(0, rc);
        EXPECT_FALSE(FileExists(name));
        EXPECT_EQ("current", ReadFile(name + ".1"));
        EXPECT_EQ("older", ReadFile(name + ".2"));
    }
    return fired;
}

// DebugInit from the state at load, without a DebugLevels value. Without a
// level array mask stays null; without a value buffer the levels stay 3.
// Either failure leaves the INI file unread and unwritten.
bool DebugInitStep(long n) {
    IniSandbox ini;
    LogGlobalsGuard globals;
    const std::string catalogue = propsCfg;
    DebugFile = nullptr;
    mask = nullptr;
    mutex = 0;
    const long reads = Calls(Site::IniRead), writes = Calls(Site::IniWrite);
    const bool fired = FailingAllocation(n, [&] { DebugInit(ini.dir().c_str()); });
    const bool ini_used = Calls(Site::IniRead) != reads || Calls(Site::IniWrite) != writes;
    EXPECT_EQ(ini.dir() + "//pelmora.log", DebugPath);
    EXPECT_NE(0u, mutex);
    EXPECT_EQ(0, GetDebugState());
    if (!fired) {
        EXPECT_NE(nullptr, mask);
    }
    if (mask != nullptr) {
        for (uint8_t level : mask->level) EXPECT_EQ(3, level);
    }
    if (fired) {
        EXPECT_FALSE(ini_used) << "the INI file was used without a value buffer";
        EXPECT_FALSE(FileExists(ini.ServiceIni()));
    } else {
        EXPECT_NE(std::string::npos, ReadFile(ini.ServiceIni()).find("3,3,3,3,3,3,3"));
    }
    if (mutex != 0) DebugExit();
    propsCfg = catalogue;
    return fired;
}

// ---- Queue and event map ----------------------------------------------

// The queue's messages by a peek walk, which must agree with its count.
std::vector<void *> Walk(MsgQueue *q) {
    std::vector<void *> out;
    void *m = nullptr;
    while (QueueViewElement(q, &m) == 0 && m != nullptr && out.size() <= q->count) out.push_back(m);
    return out;
}

bool QueueInitStep(long n) {
    LogCapture log;
    MsgQueue *q = Untouched<MsgQueue>();
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] { rc = QueueInit(&q); });
    if (fired) {
        EXPECT_EQ(QLX_NO_MEMORY, rc);
        EXPECT_EQ(Untouched<MsgQueue>(), q);
        return true;
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0u, QueueCount(q));
    CaptureStdoutOf([&] { QueueDestroy(q); });
    return false;
}

// QueuePut into a queue that holds `queued` messages already.
bool QueuePutStep(long n, uintptr_t queued) {
    LogCapture log;
    MsgQueue *q = nullptr;
    EXPECT_EQ(0, QueueInit(&q));
    if (q == nullptr) return false;
    std::vector<void *> expected;
    for (uintptr_t i = 1; i <= queued; ++i) {
        EXPECT_EQ(0, QueuePut(q, Msg(i)));
        expected.push_back(Msg(i));
    }
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] { rc = QueuePut(q, Msg(99)); });
    if (fired) {
        EXPECT_NE(0, rc);
    } else {
        EXPECT_EQ(0, rc);
        expected.push_back(Msg(99));
    }
    EXPECT_EQ(expected.size(), QueueCount(q));
    EXPECT_EQ(expected, Walk(q));
    EXPECT_TRUE(MutexIsFree(q->mutex));
    EXPECT_EQ(!expected.empty(), EventIsSet(q->event)) << "the event does not follow the count";
    // The queue still works: a later put and the takes see every message.
    EXPECT_EQ(0, QueuePut(q, Msg(100)));
    expected.push_back(Msg(100));
    for (void *want : expected) {
        void *got = nullptr;
        EXPECT_EQ(0, QueueGet(q, &got));
        EXPECT_EQ(want, got);
    }
    EXPECT_EQ(0u, QueueCount(q));
    CaptureStdoutOf([&] { QueueDestroy(q); });
    return fired;
}

// The list primitive under the queue's mutex, as its callers hold it: a
// failed node leaves the list as it was (count and event are not its own).
bool InsertAtTailStep(long n) {
    LogCapture log;
    MsgQueue *q = nullptr;
    EXPECT_EQ(0, QueueInit(&q));
    if (q == nullptr) return false;
    EXPECT_EQ(0, QueuePut(q, Msg(1)));
    EXPECT_EQ(0, SMMutexLock(q->mutex, SM_INFINITE));
    MsgNode *const head = q->head;
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] { rc = InsertMsgAtQueueTail(q, Msg(2)); });
    EXPECT_EQ(fired ? QLX_FAILURE : QLX_SUCCESS, rc);
    EXPECT_EQ(head, q->head);
    EXPECT_EQ(fired, q->tail == head);
    EXPECT_EQ(fired, head->next == nullptr);
    if (!fired) {
        q->count++;  // the caller's part of a put
    }
    EXPECT_EQ(0, SMMutexUnLock(q->mutex));
    const std::vector<void *> expected =
        fired ? std::vector<void *>{Msg(1)} : std::vector<void *>{Msg(1), Msg(2)};
    EXPECT_EQ(expected, Walk(q));
    CaptureStdoutOf([&] { QueueDestroy(q); });
    return fired;
}

// InsertEventinQueue of a new event (repeat false) or of a repeat of the
// one entry the map holds.
bool InsertEventStep(long n, bool repeat) {
    DrainEventMap();
    CaptureStdoutOf([] { InsertEventinQueue(7, "x1", "4", "first", 11); });
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] {
        CaptureStdoutOf([&] {
            rc = repeat ? InsertEventinQueue(7, "x1", "4", "again", 12)
                        : InsertEventinQueue(8, "x2", "4", "other", 13);
        });
    });
    EXPECT_EQ(fired ? QLX_FAILURE : (repeat ? QLX_EVENT_COUNTED : QLX_SUCCESS), rc);
    const size_t entries = fired || repeat ? 1 : 2;
    EXPECT_EQ(entries, events.size());
    auto first = events.find(7);
    EXPECT_NE(events.end(), first);
    if (first != events.end() && first->second != nullptr) {
        EXPECT_EQ(fired || !repeat ? 1u : 2u, first->second->counter);
        EXPECT_STREQ("first", first->second->desc);
        EXPECT_EQ(11, first->second->trapID);
    }
    EXPECT_TRUE(MutexIsFree(QEventMutex));
    DrainEventMap();
    ResetEventMutex();
    return fired;
}

// ---- Configuration ----------------------------------------------------

bool LoadListStep(long n) {
    IniSandbox ini;
    ini.WriteService("[loadvils]\nvil0=alpha\nvil4=beta\nvil8=gamma\n");
    char **list = Untouched<char *>();
    uint32_t count = 77;
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] { rc = GetVILLoadList(&list, &count); });
    if (fired) {
        EXPECT_EQ(QLX_NO_MEMORY, rc);
        EXPECT_EQ(Untouched<char *>(), list);
        EXPECT_EQ(77u, count);
        return true;
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(3u, count);
    if (rc == 0 && count == 3) {
        EXPECT_STREQ("libalpha", list[0]);
        EXPECT_STREQ("libbeta", list[1]);
        EXPECT_STREQ("libgamma", list[2]);
    }
    for (uint32_t i = 0; rc == 0 && i < count; ++i) SMFreeMem(list[i]);
    if (rc == 0) SMFreeMem(list);
    return false;
}

// ---- SDO property helpers ---------------------------------------------

constexpr uint16_t kId = 3;
constexpr uint16_t kNewId = 9;
const uint32_t kValue = 0xA5C3F00Du;

// GetProperty (two_words false) or GetProperty2 of a 4-byte property.
bool GetPropertyStep(long n, bool two_words) {
    LogCapture log;
    NewMessages since(log);
    Sdo set;
    set.Add(kId, 8, BytesOf(kValue));
    void *block = Untouched<void>();
    uint32_t type = 99, size = 99;
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] {
        rc = two_words ? GetProperty2(set.handle(), kId, &block, &type, &size)
                       : GetProperty(set.handle(), kId, &block);
    });
    const Lines lines = since();
    if (fired) {
        EXPECT_EQ(two_words ? QLX_FAILURE : QLX_NO_MEMORY, rc);
        EXPECT_EQ(Untouched<void>(), block) << "a block was handed out on failure";
        EXPECT_EQ(Lines{two_words ? "QUEUE: GetProperty2: exit, failed to alloc memory"
                                  : "QUEUE: GetProperty: exit, can't alloc memory"},
                  lines);
        if (two_words) {
            EXPECT_EQ(4u, size) << "the size word holds the property's size";
        }
    } else {
        EXPECT_EQ(0, rc);
        EXPECT_TRUE(lines.empty());
        if (rc == 0) {
            EXPECT_EQ(0, std::memcmp(&kValue, block, sizeof kValue));
            SMFreeMem(block);
        }
    }
    EXPECT_EQ(BytesOf(kValue), set.Value(kId)) << "the set changed";
    return fired;
}

struct Transfer {
    const char *name;  // the function's name, as its lines give it
    bool move;         // a move removes the property from the source
    bool new_id;       // the variant that adds under kNewId
    bool nested;       // the property holds two nested sets
};

int32_t RunTransfer(const Transfer &t, uint32_t from, uint32_t to) {
    if (t.move) return t.new_id ? MoveProperty2(from, to, kId, kNewId) : MoveProperty(from, to, kId);
    return t.new_id ? CopyProperty2(from, to, kId, kNewId) : CopyProperty(from, to, kId);
}

bool TransferStep(long n, const Transfer &t) {
    LogCapture log;
    NewMessages since(log);
    Sdo from, to;
    std::vector<uint32_t> nested;
    if (t.nested) {
        for (int i = 0; i < 2; ++i) {
            Sdo child;
            child.Add(1, 6, std::string(1, static_cast<char>(i)));
            nested.push_back(child.Release());
        }
        from.Add(kId, 13, BytesOf<uint32_t>({nested[0], nested[1]}));
    } else {
        from.Add(kId, 8, BytesOf(kValue));
    }
    const std::string before = from.Value(kId);
    const uint16_t dest_id = t.new_id ? kNewId : kId;
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] { rc = RunTransfer(t, from.handle(), to.handle()); });
    const Lines lines = since();
    if (fired) {
        EXPECT_EQ(QLX_FAILURE, rc) << "the read's result";
        EXPECT_EQ(before, from.Value(kId)) << "the source lost the property";
        EXPECT_EQ(0u, to.Count());
        const std::string own = std::string("QUEUE: ") + t.name + ": exit, failed to get property 3, rc";
        EXPECT_EQ(2u, lines.size());
        EXPECT_EQ(1u, CountContaining(lines, "GetProperty2: exit, failed to alloc memory"));
        EXPECT_EQ(1u, CountContaining(lines, own));
        for (uint32_t h : nested) EXPECT_TRUE(IsLiveSet(h));
    } else {
        EXPECT_EQ(0, rc);
        EXPECT_EQ(t.move, !from.Has(kId));
        EXPECT_TRUE(to.Has(dest_id));
        if (!t.nested) {
            EXPECT_EQ(BytesOf(kValue), to.Value(dest_id));
        }
    }
    return fired;
}

// CopyNexus of a list naming 5 and 7. Each failure costs only what it failed
// to copy: the list property alone, both listed properties (the read of the
// list failed), or one of them; the result is always 0.
bool CopyNexusStep(long n) {
    LogCapture log;
    Sdo from, to;
    from.Add(static_cast<uint16_t>(QLX_NEXUS_LIST_ID), 8, BytesOf<uint32_t>({5, 7}));
    from.Add(5, 8, BytesOf<uint32_t>(55));
    from.Add(7, 8, BytesOf<uint32_t>(77));
    int32_t rc = -99;
    const bool fired = FailingAllocation(n, [&] { rc = CopyNexus(from.handle(), to.handle()); });
    EXPECT_EQ(0, rc);
    EXPECT_EQ(3u, from.Count()) << "the source changed";
    const uint16_t list = static_cast<uint16_t>(QLX_NEXUS_LIST_ID);
    std::vector<uint16_t> missing;
    for (uint16_t id : {list, uint16_t{5}, uint16_t{7}}) {
        if (!to.Has(id)) {
            missing.push_back(id);
        } else {
            EXPECT_EQ(from.Value(id), to.Value(id)) << "property " << id;
        }
    }
    using Ids = std::vector<uint16_t>;
    if (fired) {
        EXPECT_TRUE(missing == Ids{list} || missing == (Ids{5, 7}) || missing == Ids{5} || missing == Ids{7})
            << "a failed allocation cost more than the one copy (or the list) it was for";
    } else {
        EXPECT_EQ(Ids{}, missing);
    }
    return fired;
}

// PrintPropertySet2 (with_prefix) or PrintPropertySet of a set with four
// dump levels: the top, nested set A, the set nested in A, nested set B. A
// level whose buffer fails writes its entry and summary lines only, and the
// walk goes on with the next element.
bool DumpStep(long n, bool with_prefix) {
    LogCapture log;
    CatalogueScope catalogue("1\nOne\n2\nTwo\n");
    Sdo top, a, inner, b;
    inner.Add(1, 6, BytesOf<uint8_t>(7));
    a.Add(1, 6, BytesOf<uint8_t>(1));
    a.Add(2, 13, BytesOf<uint32_t>(inner.Release()));
    b.Add(1, 6, BytesOf<uint8_t>(2));
    top.Add(1, 8, BytesOf<uint32_t>(42));
    top.Add(2, 13, BytesOf<uint32_t>({a.Release(), b.Release()}));
    std::string prefix = "pre:";
    const bool fired = FailingAllocation(n, [&] {
        if (with_prefix) {
            PrintPropertySet2(0, 0, top.handle(), &prefix);
        } else {
            PrintPropertySet(0, 0, top.handle());
        }
    });
    EXPECT_EQ("pre:", prefix) << "the prefix was not restored";
    const Lines lines = log.Messages();
    const size_t entries = CountContaining(lines, "PrintPropertySet: entry");
    const size_t exits = CountContaining(lines, "PrintPropertySet: exit");
    EXPECT_EQ(entries, CountContaining(lines, "PrintPropertySet: there are"));
    // One level at most lost its buffer, and it alone has no exit line.
    // Below a level that got its buffer, every element was reached: the top
    // reaches A and B whatever became of A, A reaches the set inside it.
    if (fired) {
        EXPECT_EQ(entries - 1, exits);
        EXPECT_TRUE(entries == 1 || entries >= 3) << "the walk stopped at a nested level that failed";
    } else {
        EXPECT_EQ(4u, entries);
        EXPECT_EQ(4u, exits);
    }
    for (const auto &l : lines) {
        EXPECT_EQ(0u, l.find(with_prefix ? "QUEUE: pre:" : "QUEUE: ")) << l;
    }
    return fired;
}

// ---- The sweep ----------------------------------------------------------

struct SweepCase {
    const char *name;
    std::function<bool(long)> step;  // one call with allocation n failing
};

void PrintTo(const SweepCase &c, std::ostream *os) {
    *os << c.name;
}

const Transfer kMove{"MoveProperty", true, false, false};
const Transfer kMove2{"MoveProperty2", true, true, false};
const Transfer kCopy{"CopyProperty", false, false, false};
const Transfer kCopy2{"CopyProperty2", false, true, false};
const Transfer kCopyNested{"CopyProperty", false, false, true};
const Transfer kCopy2Nested{"CopyProperty2", false, true, true};

const SweepCase kCases[] = {
    {"GetDebugMask", GetDebugMaskStep},
    {"SetDebugMask", SetDebugMaskStep},
    {"PushLog2", [](long n) { return PushLogStep(n, true); }},
    {"PushLog", [](long n) { return PushLogStep(n, false); }},
    {"DebugInit", DebugInitStep},
    {"QueueInit", QueueInitStep},
    {"QueuePutEmpty", [](long n) { return QueuePutStep(n, 0); }},
    {"QueuePutBehindTwo", [](long n) { return QueuePutStep(n, 2); }},
    {"InsertMsgAtQueueTail", InsertAtTailStep},
    {"InsertEventNew", [](long n) { return InsertEventStep(n, false); }},
    {"InsertEventRepeat", [](long n) { return InsertEventStep(n, true); }},
    {"GetVILLoadList", LoadListStep},
    {"GetProperty", [](long n) { return GetPropertyStep(n, false); }},
    {"GetProperty2", [](long n) { return GetPropertyStep(n, true); }},
    {"PrintPropertySet2", [](long n) { return DumpStep(n, true); }},
    {"PrintPropertySet", [](long n) { return DumpStep(n, false); }},
    {"MoveProperty", [](long n) { return TransferStep(n, kMove); }},
    {"MoveProperty2", [](long n) { return TransferStep(n, kMove2); }},
    {"CopyProperty", [](long n) { return TransferStep(n, kCopy); }},
    {"CopyProperty2", [](long n) { return TransferStep(n, kCopy2); }},
    {"CopyPropertyNested", [](long n) { return TransferStep(n, kCopyNested); }},
    {"CopyProperty2Nested", [](long n) { return TransferStep(n, kCopy2Nested); }},
    {"CopyNexus", CopyNexusStep},
};

class AllocSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    FaultScope faults_;
};

TEST_P(AllocSweep, EveryAllocationFailsCleanly) {
    constexpr long kGiveUp = 100;  // far more allocations than any call makes
    long n = 1;
    for (; n <= kGiveUp; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const bool fired = GetParam().step(n);
        if (HasFailure() || !fired) break;
    }
    // Reported only: an operation that needs fewer allocations is no worse.
    const long sites = n - 1;
    RecordProperty("allocation_sites", static_cast<int>(sites));
    std::printf("%s: %ld allocation sites\n", GetParam().name, sites);
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocSweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qlx::test
