// Switching the log on and off, the level array and the log path.
#include <cstring>
#include <new>
#include <string>

#include "log/log_lock.h"
#include "log/log_state.h"
#include "log/log_writer.h"
#include "qlx_log.h"
#include "util/copy_out.h"
#include "util/guard.h"
#include "varnex.h"

namespace {

void CloseLogFile() {
    if (FILE *file = qlx::log::LoadFile()) {
        qlx::log::StoreFile(nullptr);
        std::fclose(file);
    }
}

}  // namespace

extern "C" {

int32_t GetDebugState(void) noexcept {
    return qlx::log::LoadFile() != nullptr ? 1 : 0;
}

const char *GetModuleName(uint32_t module_type) noexcept {
    return qlx::log::ModuleTag(module_type);
}

// The open and close carry on also when the log mutex cannot be taken.
int32_t DebugToggle(void) noexcept {
    if (!qlx::log::ObjectsAreOwn()) return QLX_FAILURE;
    qlx::log::LogLock lock;
    if (qlx::log::LoadFile() != nullptr) {
        CloseLogFile();
    } else {
        qlx::log::ShiftLock shifts(DebugPath.c_str());  // no rotation elsewhere meanwhile
        qlx::log::StoreFile(qlx::log::OpenLogFile(qlx::log::OpenMode::kSwitchOn));
    }
    return lock.Unlock();
}

int32_t DebugExit(void) noexcept {
    if (!qlx::log::ObjectsAreOwn()) return QLX_FAILURE;
    const uint32_t handle = qlx::log::LoadMutex();
    qlx::log::LogLock lock;
    CloseLogFile();
    lock.Unlock();
    int32_t rc = SMMutexDestroy(handle);
    qlx::log::StoreMutex(0);
    return rc;
}

void SetDebugMask(const uint8_t *levels) noexcept {
    if (levels == nullptr || !qlx::log::ObjectsAreOwn()) return;
    DebugMask *current = qlx::log::LoadMask();
    if (current == nullptr) {
        auto *fresh = static_cast<DebugMask *>(SMAllocMem(sizeof(DebugMask)));
        if (fresh == nullptr) return;
        qlx::log::StoreLevels(fresh, levels);
        if (qlx::log::PublishMask(&current, fresh)) return;
        SMFreeMem(fresh);  // another thread created the array first
    }
    qlx::log::StoreLevels(current, levels);
}

uint8_t *GetDebugMask(void) noexcept {
    if (!qlx::log::ObjectsAreOwn()) return nullptr;
    const DebugMask *current = qlx::log::LoadMask();
    if (current == nullptr) return nullptr;
    auto *copy = static_cast<uint8_t *>(SMAllocMem(sizeof(DebugMask)));
    if (copy == nullptr) return nullptr;
    for (uint32_t i = 0; i < QLX_MODULE_COUNT; ++i) copy[i] = qlx::log::LoadLevel(current, i);
    return copy;
}

// Both read DebugPath under the log mutex (when one exists), which a
// repeated DebugInit holds while it replaces the text.
int32_t GetDebugLogPath(char *buffer, uint32_t *size) noexcept {
    if (size == nullptr) return QLX_FAILURE;
    qlx::log::LogLock lock;
    return qlx::util::CopyOut(DebugPath, buffer, size);
}

int32_t GetDebugLogPath2(sm_string handle) noexcept {
    if (handle == nullptr) return QLX_FAILURE;  // as GetInstallPath2 and GetIniFilePath
    qlx::log::LogLock lock;
    int32_t rc = QLX_SUCCESS;
    if (DebugPath.empty()) {
        rc = QLX_FAILURE;
    } else {
        // Without memory the handle keeps its old text.
        rc = qlx::util::NoThrowStatus([&]() QLX_REQUIRES(qlx::log::kLogMutex) {
            *handle = DebugPath;
            return QLX_SUCCESS;
        });
    }
    return rc;
}

}  // extern "C"
