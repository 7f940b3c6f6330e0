// Shifting a file into numbered backups: the file becomes backup 1, backup
// 1 becomes backup 2, and so on up to the count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "log/log_fork.h"
#include "log/log_state.h"
#include "log/log_writer.h"
#include "port/file_lock.h"
#include "qlx_log.h"
#include "qlx_string.h"
#include "varnex.h"
#include "util/fifo_mutex.h"
#include "util/guard.h"

namespace qlx::log {
namespace {

// Highest backup count accepted, far above the library's own 2 and 8.
constexpr uint32_t kMaxBackups = 1000;
// Backup names are cut at this many bytes, as sm_sprintf cuts them.
constexpr size_t kNameRoom = 1023;

// g_log.shift_mutex serialises the shifts of this process, also those of
// different names: they are rare, and one lock keeps the rotation's order
// simple. Handed over in turn, so that a caller that shifts one file after
// another never keeps the log's own rotation or switch-on, which wait under
// the log mutex, from its turn.

enum class Probe { kReadable, kAbsent, kUnreadable };

Probe Test(const std::string &name) {
    FILE *probe = std::fopen(name.c_str(), "r");
    if (probe == nullptr) return errno == ENOENT ? Probe::kAbsent : Probe::kUnreadable;
    std::fclose(probe);
    return Probe::kReadable;
}

// True when something (a file, a directory, a link, dangling or not) stands
// at the name.
bool Present(const std::string &name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

}  // namespace

// Held from the fork's prepare handler to its parent or child handler.
void HoldShiftsForFork() noexcept {
    g_log.shift_mutex.HoldForFork();
}

void ReleaseShiftsInParent() noexcept {
    g_log.shift_mutex.ReleaseInParent();
}

void ReleaseShiftsInChild() noexcept {
    g_log.shift_mutex.ReleaseInChild();
}

// The wait for this process's own turn is bounded as the wait for another
// process's file lock is: a caller that cannot have the shifts in time
// carries on without them (held() is false), as with a foreign holder.
ShiftLock::ShiftLock(const char *path) {
    if (!g_log.shift_mutex.LockWithin(kLockWaitMillis)) {
        held_ = false;
        return;
    }
    own_turn_ = true;
    // An empty path names no file and no directory: "<path>.lock" would be
    // a lock file in the process's working directory, which no other
    // process shifting this log would ever look at.
    if (*path == '\0') return;
    const int lock_fd = util::NoThrow(-1, [&] {
        const std::string lock_path = std::string(path) + ".lock";
        return open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    });
    if (lock_fd < 0) return;  // best effort: this process is still serialised
    bool busy = false;
    if (port::LockFileWithin(lock_fd, port::LockKind::kExclusive, kLockWaitMillis, &busy)) {
        lock_fd_ = lock_fd;
        return;
    }
    close(lock_fd);
    held_ = !busy;  // a file system without locks serialises nothing anyway
}

ShiftLock::~ShiftLock() {
    if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
    if (own_turn_) g_log.shift_mutex.Unlock();
}

std::string DiscardName(const std::string &log_path) {
    return log_path + ".discard";
}

int32_t ShiftBackups(const std::string &name, uint32_t count, const char *discard) {
    if (name.empty() || count > kMaxBackups) return QLX_FAILURE;
    // The names are built before any file moves, so that no memory means
    // no step at all. They are plain strings, not string handles: a handle
    // cannot report that it got no memory (sm_create aborts once its small
    // reserve is used up, and sm_sprintf keeps the old text).
    auto *names = static_cast<std::string *>(SMAllocMem((count + 1) * sizeof(std::string)));
    if (names == nullptr) return QLX_NO_MEMORY;
    uint32_t built = 0;
    bool no_memory = false, cut = false;
    no_memory = !util::NoThrow(false, [&] {
        new (&names[0]) std::string(name);
        built = 1;
        char backup[kNameRoom + 1];
        for (uint32_t i = 1; i <= count; ++i) {
            const int len = std::snprintf(backup, sizeof backup, "%s.%u", name.c_str(), i);
            // A cut name would fall together with another one (or with the
            // file itself), and the shift would remove the wrong file.
            if (len < 0 || static_cast<size_t>(len) > kNameRoom) cut = true;
            new (&names[i]) std::string(backup);
            built = i + 1;
        }
        return true;
    });
    int32_t result = no_memory ? QLX_NO_MEMORY : cut ? QLX_FAILURE : QLX_SUCCESS;
    if (result == QLX_SUCCESS) {
        // `vacated`: name i + 1 was found absent or moved away by the step
        // above, so a file that the removal below finds there came from
        // elsewhere and is lost. The oldest backup (i + 1 == count) and a
        // file that could not be read (it counts as absent) are meant to go.
        bool vacated = false;
        for (uint32_t i = count; i-- > 0;) {
            const Probe probe = Test(names[i]);
            if (probe != Probe::kReadable) {  // gaps stay gaps
                // Only a name where nothing stands is vacated: a dangling
                // symbolic link there is replaced, and loses nothing.
                vacated = probe == Probe::kAbsent && !Present(names[i]);
                continue;
            }
            // The oldest backup goes aside, to be removed later, when the
            // caller asks for it (a failed rename removes it here).
            const bool aside =
                discard != nullptr && i + 1 == count && std::rename(names[i + 1].c_str(), discard) == 0;
            if (!aside && std::remove(names[i + 1].c_str()) == 0 && vacated) result = QLX_FAILURE;
            vacated = std::rename(names[i].c_str(), names[i + 1].c_str()) == 0;
            if (!vacated) result = QLX_FAILURE;
        }
    }
    for (uint32_t i = 0; i < built; ++i) names[i].~basic_string();
    SMFreeMem(names);
    return result;
}

}  // namespace qlx::log

extern "C" {

int32_t PushLog2(sm_string name, uint32_t count) noexcept {
    if (name == nullptr || name->empty()) return QLX_FAILURE;
    qlx::log::ShiftLock lock(name->c_str());
    if (!lock.held()) return QLX_FAILURE;  // another process shifts it: nothing moved
    return qlx::log::ShiftBackups(*name, count);
}

int32_t PushLog(const char *name, uint32_t count) noexcept {
    if (name == nullptr) return QLX_FAILURE;
    return qlx::util::NoThrow(QLX_NO_MEMORY, [&] {
        std::string text(name);
        return PushLog2(&text, count);
    });
}

}  // extern "C"
