// The queue and the event map under many threads: every message taken
// exactly once and in each producer's order, takes by identity and peek
// walks racing the takers, the log written from inside the queue's mutex,
// and concurrent first inserts, repeats and reads of the event map.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/log_fixture.h"
#include "common/queue_helpers.h"
#include "qlx_events.h"
#include "qlx_queue.h"

namespace {

using qlx::test::CaptureStdoutOf;

constexpr int kProducers = 4;
constexpr int kConsumers = 4;

// Messages are numbers: producer p's i-th message is p * kStride + i + 1.
constexpr uintptr_t kStride = 1u << 24;
// Tells a consumer to stop; never counted.
void *const kStop = reinterpret_cast<void *>(~uintptr_t{0});

void *Encode(int producer, int i) {
    return reinterpret_cast<void *>(producer * kStride + i + 1);
}
int ProducerOf(void *m) {
    return static_cast<int>((reinterpret_cast<uintptr_t>(m) - 1) / kStride);
}
int IndexOf(void *m) {
    return static_cast<int>((reinterpret_cast<uintptr_t>(m) - 1) % kStride);
}

// Runs producers and consumers (and `extra` threads, which get the queue
// and a stop flag) over one queue; checks that every message arrived
// exactly once, each consumer saw each producer's messages in order, and
// the queue ends empty.
template <typename Extra>
void RunExchange(int per_producer, int extra_threads, Extra extra) {
    MsgQueue *q = nullptr;
    ASSERT_EQ(QueueInit(&q), 0);
    std::vector<std::atomic<int>> seen(kProducers * per_producer);
    std::atomic<int> out_of_order{0}, failures{0};
    std::atomic<bool> stop{false};

    std::vector<std::thread> consumers, producers, extras;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            std::vector<int> last(kProducers, -1);
            for (;;) {
                void *m = nullptr;
                if (QueueGet(q, &m) != 0) {
                    failures.fetch_add(1);
                    return;
                }
                if (m == kStop) return;
                const int p = ProducerOf(m), i = IndexOf(m);
                if (i <= last[p]) out_of_order.fetch_add(1);
                last[p] = i;
                seen[p * per_producer + i].fetch_add(1);
            }
        });
    }
    for (int t = 0; t < extra_threads; ++t) extras.emplace_back([&] { extra(q, stop, seen, per_producer); });
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) {
                if (QueuePut(q, Encode(p, i)) != 0) failures.fetch_add(1);
            }
        });
    }
    for (auto &t : producers) t.join();
    stop = true;
    // One stop for every thread: each consumer takes one and leaves; the
    // extra threads only take by identity and never a stop, but one that
    // blocks on an empty queue is woken by the stops left over for them.
    for (int c = 0; c < kConsumers + extra_threads; ++c) ASSERT_EQ(QueuePut(q, kStop), 0);
    for (auto &t : consumers) t.join();
    for (auto &t : extras) t.join();
    EXPECT_EQ(QueueCount(q), static_cast<uint32_t>(extra_threads));
    QueueClear(q, 1);

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(out_of_order.load(), 0);
    int wrong = 0;
    for (auto &s : seen) wrong += s.load() != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(QueueCount(q), 0u);
    QueueDestroy(q);
}

void NoExtra(MsgQueue *, std::atomic<bool> &, std::vector<std::atomic<int>> &, int) {}

TEST(QueueConcurrency, EveryMessageTakenExactlyOnce) {
    RunExchange(20000, 0, NoExtra);
}

// More takers than messages: every put finds the queue empty and the takers
// asleep, and the take of that message empties it again, so each put's set
// of the event is followed by a reset while other takers still sleep. No
// taker may be lost: every message is taken once, and once all are put,
// stops release every taker.
TEST(QueueConcurrency, SleepingTakersOutnumberingTheMessagesAllWake) {
    constexpr int kTakers = 6;
    constexpr int kMessages = 3000;
    MsgQueue *q = nullptr;
    ASSERT_EQ(QueueInit(&q), 0);
    std::vector<std::atomic<int>> seen(kMessages);
    std::atomic<int> failures{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < kTakers; ++t) {
        takers.emplace_back([&] {
            for (;;) {
                void *m = nullptr;
                if (QueueGet(q, &m) != 0) {
                    failures.fetch_add(1);
                    return;
                }
                if (m == kStop) return;
                seen[IndexOf(m)].fetch_add(1);
            }
        });
    }
    std::thread producer([&] {
        for (int i = 0; i < kMessages; ++i) {
            if (QueuePut(q, Encode(0, i)) != 0) failures.fetch_add(1);
            // Mostly one message at a time, with pauses long enough for the
            // takers to fall asleep again.
            if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        for (int t = 0; t < kTakers; ++t) QueuePut(q, kStop);
    });
    producer.join();
    for (auto &t : takers) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(QueueCount(q), 0u);
    CaptureStdoutOf([&] { QueueDestroy(q); });
}

// Peeks at the queue, walks up to `skip` messages further and takes the
// one it reached by identity, racing the consumers for it; whoever wins
// counts it.
void TakeByIdentity(MsgQueue *q, std::atomic<bool> &stop, std::vector<std::atomic<int>> &seen, int per,
                    int skip) {
    while (!stop) {
        void *m = nullptr;
        if (QueueViewElement(q, &m) != 0 || m == nullptr || m == kStop) {
            std::this_thread::yield();
            continue;
        }
        for (int k = 0; k < skip; ++k) {
            void *next = m;
            if (QueueViewElement(q, &next) != 0 || next == nullptr || next == kStop) break;
            m = next;
        }
        void *word = m;
        if (QueueRemove(q, &word) != 0) return;
        if (word != nullptr) {
            EXPECT_EQ(word, m);
            seen[ProducerOf(word) * per + IndexOf(word)].fetch_add(1);
        }
    }
}

// Takes from the middle of the queue as well as from its head.
TEST(QueueConcurrency, TakesByIdentityAndPeeksRaceTheTakers) {
    RunExchange(5000, 2,
                [](MsgQueue *q, std::atomic<bool> &stop, std::vector<std::atomic<int>> &seen, int per) {
                    TakeByIdentity(q, stop, seen, per, 3);
                });
}

// QueueRemove writes its lines while holding the queue's mutex; the log
// takes its own mutex inside. With the log on, every path runs that nesting.
TEST(QueueConcurrency, WithTheLogOn) {
    qlx::test::LogCapture log;
    RunExchange(500, 1,
                [](MsgQueue *q, std::atomic<bool> &stop, std::vector<std::atomic<int>> &seen, int per) {
                    TakeByIdentity(q, stop, seen, per, 0);
                });
    size_t puts = 0;
    for (const auto &line : log.Messages()) puts += line.rfind("QUEUE: QueuePut:", 0) == 0;
    EXPECT_EQ(puts, static_cast<size_t>(kProducers * 500 + kConsumers + 1));
}

// Threads insert the same events at once, the first inserts of the process
// among them: one mutex is made, every (key, nexus) is stored once and its
// counter ends at the number of inserts; then concurrent reads hand every
// entry out exactly once.
TEST(EventMapConcurrency, InsertsAndReadsAgree) {
    qlx::test::DrainEventMap();
    qlx::test::ResetEventMutex();
    constexpr int kThreads = 8, kKeys = 50, kNexus = 4, kRounds = 5;
    std::atomic<int> stored{0}, counted{0}, other{0};
    const std::string out = CaptureStdoutOf([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int r = 0; r < kRounds; ++r) {
                    for (int k = 0; k < kKeys; ++k) {
                        for (int n = 0; n < kNexus; ++n) {
                            const std::string nexus = "disk" + std::to_string(n);
                            const int32_t rc = InsertEventinQueue(k, nexus.c_str(), "4", "d", k);
                            (rc == 0 ? stored : rc == 1 ? counted : other).fetch_add(1);
                        }
                    }
                    getNumberofEvents();  // unlocked, racing the inserts
                }
            });
        }
        for (auto &t : threads) t.join();
    });
    size_t created = 0;
    for (size_t pos = out.find("QEventMutex is created"); pos != std::string::npos;
         pos = out.find("QEventMutex is created", pos + 1)) {
        ++created;
    }
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(stored.load(), kKeys * kNexus);
    EXPECT_EQ(counted.load(), kKeys * kNexus * (kThreads * kRounds - 1));
    ASSERT_EQ(events.size(), static_cast<size_t>(kKeys * kNexus));

    const auto n = static_cast<uint32_t>(events.size());
    std::vector<std::atomic<int>> handed(kKeys);
    std::atomic<int> bad{0};
    CaptureStdoutOf([&] {
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&, t] {
                // Indexes n - t, n - t - 8, ... down to 1 (below 1 it wraps past n).
                for (uint32_t index = n - t; index >= 1 && index <= n; index -= kThreads) {
                    int32_t key = -1, trap = -1;
                    uint32_t counter = 0;
                    char desc[1024];
                    if (readQEventMaps(&key, &counter, desc, &trap, index) != 0 ||
                        counter != static_cast<uint32_t>(kThreads * kRounds) || key < 0 || key >= kKeys) {
                        bad.fetch_add(1);
                        continue;
                    }
                    handed[key].fetch_add(1);
                }
            });
        }
        for (auto &t : readers) t.join();
    });
    EXPECT_EQ(bad.load(), 0);
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(handed[k].load(), kNexus) << k;
    for (const auto &e : events) EXPECT_EQ(e.second, nullptr);  // every record released
    EXPECT_EQ(freeEventMaps(), 0);
    EXPECT_EQ(eventsaggregate, 0u);
}

}  // namespace
