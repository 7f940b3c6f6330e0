// The supervisor's hold on the shared log file. The library empties the file
// at a switch-on only when no other process holds it (a shared flock), and
// workers switch their logs off and on while others write: were the file
// ever unheld at such a moment, the others' returned lines would be gone
// for a reason the library documents. So the supervisor holds whatever file
// stands at the log path, following every rotation and PushLog within a
// millisecond, and publishes which file it holds (SharedState::held_*); a
// worker switches on only once it sees the supervisor holding the file at
// the path (worker.h).
//
// It also keeps every file it takes up, as a hard link in an archive
// directory beside the log's (same file system), so that the checker can
// read each file whole after the log's rotation has shifted it out.
#ifndef QLX_TESTS_SOAK_LOG_HOLDER_H
#define QLX_TESTS_SOAK_LOG_HOLDER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soak/shared_state.h"

namespace qlx::soak {

struct LogFileSeen {
    uint64_t dev;
    uint64_t ino;
    int64_t first_seen_ns;
    std::string archived;  // the hard link; empty when it could not be made
};

class LogHolder {
public:
    // Where the holder's thread is (SharedState::holder_phase).
    enum class Phase : uint32_t { kIdle, kOpening, kLocking, kLinking };

    LogHolder(std::string path, std::string archive, SharedState &state)
        : path_(std::move(path)), archive_(std::move(archive)), state_(state) {}
    ~LogHolder() { Stop(); }
    LogHolder(const LogHolder &) = delete;
    LogHolder &operator=(const LogHolder &) = delete;

    void Start();
    void Stop();  // keeps the file held
    std::vector<LogFileSeen> seen() const;
    // The current file's bytes of data (not its holes), 0 without a file.
    uint64_t DataBytes() const;

private:
    void Run();
    void Follow();
    void Enter(Phase phase);

    std::string path_;
    std::string archive_;
    SharedState &state_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int fd_ = -1;
    mutable std::mutex lock_;
    std::vector<LogFileSeen> seen_;
};

}  // namespace qlx::soak

#endif
