// The messages a worker's threads exchange through its main queues, and the
// book each producer keeps of what it has put and not yet seen taken. A
// take of a message that is not in its producer's book is a second take;
// a take from the head of a message that is not the oldest in its
// producer's book breaks FIFO order; a message left in a book after the
// final drain was lost.
#ifndef QLX_TESTS_SOAK_MESSAGE_POOL_H
#define QLX_TESTS_SOAK_MESSAGE_POOL_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qlx_queue.h"

namespace qlx::soak {

struct ProducerState;

struct Message {
    std::atomic<uint32_t> state{0};  // 0 free, 1 queued
    ProducerState *producer = nullptr;
    uint64_t number = 0;
};

struct ProducerState {
    uint32_t id = 0;
    uint32_t queue = 0;
    std::mutex lock;
    uint64_t next = 0;                     // only the producing thread reads and writes it
    std::map<uint64_t, Message *> queued;  // put and not yet taken, by number
};

// What a take found wrong, as a text; empty when the take was right.
using TakeProblem = std::string;

class Queues {
public:
    Queues() = default;
    ~Queues();
    Queues(const Queues &) = delete;
    Queues &operator=(const Queues &) = delete;

    // Makes the main queues; false when QueueInit fails.
    bool Init(uint32_t count);
    MsgQueue *queue(uint32_t i) const { return queues_[i]; }
    uint32_t count() const { return static_cast<uint32_t>(queues_.size()); }

    // A producer of its own for a thread or a short-lived producer thread:
    // a retired one of the queue whose messages have all been taken (its
    // numbers go on from where they were), or a new one.
    ProducerState *NewProducer(uint32_t queue);
    // A short-lived producer is done putting.
    void Retire(ProducerState *producer);

    // Puts the producer's next message: the library's result.
    int32_t Put(ProducerState &producer);
    // A message the producer has queued (the newest or a random older
    // one), to be taken by identity; null when it has none.
    Message *Queued(ProducerState &producer, uint64_t pick);
    // A random producer of the queue, or null.
    ProducerState *AnyProducer(uint32_t queue, uint64_t pick);
    // Books a message taken from the head (fifo) or by identity. A take by
    // identity holds the queue's identity lock from before QueueRemove
    // until it is booked, and a take from the head is booked under it, so
    // that an older message another thread has just taken is never seen
    // still booked.
    TakeProblem Taken(Message *message, bool from_head);
    std::mutex &identity_lock(uint32_t queue) { return *identity_locks_[queue]; }
    static bool IsSentinel(const void *message);
    static void *Sentinel();

    // After the final drain: the messages still in a book.
    uint64_t Unaccounted(std::string *example) const;
    uint64_t put() const { return put_.load(); }
    uint64_t taken() const { return taken_.load(); }
    // Destroys the main queues.
    void Destroy();

private:
    Message *Fresh();
    void Recycle(Message *message);

    std::vector<MsgQueue *> queues_;
    std::vector<std::unique_ptr<std::mutex>> identity_locks_;
    mutable std::mutex producers_lock_;
    std::deque<ProducerState> producers_;
    std::vector<ProducerState *> retired_;
    std::mutex pool_lock_;
    std::vector<Message *> pool_;
    std::vector<Message *> all_;
    std::atomic<uint64_t> put_{0};
    std::atomic<uint64_t> taken_{0};
};

}  // namespace qlx::soak

#endif
