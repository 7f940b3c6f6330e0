/*
 * The whole exported interface of libqlx_sm_queue.
 *
 * Besides its functions the library exports ten data objects under plain
 * names: DebugFile, DebugPath, mask, mutex and propsCfg (qlx_log.h), events,
 * QEventMutex and eventsaggregate (qlx_events.h, qlx_queue.h), installpath
 * and nimbinstallpath (qlx_config.h). The names are the interface and stay. A
 * program (or a library loaded before this one) must not define an object
 * under any of them, in any of its files: the dynamic linker binds the
 * library's references to the program's object, which then stands where the
 * library keeps its state. The library checks this at the first call of each
 * family that relies on such an object (DebugInit and the other log calls
 * that start, switch or change the log; QueueInit; the first insert or read
 * of the event map; the first look-up of the install directory): an object of
 * another size than the library's own, in another file, is a clash. It then
 * writes one line to standard error naming the object, the size and the file,
 * leaves the object untouched (also at load and unload), and the family
 * refuses with its failure code (DebugInit does nothing, the others give
 * QLX_FAILURE). A program that only uses the names (its copies of the
 * library's objects) is not affected. An object of the library's own size
 * cannot be told from such a copy and is not detected.
 */
#ifndef QLX_SM_QUEUE_H
#define QLX_SM_QUEUE_H

#include "qlx_config.h"
#include "qlx_events.h"
#include "qlx_log.h"
#include "qlx_queue.h"
#include "qlx_sdo.h"
#include "qlx_string.h"
#include "qlx_types.h"

#endif /* QLX_SM_QUEUE_H */
