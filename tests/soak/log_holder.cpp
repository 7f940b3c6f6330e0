/*
 * Polls the log path on a background thread, moves a shared flock to whatever file stands there,
 * and publishes that file's device and inode. Stop ends and joins the thread but leaves the
 * descriptor open, so the lock outlives the loop. After Start, fd_ belongs to the thread alone,
 * while lock_ covers seen_, which callers copy through seen().
 */
#include "soak/log_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace qlx::soak {

void LogHolder::Start() {
    thread_ = std::thread([this] { Run(); });
}

void LogHolder::Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

std::vector<LogFileSeen> LogHolder::seen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
}

uint64_t LogHolder::DataBytes() const {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return 0;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks give 4096,
    // however large st_size is.
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

void LogHolder::Enter(Phase phase) {
    state_.holder_phase.store(static_cast<uint32_t>(phase));
    state_.holder_phase_ns.store(NowNs());
}

void LogHolder::Run() {
    while (!stop_.load()) {
        Follow();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void LogHolder::Follow() {
    struct stat there;
    if (stat(path_.c_str(), &there) != 0) return;
    if (static_cast<uint64_t>(there.st_ino) == state_.held_ino.load() &&
        static_cast<uint64_t>(there.st_dev) == state_.held_dev.load())
        return;
    Enter(Phase::kOpening);
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Enter(Phase::kIdle);
        return;
    }
    struct stat mine;
    Enter(Phase::kLocking);
    // The descriptor is examined, not the path again, because a rotation may have replaced the
    // file between stat and open.
    if (fstat(fd, &mine) != 0 || flock(fd, LOCK_SH) != 0) {
        close(fd);
        Enter(Phase::kIdle);
        return;
    }
    Enter(Phase::kLinking);
    // The new file is held before the old one is let go.
    state_.held_dev.store(static_cast<uint64_t>(mine.st_dev));
    state_.held_ino.store(static_cast<uint64_t>(mine.st_ino));
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    // The link names the file held, not whatever stands at the path now.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::lock_guard<std::mutex> guard(lock_);
    char name[32];
    // The count before the push is the name: the first file becomes /000000, the second /000001.
    std::snprintf(name, sizeof name, "/%06zu", seen_.size());
    std::string archived = archive_ + name;
    // Without AT_SYMLINK_FOLLOW, linkat would link the /proc symlink itself instead of the open
    // file.
    if (linkat(AT_FDCWD, proc, AT_FDCWD, archived.c_str(), AT_SYMLINK_FOLLOW) != 0) archived.clear();
    seen_.push_back(
        {static_cast<uint64_t>(mine.st_dev), static_cast<uint64_t>(mine.st_ino), NowNs(), archived});
    state_.files_seen.store(static_cast<uint32_t>(seen_.size()));
    Enter(Phase::kIdle);
}

}  // namespace qlx::soak
