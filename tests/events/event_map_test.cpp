// The event aggregation map: counting repeats per key and nexus, the index
// rule of the read, released records, QEventMutex's life, every standard-
// output line, and the failure paths (no memory, refused locks).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/fault_injection.h"
#include "common/queue_helpers.h"
#include "qlx_events.h"
#include "varnex.h"

// Operator new of this executable, so that one test can make the map's next
// node allocation throw and others can count the map's node allocations and
// releases (while g_counting is set). Everything else passes through to
// malloc.
namespace {
std::atomic<bool> g_fail_next_new{false};
std::atomic<bool> g_counting{false};
std::atomic<long> g_news{0};
std::atomic<long> g_deletes{0};
}  // namespace

void *operator new(std::size_t size) {
    if (g_fail_next_new.exchange(false)) throw std::bad_alloc();
    if (g_counting) ++g_news;
    if (void *p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with a
// new-expression and warn about a mismatch.
__attribute__((noinline)) void operator delete(void *p) noexcept {
    if (p != nullptr && g_counting) ++g_deletes;
    std::free(p);
}
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept {
    if (p != nullptr && g_counting) ++g_deletes;
    std::free(p);
}

namespace {

using qlx::test::ArmFault;
using qlx::test::CaptureStdoutOf;
using qlx::test::FaultScope;
using qlx::test::Site;

struct Printed {
    int32_t rc;
    std::string out;
};

Printed Insert(int32_t key, const char *nexus, const char *severity = "2", const char *desc = "d",
               int32_t trap = 0) {
    Printed p{};
    p.out = CaptureStdoutOf([&] { p.rc = InsertEventinQueue(key, nexus, severity, desc, trap); });
    return p;
}

// What a read handed out; the outputs start as sentinels, so an untouched
// output is recognisable.
struct ReadResult {
    int32_t rc;
    std::string out;
    int32_t key = -77;
    uint32_t counter = 777;
    int32_t trap = -7;
    std::string desc = "untouched";
};

ReadResult Read(uint32_t index) {
    ReadResult r{};
    char desc[1024];
    std::strcpy(desc, "untouched");
    r.out = CaptureStdoutOf([&] { r.rc = readQEventMaps(&r.key, &r.counter, desc, &r.trap, index); });
    r.desc = desc;
    return r;
}

bool Untouched(const ReadResult &r) {
    return r.key == -77 && r.counter == 777 && r.trap == -7 && r.desc == "untouched";
}

std::string EntryLine(int32_t key, const char *nexus, const char *severity, const char *desc, int32_t trap) {
    return "InsertEventinQueue - entry: " + std::to_string(key) + "\tnexus:" + nexus +
           "\tseverity:" + severity + "\tdesc:" + desc + "\ttrapID:" + std::to_string(trap) + "\n";
}

std::string ExitLine(int32_t rc) {
    return "InsertEventinQueue - exiting with ret:" + std::to_string(rc) + "\n";
}

// The keys of the map in order, with a 0 for each released record.
std::vector<int32_t> Keys() {
    std::vector<int32_t> out;
    for (const auto &e : events) out.push_back(e.second != nullptr ? e.first : 0);
    return out;
}

class EventMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        qlx::test::DrainEventMap();
        qlx::test::ResetEventMutex();
    }
    void TearDown() override {
        qlx::test::DrainEventMap();
        EXPECT_EQ(eventsaggregate, 0u);  // the library never touches it
    }

    // Keys 1, 2 and 3, each seen twice so that a read hands it out.
    void InsertThreeRepeated() {
        for (int32_t k : {1, 2, 3}) {
            const std::string desc = "k" + std::to_string(k);
            ASSERT_EQ(Insert(k, "n", "2", desc.c_str(), k * 10).rc, 0);
            ASSERT_EQ(Insert(k, "n").rc, 1);
        }
    }
};

TEST_F(EventMapTest, FirstInsertCreatesTheMutex) {
    Printed p = Insert(7, "x1", "4", "disk", 11);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out, EntryLine(7, "x1", "4", "disk", 11) + "QEventMutex is created\n" + ExitLine(0));
    EXPECT_NE(QEventMutex, 0u);
    int32_t n = 0;
    EXPECT_EQ(CaptureStdoutOf([&] { n = getNumberofEvents(); }), "getNumberofEvents: sizeof the map is 1\n");
    EXPECT_EQ(n, 1);
    // Later inserts find the mutex made.
    EXPECT_EQ(Insert(8, "x1").out, EntryLine(8, "x1", "2", "d", 0) + ExitLine(0));
}

TEST_F(EventMapTest, RepeatsAreCountedPerKeyAndNexus) {
    ASSERT_EQ(Insert(7, "x1", "4", "first", 11).rc, 0);
    Printed repeat = Insert(7, "x1", "1", "second", 12);
    EXPECT_EQ(repeat.rc, 1);
    EXPECT_EQ(repeat.out, EntryLine(7, "x1", "1", "second", 12) + ExitLine(1));
    ASSERT_EQ(events.size(), 1u);
    const Event *e = events.begin()->second;
    EXPECT_EQ(e->counter, 2u);
    EXPECT_STREQ(e->desc, "first");
    EXPECT_EQ(e->trapID, 11);
    EXPECT_EQ(e->severity, 4);

    EXPECT_EQ(Insert(7, "x2").rc, 0);  // same key, other nexus: behind the first
    EXPECT_EQ(Insert(7, "X1").rc, 0);  // case-sensitive
    EXPECT_EQ(Insert(6, "x1").rc, 0);  // other key, same nexus
    std::vector<std::string> order;
    for (const auto &entry : events) order.push_back(std::to_string(entry.first) + entry.second->nexus);
    EXPECT_EQ(order, (std::vector<std::string>{"6x1", "7x1", "7x2", "7X1"}));
    EXPECT_EQ(events.find(7)->second->counter, 2u);
}

TEST_F(EventMapTest, SeverityIsFourOnlyForTheTextFour) {
    struct Case {
        const char *text;
        int32_t severity;
    };
    const Case cases[] = {{"4", 4}, {"40", 0}, {"4 ", 0}, {" 4", 0}, {"", 0}, {"3", 0}};
    int32_t key = 100;
    for (const Case &c : cases) {
        ASSERT_EQ(Insert(++key, "n", c.text).rc, 0);
        EXPECT_EQ(events.find(key)->second->severity, c.severity) << '"' << c.text << '"';
    }
}

TEST_F(EventMapTest, IndexSelectsFromTheEnd) {
    struct Case {
        uint32_t index;
        int32_t rc, key;
    };
    const Case cases[] = {{1, 0, 3}, {2, 0, 2}, {3, 0, 1}, {0, 0, 1}, {4, -1, 0}, {100, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        qlx::test::DrainEventMap();
        InsertThreeRepeated();
        ReadResult r = Read(c.index);
        EXPECT_EQ(r.rc, c.rc);
        std::string expect = "readQEventMaps: sizeof the map is 3\n";
        if (c.rc == 0) {
            EXPECT_EQ(r.key, c.key);
            EXPECT_EQ(r.counter, 2u);
            EXPECT_EQ(r.trap, c.key * 10);
            EXPECT_EQ(r.desc, "k" + std::to_string(c.key));
            expect +=
                "readQEventMaps:itr is " + std::to_string(3 - static_cast<int>(c.index)) + "\n" +
                "readQEventMaps:pos->second->counter: 2\nreadQEventMaps:pos->first:" + std::to_string(c.key) +
                "\nreadQEventMaps:pos->second->desc:k" + std::to_string(c.key) +
                " strlen is 2\nreadQEventMaps:pos->second->trapID:" + std::to_string(c.key * 10);
        } else {
            EXPECT_TRUE(Untouched(r));
            // The mutex was released: this thread can take it again.
            EXPECT_EQ(Insert(1, "n").rc, 1);
        }
        EXPECT_EQ(r.out, expect);
    }
}

TEST_F(EventMapTest, BothReadOrdersVisitEveryEntryOnce) {
    struct Case {
        std::vector<uint32_t> indexes;
        std::vector<int32_t> keys;
    };
    const Case cases[] = {{{3, 2, 1}, {1, 2, 3}}, {{0, 1, 2}, {1, 3, 2}}};
    for (const Case &c : cases) {
        qlx::test::DrainEventMap();
        InsertThreeRepeated();
        std::vector<int32_t> seen;
        for (uint32_t i : c.indexes) seen.push_back(Read(i).key);
        EXPECT_EQ(seen, c.keys);
        EXPECT_EQ(Keys(), (std::vector<int32_t>{0, 0, 0}));  // all released, all still counted
        EXPECT_EQ(getNumberofEvents(), 3);
        EXPECT_EQ(freeEventMaps(), 0);
        EXPECT_EQ(getNumberofEvents(), 0);
    }
}

TEST_F(EventMapTest, SingleOccurrenceIsReleasedWithoutOutputs) {
    ASSERT_EQ(Insert(5, "once", "2", "only", 3).rc, 0);
    ReadResult r = Read(1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(Untouched(r));
    EXPECT_EQ(Keys(), std::vector<int32_t>{0});
}

TEST_F(EventMapTest, RepeatedEventIsHandedOut) {
    ASSERT_EQ(Insert(9, "nx", "4", "disk failed", 77).rc, 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Insert(9, "nx", "1", "later", 1).rc, 1);
    ReadResult r = Read(1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.key, 9);
    EXPECT_EQ(r.counter, 5u);
    EXPECT_EQ(r.trap, 77);
    EXPECT_EQ(r.desc, "disk failed");
    EXPECT_EQ(r.out,
              "readQEventMaps: sizeof the map is 1\nreadQEventMaps:itr is 0\n"
              "readQEventMaps:pos->second->counter: 5\nreadQEventMaps:pos->first:9\n"
              "readQEventMaps:pos->second->desc:disk failed strlen is 11\n"
              "readQEventMaps:pos->second->trapID:77");
}

// A null output is skipped; the event is handed out to the others and its
// record is released all the same.
TEST_F(EventMapTest, RepeatedEventSkipsNullOutputs) {
    ASSERT_EQ(Insert(9, "nx", "4", "disk failed", 77).rc, 0);
    ASSERT_EQ(Insert(9, "nx").rc, 1);
    int32_t rc = -1;
    const std::string out =
        CaptureStdoutOf([&] { rc = readQEventMaps(nullptr, nullptr, nullptr, nullptr, 1); });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("readQEventMaps:pos->second->counter: 2\n"), std::string::npos) << out;
    EXPECT_EQ(Keys(), std::vector<int32_t>{0});
}

TEST_F(EventMapTest, EmptyMapHasNoIndex) {
    for (uint32_t index : {0u, 1u, 5u}) {
        ReadResult r = Read(index);
        EXPECT_EQ(r.rc, -1) << index;
        EXPECT_TRUE(Untouched(r));
    }
    EXPECT_EQ(getNumberofEvents(), 0);
}

TEST_F(EventMapTest, ReleasedRecordIsNeverTouchedAgain) {
    ASSERT_EQ(Insert(4, "n", "2", "a", 1).rc, 0);
    ASSERT_EQ(Insert(4, "n").rc, 1);
    ASSERT_EQ(Read(1).counter, 2u);
    ReadResult again = Read(1);
    EXPECT_EQ(again.rc, 0);
    EXPECT_TRUE(Untouched(again));
    EXPECT_EQ(again.out, "readQEventMaps: sizeof the map is 1\nreadQEventMaps:itr is 0\n");
    // The same event again is a new entry behind the released one.
    EXPECT_EQ(Insert(4, "n").rc, 0);
    EXPECT_EQ(Insert(4, "n").rc, 1);
    EXPECT_EQ(Keys(), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(events.rbegin()->second->counter, 2u);
}

TEST_F(EventMapTest, LongTextsAreCutButWholeNexusTellsEventsApart) {
    const std::string n63(63, 'n');
    struct Case {
        std::string nexus;
        int32_t rc;  // of its insert, in this order
    };
    const Case cases[] = {
        {std::string(100, 'n'), 0},   // A: longer than the field
        {std::string(100, 'n'), 1},   // A again: counted
        {n63 + "different tail", 0},  // B: A's first 63 characters, another event
        {n63, 0},                     // C: fits exactly, differs from A and B
        {n63 + "n", 0},               // D: one character over
        {n63 + "different tail", 1},  // B again
        {n63 + "n", 1},               // D again
        {n63, 1},                     // C again
    };
    const std::string desc(2000, 'd');
    int32_t trap = 0;
    for (const Case &c : cases) {
        ++trap;
        const std::string d = std::to_string(trap) + desc;
        EXPECT_EQ(Insert(1, c.nexus.c_str(), "2", d.c_str(), trap).rc, c.rc) << c.nexus;
    }
    // Each entry keeps the first occurrence's description and trap number,
    // and shows the stored 63-character form of its nexus.
    struct Stored {
        int32_t trap;
        uint32_t counter;
    };
    const Stored stored[] = {{1, 2}, {3, 2}, {4, 2}, {5, 2}};
    ASSERT_EQ(events.size(), std::size(stored));
    auto it = events.begin();
    for (const Stored &s : stored) {
        const Event *e = (it++)->second;
        EXPECT_EQ(std::string(e->nexus), n63);
        EXPECT_EQ(e->trapID, s.trap);
        EXPECT_EQ(e->counter, s.counter);
        EXPECT_EQ(std::string(e->desc), (std::to_string(s.trap) + desc).substr(0, 1023));
    }
    ReadResult r = Read(4);  // position 0: A
    EXPECT_EQ(r.desc, ("1" + desc).substr(0, 1023));
    // A's record is released; A again is a new entry, B is still counted.
    EXPECT_EQ(Insert(1, std::string(100, 'n').c_str()).rc, 0);
    EXPECT_EQ(Insert(1, (n63 + "different tail").c_str()).rc, 1);
}

// A record with a long nexus that a C++ caller releases and erases itself
// leaves the library's whole text of it behind; a new record at the same
// address takes the place of that text, so that the new event is told
// apart by its own text, not by the old one.
TEST_F(EventMapTest, ALongNexusOfARecordReleasedBehindTheLibrarysBackIsReplaced) {
    const std::string old_nexus(100, 'o');
    const std::string new_nexus = std::string(63, 'o') + std::string(37, 'n');
    ASSERT_EQ(Insert(1, old_nexus.c_str()).rc, 0);
    ASSERT_EQ(Insert(2, std::string(100, 'k').c_str()).rc, 0);
    ASSERT_EQ(Read(1).rc, 0);  // key 2's record released, its text's entry kept
    Event *old_record = events.begin()->second;
    events.erase(events.begin());
    SMFreeMem(old_record);
    ASSERT_EQ(Insert(3, new_nexus.c_str()).rc, 0);
    EXPECT_EQ(Insert(3, new_nexus.c_str()).rc, 1);
    EXPECT_EQ(Insert(3, old_nexus.c_str()).rc, 0);
}

// A C++ caller may change `events` itself; the count and the read must then
// both see the map as it is.
TEST_F(EventMapTest, CountAndReadAgreeAfterTheCallerChangesTheMap) {
    ASSERT_EQ(Insert(1, "n").rc, 0);
    auto *own = static_cast<Event *>(SMAllocMem(sizeof(Event)));
    ASSERT_NE(own, nullptr);
    std::memset(own, 0, sizeof(Event));
    std::strcpy(own->nexus, "caller");
    std::strcpy(own->desc, "added by the caller");
    own->counter = 3;
    own->trapID = 9;
    events.emplace(5, own);
    int32_t n = 0;
    EXPECT_EQ(CaptureStdoutOf([&] { n = getNumberofEvents(); }), "getNumberofEvents: sizeof the map is 2\n");
    EXPECT_EQ(n, 2);
    ReadResult r = Read(1);  // the last entry: the caller's
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "readQEventMaps: sizeof the map is 2\n");
    EXPECT_EQ(r.key, 5);
    EXPECT_EQ(r.counter, 3u);
    EXPECT_EQ(r.desc, "added by the caller");
    events.erase(5);
    EXPECT_EQ(getNumberofEvents(), 1);
    EXPECT_EQ(Read(2).rc, -1);
    EXPECT_EQ(Read(1).rc, 0);
}

// Reads remember where they stood; whatever happens between two reads, each
// must still release exactly the entry its index names. The reads follow
// both drain orders and jump at random, mixed with inserts before, at and
// behind the last read entry and with entries a C++ caller adds and removes.
TEST_F(EventMapTest, ReadsSelectTheNamedEntryAcrossChanges) {
    std::mt19937 rng(20261231);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto snapshot = [] {
        std::vector<const Event *> v;
        for (const auto &e : events) v.push_back(e.second);
        return v;
    };
    CaptureStdoutOf([&] {
        for (int k = 0; k < 100; ++k) InsertEventinQueue(static_cast<int32_t>(below(50)), "n0", "2", "d", 0);
    });
    uint32_t next_index = 0;
    bool ascending = true;  // indexes 0, 1, 2, ... else n, n - 1, ...
    int reads = 0, mismatches = 0;
    // A caller's changes between two reads either all add or all remove
    // entries (a change that keeps the count and the last read key's entries
    // is the kind a read cannot see), or replace every entry of the last
    // read key by as many of a new key.
    int caller_direction = 0;
    int32_t last_key = -1;
    auto own_record = [] {
        auto *own = static_cast<Event *>(SMAllocMem(sizeof(Event)));
        if (own != nullptr) {
            std::memset(own, 0, sizeof(Event));
            own->counter = 2;
        }
        return own;
    };
    for (int step = 0; step < 3000; ++step) {
        const size_t op = below(12);
        if (op == 0) {  // the library stores a new event
            const std::string nexus = "n" + std::to_string(step);
            CaptureStdoutOf(
                [&] { InsertEventinQueue(static_cast<int32_t>(below(50)), nexus.c_str(), "2", "d", 0); });
        } else if (op == 1 && caller_direction >= 0) {  // a caller adds an entry of its own
            Event *own = own_record();
            ASSERT_NE(own, nullptr);
            events.emplace(static_cast<int32_t>(below(50)), own);
            caller_direction = 1;
        } else if (op == 2 && caller_direction <= 0 && !events.empty()) {  // a caller removes one
            auto it = std::next(events.begin(), static_cast<std::ptrdiff_t>(below(events.size())));
            SMFreeMem(it->second);
            events.erase(it);
            caller_direction = -1;
        } else if (op == 11 && caller_direction == 0 && events.count(last_key) != 0) {
            auto range = events.equal_range(last_key);
            size_t replaced = 0;
            for (auto it = range.first; it != range.second; ++it, ++replaced) SMFreeMem(it->second);
            events.erase(range.first, range.second);
            const int32_t fresh = 100 + step;  // a key not in the map yet
            for (; replaced > 0; --replaced) events.emplace(fresh, own_record());
            caller_direction = 2;
        } else {
            const auto n = static_cast<uint32_t>(events.size());
            if (n == 0) continue;
            uint32_t index = 0;
            if (op == 3) {
                index = static_cast<uint32_t>(below(n + 1));
            } else {
                if (op == 4) ascending = !ascending;
                if (ascending) {
                    index = next_index < n ? next_index : 0;
                    next_index = index + 1;
                } else {
                    index = next_index >= 1 && next_index <= n ? next_index : n;
                    next_index = index - 1;
                }
            }
            const size_t position = index == 0 ? 0 : n - index;
            last_key = std::next(events.begin(), static_cast<std::ptrdiff_t>(position))->first;
            caller_direction = 0;
            std::vector<const Event *> expect = snapshot();
            expect[position] = nullptr;
            ASSERT_EQ(Read(index).rc, 0);
            ++reads;
            if (snapshot() != expect) ++mismatches;
        }
    }
    EXPECT_GT(reads, 1500);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(EventMapTest, NullTextsAreTakenAsEmpty) {
    EXPECT_EQ(Insert(1, nullptr, nullptr, nullptr).out,
              EntryLine(1, "", "", "", 0) + "QEventMutex is created\n" + ExitLine(0));
    EXPECT_EQ(Insert(1, "").rc, 1);
}

TEST_F(EventMapTest, MutexIsCreatedAgainAfterQueueDestroy) {
    ASSERT_EQ(Insert(1, "a").rc, 0);
    MsgQueue *q = nullptr;
    ASSERT_EQ(QueueInit(&q), 0);
    EXPECT_EQ(CaptureStdoutOf([&] { QueueDestroy(q); }), "QEventMutex is destroyed...\n");
    EXPECT_EQ(QEventMutex, 0u);
    Printed p = Insert(1, "a");
    EXPECT_EQ(p.out, EntryLine(1, "a", "2", "d", 0) + "QEventMutex is created\n" + ExitLine(1));
    EXPECT_EQ(p.rc, 1);
}

TEST_F(EventMapTest, ReadWithoutMutexTakesNoLock) {
    FaultScope faults;
    ReadResult empty = Read(0);  // before the first insert
    EXPECT_EQ(empty.rc, -1);
    EXPECT_EQ(empty.out, "readQEventMaps: sizeof the map is 0\n");
    // Entries left from before a QueueDestroy are still read.
    ASSERT_EQ(Insert(3, "n").rc, 0);
    ASSERT_EQ(Insert(3, "n").rc, 1);
    qlx::test::ResetEventMutex();
    const long locks = qlx::test::Calls(Site::MutexLock);
    ReadResult r = Read(1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.key, 3);
    EXPECT_EQ(r.counter, 2u);
    EXPECT_EQ(qlx::test::Calls(Site::MutexLock), locks);
    EXPECT_EQ(QEventMutex, 0u);  // a read never makes the mutex
}

TEST_F(EventMapTest, RefusedLock) {
    ASSERT_EQ(Insert(1, "n").rc, 0);
    ASSERT_EQ(Insert(1, "n").rc, 1);
    FaultScope faults;
    ArmFault(Site::MutexLock, 1, SM_STATUS_TIMEOUT);
    Printed p = Insert(2, "n");
    EXPECT_EQ(p.rc, SM_STATUS_TIMEOUT);
    EXPECT_EQ(p.out, EntryLine(2, "n", "2", "d", 0) + "InsertEventinQueue() - SMMutexLock() failed\n" +
                         ExitLine(SM_STATUS_TIMEOUT));
    EXPECT_EQ(Keys(), std::vector<int32_t>{1});

    ArmFault(Site::MutexLock, 1, SM_STATUS_TIMEOUT);
    ReadResult r = Read(1);
    EXPECT_EQ(r.rc, SM_STATUS_TIMEOUT);  // not 0: a failure must not look like a read
    EXPECT_EQ(r.out, "readQEventMaps - SMMutexLock(QEventMutex) failed\n");
    EXPECT_TRUE(Untouched(r));
    EXPECT_EQ(events.begin()->second->counter, 2u);
}

TEST_F(EventMapTest, RefusedUnlockIsPrintedAndKeepsTheResult) {
    ASSERT_EQ(Insert(1, "n").rc, 0);
    FaultScope faults;
    ArmFault(Site::MutexUnlock, 1, SM_STATUS_NOT_OWNER);
    Printed p = Insert(1, "n");
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.out,
              EntryLine(1, "n", "2", "d", 0) + "InsertEventinQueue - SMMutexUnLock() failed\n" + ExitLine(1));
    ASSERT_EQ(SMMutexUnLock(QEventMutex), 0);  // the mutex really is still held

    ArmFault(Site::MutexUnlock, 1, SM_STATUS_NOT_OWNER);
    ReadResult r = Read(1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.counter, 2u);
    EXPECT_NE(r.out.find("readQEventMaps:pos->second->trapID:0readQEventMaps:SMMutexUnLock() failed\n"),
              std::string::npos);
    ASSERT_EQ(SMMutexUnLock(QEventMutex), 0);
}

TEST_F(EventMapTest, MutexNotCreated) {
    FaultScope faults;
    ArmFault(Site::MutexCreate, 1);
    Printed p = Insert(1, "n");
    EXPECT_EQ(p.rc, SM_STATUS_BAD_HANDLE);  // its lock is asked of the handle 0
    EXPECT_EQ(p.out, EntryLine(1, "n", "2", "d", 0) + "QEventMutex not created\n" +
                         "InsertEventinQueue() - SMMutexLock() failed\n" + ExitLine(SM_STATUS_BAD_HANDLE));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Insert(1, "n").out, EntryLine(1, "n", "2", "d", 0) + "QEventMutex is created\n" + ExitLine(0));
}

TEST_F(EventMapTest, NoMemoryForTheRecord) {
    ASSERT_EQ(Insert(1, "n").rc, 0);
    FaultScope faults;
    ArmFault(Site::Alloc, 1);
    Printed p = Insert(2, "n");
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, EntryLine(2, "n", "2", "d", 0) + ExitLine(-1));
    EXPECT_EQ(Keys(), std::vector<int32_t>{1});
}

// The map's node is refused once the nodes kept from freed entries (of
// earlier tests in this process) are used up: new keys go in until one
// needs an allocation of its own.
TEST_F(EventMapTest, NoMemoryForTheEntry) {
    ASSERT_EQ(Insert(1, "n").rc, 0);
    std::vector<int32_t> keys{1};
    constexpr int32_t kMaxKept = 100000;  // far more than this file's tests ever hold
    Printed p{};
    int32_t key = 2;
    for (; key < kMaxKept; ++key) {
        bool refused = false;
        p.out = CaptureStdoutOf([&] {
            g_fail_next_new = true;
            p.rc = InsertEventinQueue(key, "n", "2", "d", 0);
            refused = !g_fail_next_new.exchange(false);  // the map's node was the one refused
        });
        if (refused) break;
        ASSERT_EQ(p.rc, 0) << "a kept node served key " << key;
        keys.push_back(key);
    }
    ASSERT_LT(key, kMaxKept);
    EXPECT_EQ(p.rc, -1);  // the record was released (ASan would see the leak)
    EXPECT_EQ(p.out, EntryLine(key, "n", "2", "d", 0) + ExitLine(-1));
    EXPECT_EQ(Keys(), keys);
    EXPECT_EQ(getNumberofEvents(), static_cast<int32_t>(keys.size()));
    EXPECT_EQ(Insert(key, "n").rc, 0);  // and the mutex was released
}

// Counts the node allocations and releases of `fn` (output discarded).
template <typename Fn>
std::pair<long, long> NodeTraffic(Fn &&fn) {
    long news = 0, deletes = 0;
    CaptureStdoutOf([&] {
        g_news = 0;
        g_deletes = 0;
        g_counting = true;
        fn();
        g_counting = false;
        news = g_news;
        deletes = g_deletes;
    });
    return {news, deletes};
}

// freeEventMaps hands no node back to the heap at once (the next insert
// paid for all of them): new entries reuse the dropped entries' nodes. The
// nodes kept never exceed the largest map: when a C++ caller fills the map
// with entries of its own round after round, the nodes beyond go back.
// So do the entries that keep a long nexus text whole, whether the
// records were released by reads or behind the library's back.
TEST_F(EventMapTest, FreedEntriesNodesServeTheNextEntries) {
    constexpr int32_t kEntries = 2000;
    const std::string long_nexus(100, 'x');
    struct Drop {
        const char *name;
        void (*drop)();
    };
    const Drop drops[] = {
        {"drained by reads", qlx::test::DrainEventMap},
        {"records released by the caller, entries dropped unread",
         [] {
             for (auto &entry : events) {
                 SMFreeMem(entry.second);
                 entry.second = nullptr;
             }
             freeEventMaps();
         }},
    };
    for (const char *nexus : {"n", long_nexus.c_str()}) {
        for (const Drop &d : drops) {
            SCOPED_TRACE(std::string("nexus of ") + std::to_string(std::strlen(nexus)) + " bytes, " + d.name);
            auto insert_new = [nexus](int32_t from) {
                for (int32_t k = from; k < from + kEntries; ++k) InsertEventinQueue(k, nexus, "2", "d", 0);
            };
            NodeTraffic([&] { insert_new(0); });
            d.drop();
            EXPECT_EQ(NodeTraffic([&] { insert_new(kEntries); }), std::make_pair(0L, 0L))
                << "the entries of a freed map of " << kEntries << " were served by new nodes";
            EXPECT_EQ(getNumberofEvents(), kEntries);
            // Still told apart by their whole texts.
            EXPECT_EQ(Insert(kEntries, nexus).rc, 1);
            EXPECT_EQ(Insert(kEntries, (std::string(nexus) + "!").c_str()).rc, 0);
            d.drop();
        }
    }

    // The caller's own entries: records of its own, nodes of the C++ heap.
    auto *own = static_cast<Event *>(SMAllocMem(sizeof(Event)));
    ASSERT_NE(own, nullptr);
    std::memset(own, 0, sizeof(Event));
    std::vector<long> freed;
    for (int round = 0; round < 50; ++round) {
        for (int32_t k = 0; k < kEntries; ++k) events.emplace_hint(events.end(), k, k == 0 ? own : nullptr);
        freed.push_back(NodeTraffic([] { freeEventMaps(); }).second);
    }
    SMFreeMem(own);
    // Once the kept nodes reached the largest map (at once in a process of
    // its own), every later round gives back exactly the nodes it added.
    auto full = std::find(freed.begin(), freed.end(), kEntries);
    ASSERT_NE(full, freed.end()) << "50 rounds of " << kEntries << " caller entries were all kept";
    for (auto it = full; it != freed.end(); ++it) EXPECT_EQ(*it, kEntries) << "round " << it - freed.begin();
}

}  // namespace
