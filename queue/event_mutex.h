// QEventMutex is declared with the queue but belongs to the event map; the
// queue's destroy reaches it through this call so that both sides share
// the map's guard around the word's changes.
#ifndef QLX_QUEUE_EVENT_MUTEX_H
#define QLX_QUEUE_EVENT_MUTEX_H

namespace qlx::queue {

// When QEventMutex is not 0: destroys it, writes "QEventMutex is
// destroyed..." to standard output and sets the word to 0, so that the
// next insert creates a new one. Takes no lock of the support library.
void DestroyEventMutex();

}  // namespace qlx::queue

#endif  // QLX_QUEUE_EVENT_MUTEX_H
