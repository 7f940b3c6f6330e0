/* The whole exported interface of libqlx_sm_queue. */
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
