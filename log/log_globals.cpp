// The log channel's exported globals. Every access from the library goes
// through the accessors of log_state.h.
#include "qlx_log.h"

extern "C" {

FILE *DebugFile = nullptr;
qlx_string_object DebugPath;
DebugMask *mask = nullptr;
uint32_t mutex = 0;

}  // extern "C"
