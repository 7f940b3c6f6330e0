// Whether the calling thread is inside the log already: between its own
// claim of the log (a print's part in the group commit, a hold of the log
// mutex by the library) and the end of that claim. A signal handler that
// runs on such a thread and prints would wait for the log that its own
// thread holds, or hold the log mutex twice, so a print made there is
// dropped instead, as a refused relock of the log mutex would drop it.
//
// The count is a plain thread-local word of the initial-exec model, read
// and written without a call into the C library or the dynamic linker, so
// it may be read in a signal handler; signal fences keep its changes in
// their place between the claims they mark.
#ifndef QLX_LOG_LOG_DEPTH_H
#define QLX_LOG_LOG_DEPTH_H

#include <atomic>

namespace qlx::log {

#if defined(__GNUC__)
#define QLX_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define QLX_INITIAL_EXEC_TLS
#endif

// The number of claims of the log the thread holds. Constant-initialised
// and visible as such everywhere, so no initialisation runs on access.
inline thread_local unsigned t_log_depth QLX_INITIAL_EXEC_TLS = 0;

inline bool InsideLog() noexcept {
    return t_log_depth != 0;
}

// Marks the thread inside the log for its scope.
class InLog {
public:
    InLog() noexcept {
        ++t_log_depth;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~InLog() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        --t_log_depth;
    }
    InLog(const InLog &) = delete;
    InLog &operator=(const InLog &) = delete;
};

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_DEPTH_H
