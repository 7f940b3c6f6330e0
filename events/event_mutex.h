// QEventMutex is declared with the queue but belongs to the event map; the
// queue's destroy reaches it through this call so that both sides share
// the map's guard around the word's changes.
#ifndef QLX_EVENTS_EVENT_MUTEX_H
#define QLX_EVENTS_EVENT_MUTEX_H

namespace qlx::events {

// When QEventMutex is not 0: sets the word to 0, destroys the mutex and
// writes "QEventMutex is destroyed..." to standard output, so that the next
// insert creates a new one. Takes no lock of the support library. Inserts
// and reads that hold or wait for the old mutex meanwhile finish normally:
// the map is kept whole by a lock of its own, and a locker the destroy
// turns away finds the word changed and locks the current one.
void DestroyEventMutex();

}  // namespace qlx::events

#endif  // QLX_EVENTS_EVENT_MUTEX_H
