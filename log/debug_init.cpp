// Start-up of the diagnostic log: catalogue, log path, log mutex and levels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "log/catalogue.h"
#include "qlx_debug_levels.h"
#include "log/log_fork.h"
#include "log/log_path.h"
#include "log/log_writer.h"
#include "log/log_state.h"
#include "qlx_config.h"
#include "qlx_log.h"
#include "util/paths.h"
#include "util/guard.h"
#include "util/status.h"
#include "varnex.h"

namespace qlx::log {
namespace {

constexpr char kDefaultLevels[] = "3,3,3,3,3,3,3";
// Thirteen fields of up to "255" and their commas need 52 bytes; the rest
// is room for blanks and signs an operator may have written.
constexpr uint32_t kLevelsRoom = 128;

// The log path: the directory, a slash unless it ends with one (or with a
// backslash), and "/pelmora.log"; an empty directory means the default.
// False when memory runs out or the path would not be below kMaxLogPath.
bool BuildLogPath(const char *directory, std::string &path) noexcept {
    return util::NoThrow(false, [&] {
        if (directory == nullptr || *directory == '\0') {
            path = util::paths::kDefaultLogDir;
        } else {
            path = directory;
            char last = path.back();
            if (last != '/' && last != '\\') path += '/';
        }
        path += util::paths::kLogFileName;
        return path.size() < kMaxLogPath;
    });
}

// The level array to fill: the existing one, or a new one with every level
// at the default, published only once it is initialised. Null when none
// exists and none can be allocated.
DebugMask *LevelArray() {
    DebugMask *existing = LoadMask();
    if (existing != nullptr) return existing;
    auto *fresh = static_cast<DebugMask *>(SMAllocMem(sizeof(DebugMask)));
    if (fresh == nullptr) return nullptr;
    std::memset(fresh->level, QLX_DEFAULT_DEBUG_LEVEL, sizeof fresh->level);
    if (PublishMask(&existing, fresh)) return fresh;
    SMFreeMem(fresh);  // SetDebugMask on another thread was first
    return existing;
}

// The configured levels over the defaults. The default value is written back
// only when the file holds none; a value that is there but cannot be
// delivered is left alone.
void ReadLevels(uint8_t (&levels)[QLX_MODULE_COUNT]) {
    auto *text = static_cast<char *>(SMAllocMem(kLevelsRoom));
    if (text == nullptr) return;
    uint32_t size = kLevelsRoom;
    int32_t rc = SSGetPrivateIniValue2("general", "DebugLevels", text, &size);
    if (rc == QLX_SUCCESS) {
        text[kLevelsRoom - 1] = '\0';
        qlx_parse_debug_levels(text, levels);
    } else if (rc == QLX_SM_NOT_FOUND || rc == QLX_FAILURE) {
        SSSetPrivateIniValue2("general", "DebugLevels", kDefaultLevels);
    }
    SMFreeMem(text);
}

// One start-up at a time: concurrent first calls make a single log mutex
// and append their catalogues one after the other, and no two of them
// replace DebugPath at once. It is always the outermost lock: taken with no
// other lock held, and nothing that runs under it (the log mutex, the
// catalogue's writer, the INI files' locks) ever waits for it, so it cannot
// close a cycle. The lock is g_log.start_up.
void StartUp(const char *directory) noexcept QLX_REQUIRES(g_log.start_up) {
    g_log.start_up.AssertHeld();
    LoadCatalogue();
    std::string path;
    const bool built = BuildLogPath(directory, path);
    // A log mutex that exists stays: another thread may hold it or be
    // waiting on it, and a second mutex would let two writers in at once.
    if (LoadMutex() == 0) StoreMutex(SMMutexCreate(0));
    // The readers use the path's published copy, so the path is replaced
    // without the log mutex, which the calling thread itself may hold.
    if (built) ReplaceLogPath(path);  // else DebugPath keeps the path it had
    // An oldest backup that a rotation set aside and a process that died
    // before it could remove it left behind.
    util::NoThrow(false, [] {
        const std::string &current = LogPath();
        if (!current.empty()) std::remove(DiscardName(current).c_str());
        return true;
    });

    DebugMask *array = LevelArray();
    if (array == nullptr) return;
    uint8_t levels[QLX_MODULE_COUNT];
    std::memset(levels, QLX_DEFAULT_DEBUG_LEVEL, sizeof levels);
    StoreLevels(array, levels);
    ReadLevels(levels);
    StoreLevels(array, levels);
}

}  // namespace

void HoldStartUpForFork() noexcept {
    g_log.start_up.Lock();
}

void ReleaseStartUpAfterFork() noexcept {
    g_log.start_up.Unlock();
}

}  // namespace qlx::log

extern "C" {

void DebugInit(const char *directory) noexcept {
    if (!qlx::log::ObjectsAreOwn()) return;
    // When the start-up lock refuses, nothing is started, as when called
    // with no memory at all.
    qlx::util::NoThrow(false, [&] {
        qlx::util::MutexLock one_at_a_time(qlx::log::g_log.start_up);
        qlx::log::StartUp(directory);
        return true;
    });
}

}  // extern "C"
