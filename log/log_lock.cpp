#include "log/log_lock.h"

namespace qlx::log {

uint32_t TakeCurrentLogMutex(bool *held) noexcept {
    for (;;) {
        const uint32_t handle = LoadMutex();
        *held = false;
        if (handle == 0) return 0;
        const bool taken = SMMutexLock(handle, SM_INFINITE) == SM_STATUS_SUCCESS;
        if (StillTheLogMutex(handle)) {
            *held = taken;
            if (taken) g_log.log_mutex_holder.Taken();
            return handle;
        }
        // Replaced meanwhile (a DebugExit, and maybe a DebugInit since):
        // the lock of the old one, taken or refused, says nothing.
        if (taken) SMMutexUnLock(handle);
    }
}

}  // namespace qlx::log
