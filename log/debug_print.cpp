// The fatal print's entry point. DebugPrint and DebugPrint2 are defined with
// the write path in log_writer.cpp, which they inline.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/log_depth.h"
#include "log/log_lock.h"
#include "log/log_state.h"
#include "log/log_writer.h"
#include "qlx_log.h"
#include "util/paths.h"
#include "varnex.h"

namespace {

// The fatal line written through the stream, when it could not be
// formatted whole (no memory for a long one, a message that cannot be
// formatted).
void WriteFatal(FILE *file, const char *tag, const char *format, va_list args) {
    flockfile(file);
    std::fprintf(file, "FATAL ERROR in %s: ", tag);
    std::vfprintf(file, format, args);
    putc_unlocked('\n', file);
    qlx::log::FlushLine(file);
    funlockfile(file);
}

// The whole fatal line, "FATAL ERROR in <tag>: ", the message and "\n",
// formatted before it is written, so that it reaches the file with one
// write(2), as every other line does: a line that the stream took in
// pieces could be cut between them (a full disk, a kill) and be joined to
// the next line of another process. On the stack when it is short, else
// in a block of its own; data() is null when neither works.
class FatalLine {
public:
    FatalLine(const char *tag, const char *format, va_list args) {
        const int head = std::snprintf(room_, sizeof room_, "FATAL ERROR in %s: ", tag);  // a constant tag
        if (head < 0 || static_cast<size_t>(head) >= sizeof room_) return;
        const size_t room = sizeof room_ - static_cast<size_t>(head);
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(room_ + head, room, format, copy);
        va_end(copy);
        if (n < 0) return;
        size_ = static_cast<size_t>(head) + static_cast<size_t>(n) + 1;
        if (static_cast<size_t>(n) < room) {
            data_ = room_;
        } else {
            if (size_ >= UINT32_MAX) return;
            block_ = static_cast<char *>(SMAllocMem(static_cast<uint32_t>(size_ + 1)));
            if (block_ == nullptr) return;
            std::memcpy(block_, room_, static_cast<size_t>(head));
            va_copy(copy, args);
            std::vsnprintf(block_ + head, static_cast<size_t>(n) + 1, format, copy);
            va_end(copy);
            data_ = block_;
        }
        data_[size_ - 1] = '\n';
    }
    ~FatalLine() {
        if (block_ != nullptr) SMFreeMem(block_);
    }
    FatalLine(const FatalLine &) = delete;
    FatalLine &operator=(const FatalLine &) = delete;

    char *data() const { return data_; }
    size_t size() const { return size_; }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    char *block_ = nullptr;
    char room_[1024];
};

// The default log file: the default log directory followed by
// "/pelmora.log", built without allocating.
struct DefaultLogPath {
    char text[sizeof qlx::util::paths::kDefaultLogDir + sizeof qlx::util::paths::kLogFileName - 1];
    DefaultLogPath() {
        std::memcpy(text, qlx::util::paths::kDefaultLogDir, sizeof qlx::util::paths::kDefaultLogDir - 1);
        std::memcpy(text + sizeof qlx::util::paths::kDefaultLogDir - 1, qlx::util::paths::kLogFileName,
                    sizeof qlx::util::paths::kLogFileName);
    }
};

}  // namespace

extern "C" {

// On a thread that is inside the log already (a crash handler that runs
// while its thread writes), the line is dropped: the log it would wait for
// is its own thread's.
void FatalErrorPrint(uint32_t module_type, const char *format, ...) noexcept {
    if (qlx::log::InsideLog()) return;
    const char *tag = qlx::log::ModuleTag(module_type);
    va_list args;
    va_start(args, format);
    // A print that found no log mutex (after a DebugExit) looks once more,
    // under the mutex, when it finds the log on: a DebugInit and a switch-on
    // came in between, and that stream is written under its mutex only.
    for (bool first = true;; first = false) {
        qlx::log::LogLock lock;
        const bool held = lock.Take();  // the line is written also when it cannot be taken
        const FatalLine line(tag, format, args);
        if (FILE *file = qlx::log::LoadFile()) {
            if (first && lock.handle() == 0 && qlx::log::LoadMutex() != 0) continue;
            if (line.data() == nullptr) {
                WriteFatal(file, tag, format, args);
            } else if (held) {
                qlx::log::WriteFatalLine(file, line.data(), line.size());
            } else {
                qlx::log::WriteLineAlone(file, line.data(), line.size());
            }
        } else {
            DefaultLogPath path;
            if (FILE *fallback = qlx::log::OpenFatalFile(path.text)) {
                if (line.data() == nullptr) {
                    WriteFatal(fallback, tag, format, args);
                } else {
                    qlx::log::WriteLineAlone(fallback, line.data(), line.size());
                }
                std::fclose(fallback);
            }
        }
        break;
    }
    va_end(args);
}

}  // extern "C"
