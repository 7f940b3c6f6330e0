#include "log/log_state.h"

namespace qlx::log {

LogState g_log;

}  // namespace qlx::log
