/*
 * Sends reusable messages through the library's queues and keeps a book per producer of those
 * still outstanding. Put draws a message from the pool, books it and queues it; whoever takes it
 * out passes it to Taken, which checks and clears the entry and returns the message to the pool.
 * Producers sit in a deque, so pointers to them stay valid as others are added.
 */
#include "soak/message_pool.h"

#include <cstdio>

namespace qlx::soak {
namespace {

// Wakes takers that block on an empty queue at the end; never booked.
Message g_sentinel;

}  // namespace

Queues::~Queues() {
    Destroy();
    // all_ lists each message ever allocated, in the pool or not, so this frees each once, after
    // the queues that may still point at them.
    for (Message *m : all_) delete m;
}

bool Queues::Init(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        MsgQueue *q = nullptr;
        if (QueueInit(&q) != 0 || q == nullptr) return false;
        queues_.push_back(q);
        identity_locks_.push_back(std::make_unique<std::mutex>());
    }
    return true;
}

void Queues::Destroy() {
    for (MsgQueue *q : queues_) QueueDestroy(q);
    // Clearing the list makes a second call, such as the destructor's after an explicit Destroy,
    // do nothing.
    queues_.clear();
}

ProducerState *Queues::NewProducer(uint32_t queue) {
    std::lock_guard<std::mutex> guard(producers_lock_);
    for (size_t i = 0; i < retired_.size(); ++i) {
        ProducerState *p = retired_[i];
        if (p->queue != queue) continue;
        std::lock_guard<std::mutex> book(p->lock);
        // A retired producer with messages outstanding stays in the list for a later call. The
        // lock order here is producers_lock_, then the producer's own lock.
        if (!p->queued.empty()) continue;
        retired_[i] = retired_.back();
        retired_.pop_back();
        return p;
    }
    producers_.emplace_back();
    ProducerState &p = producers_.back();
    p.id = static_cast<uint32_t>(producers_.size() - 1);
    p.queue = queue;
    return &p;
}

void Queues::Retire(ProducerState *producer) {
    std::lock_guard<std::mutex> guard(producers_lock_);
    retired_.push_back(producer);
}

ProducerState *Queues::AnyProducer(uint32_t queue, uint64_t pick) {
    std::lock_guard<std::mutex> guard(producers_lock_);
    if (producers_.empty()) return nullptr;
    // A few tries at a producer of this queue; most belong to long-lived
    // threads at the front.
    for (int i = 0; i < 4; ++i) {
        // With 10 producers and pick 3, the tries look at 3, 0, 7 and 4. Null can therefore come
        // back although the queue has a producer.
        ProducerState &p = producers_[(pick + static_cast<uint64_t>(i) * 7) % producers_.size()];
        if (p.queue == queue) return &p;
    }
    return nullptr;
}

Message *Queues::Fresh() {
    std::lock_guard<std::mutex> guard(pool_lock_);
    if (pool_.empty()) {
        all_.push_back(new Message);
        return all_.back();
    }
    Message *m = pool_.back();
    pool_.pop_back();
    return m;
}

void Queues::Recycle(Message *message) {
    std::lock_guard<std::mutex> guard(pool_lock_);
    pool_.push_back(message);
}

int32_t Queues::Put(ProducerState &producer) {
    Message *m = Fresh();
    m->producer = &producer;
    m->number = producer.next++;
    m->state.store(1);
    {
        std::lock_guard<std::mutex> guard(producer.lock);
        // Booked before QueuePut, since another thread may take the message as soon as it is
        // queued and Taken must find the entry.
        producer.queued.emplace(m->number, m);
    }
    const int32_t rc = QueuePut(queues_[producer.queue], m);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> guard(producer.lock);
            // A failed put is undone, but its number stays used. The gap does no harm, as the FIFO
            // check looks only at the oldest entry.
            producer.queued.erase(m->number);
        }
        m->state.store(0);
        Recycle(m);
        return rc;
    }
    put_.fetch_add(1);
    return rc;
}

Message *Queues::Queued(ProducerState &producer, uint64_t pick) {
    std::lock_guard<std::mutex> guard(producer.lock);
    if (producer.queued.empty()) return nullptr;
    // An even pick gives the newest. An odd one counts from the oldest: pick 7 with 5 queued gives
    // 7 / 2 % 5 = 3, the fourth oldest.
    if (pick % 2 == 0) return producer.queued.rbegin()->second;
    auto it = producer.queued.begin();
    std::advance(it, static_cast<long>(pick / 2 % producer.queued.size()));
    return it->second;
}

TakeProblem Queues::Taken(Message *message, bool from_head) {
    uint32_t expected = 1;
    // Of two takers only one can change 1 to 0. The other returns before the recycling, so the
    // message does not enter the pool twice.
    if (!message->state.compare_exchange_strong(expected, 0))
        return "a message was taken that was not queued (taken twice?)";
    ProducerState &p = *message->producer;
    TakeProblem problem;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        auto it = p.queued.find(message->number);
        if (it == p.queued.end()) {
            problem = "message " + std::to_string(message->number) + " of producer " + std::to_string(p.id) +
                      " taken but not in its book (taken twice?)";
        } else {
            // With 5 and 6 booked, taking 6 from the head is reported, while taking it by identity
            // is right.
            if (from_head && it != p.queued.begin())
                problem = "message " + std::to_string(message->number) + " of producer " +
                          std::to_string(p.id) + " taken from the head while its older message " +
                          std::to_string(p.queued.begin()->first) + " was still queued (not FIFO)";
            p.queued.erase(it);
        }
    }
    taken_.fetch_add(1);
    Recycle(message);
    return problem;
}

bool Queues::IsSentinel(const void *message) {
    return message == &g_sentinel;
}

void *Queues::Sentinel() {
    return &g_sentinel;
}

uint64_t Queues::Unaccounted(std::string *example) const {
    std::lock_guard<std::mutex> guard(producers_lock_);
    uint64_t n = 0;
    // The books are read without their producers' locks, so puts and takes must have ended.
    for (const ProducerState &p : producers_) {
        if (!p.queued.empty() && example->empty())
            *example = "message " + std::to_string(p.queued.begin()->first) + " of producer " +
                       std::to_string(p.id) + " was put and never taken";
        n += p.queued.size();
    }
    return n;
}

}  // namespace qlx::soak
