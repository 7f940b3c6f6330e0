// Switching the log on and off, the level array and the log path.
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "log/backup_discard.h"
#include "log/log_lock.h"
#include "log/log_path.h"
#include "log/log_state.h"
#include "log/log_writer.h"
#include "qlx_log.h"
#include "util/guard.h"
#include "varnex.h"

namespace {

void CloseLogFile() {
    if (FILE *file = qlx::log::LoadFile()) {
        qlx::log::StoreFile(nullptr);
        std::fclose(file);
    }
}

// Closes the log when it is on, and opens it when it is off.
// True when `path` names something that is not a regular file (a pipe, a
// device): the log is appended to it as it is, with nothing to empty and no
// lock file put beside it (in /dev, say).
bool NotAFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void Toggle() QLX_REQUIRES(qlx::log::kLogMutex) {
    if (qlx::log::LoadFile() != nullptr) {
        CloseLogFile();
    } else if (NotAFile(qlx::log::LogPath())) {
        qlx::log::StoreFile(qlx::log::OpenLogFile(qlx::log::OpenMode::kAfterRotation));
    } else {
        // No rotation elsewhere meanwhile; a switch-on that cannot know it
        // is alone appends rather than empties.
        qlx::log::ShiftLock shifts(qlx::log::LogPath().c_str());
        qlx::log::StoreFile(qlx::log::OpenLogFile(shifts.held() ? qlx::log::OpenMode::kSwitchOn
                                                                : qlx::log::OpenMode::kAfterRotation));
    }
}

// The switch without the log mutex, which the caller could not take: the
// log's contract has it carry on. Within that contract no writer runs
// meanwhile: the lock is refused to a thread that holds it already, and
// without a log mutex no print writes. A refusal for any other reason (the
// handle destroyed behind the library's back) leaves the writer's state
// unguarded, which the analysis cannot be told otherwise.
void ToggleUnlocked() QLX_NO_THREAD_SAFETY_ANALYSIS {
    Toggle();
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
    if (lock.Take()) {
        Toggle();
        return lock.Unlock();
    }
    ToggleUnlocked();
    return lock.UnlockRefused();
}

// The log mutex is cleared while it is still held: a print that takes the
// old mutex after the release finds that it is no longer the log's and
// writes nothing, so that no writer holds it while a DebugInit's new mutex
// lets another thread at the next file.
int32_t DebugExit(void) noexcept {
    if (!qlx::log::ObjectsAreOwn()) return QLX_FAILURE;
    qlx::log::DiscardNow();  // no print of this log follows to do it
    qlx::log::LogLock lock;
    const bool held = lock.Take();  // carries on without it too
    const uint32_t handle = lock.handle();
    CloseLogFile();
    if (qlx::log::StillTheLogMutex(handle)) qlx::log::StoreMutex(0);
    if (held) {
        lock.Unlock();
    } else {
        lock.UnlockRefused();
    }
    return SMMutexDestroy(handle);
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

// Both read the log path's published copy, without the log mutex: a caller
// that holds it to handle DebugFile may ask for the path.
// The size word is only written: the caller's buffer holds the path, which
// the library keeps below PATH_MAX bytes.
int32_t GetDebugLogPath(char *buffer, uint32_t *size) noexcept {
    if (size == nullptr || buffer == nullptr) return QLX_FAILURE;
    const std::string &path = qlx::log::LogPath();
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    *size = static_cast<uint32_t>(path.size() + 1);
    return QLX_SUCCESS;
}

int32_t GetDebugLogPath2(sm_string handle) noexcept {
    if (handle == nullptr) return QLX_FAILURE;  // as GetInstallPath2 and GetIniFilePath
    const std::string &path = qlx::log::LogPath();
    if (path.empty()) return QLX_FAILURE;
    // Without memory the handle keeps its old text.
    return qlx::util::NoThrowStatus([&] {
        *handle = path;
        return QLX_SUCCESS;
    });
}

}  // extern "C"
