// The log command. The library rotates its log under the log mutex: it
// closes the file, shifts the backups up by one ("<log>.1" is the newest,
// the oldest beyond the count is removed), renames the log to "<log>.1" and
// opens a new empty log. Files only ever move to higher numbers, and a file
// is complete once it has left the live name.
//
// So the stream is read one file at a time, through a descriptor that stays
// open: when the file at hand is no longer at the live name, it is read to
// its end by that descriptor (nothing is lost of what was written before
// the rename), and the next file is the one now at the next lower number,
// or the live name itself. Several rotations between two looks at the
// directory only mean several backups to read before the live file again.
// Files are told apart by device and inode, and the file at hand is held
// open, so its inode cannot be reused by a new file meanwhile.
#include "tools/log_view.h"

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "qlx_sm_queue.h"
#include "tools/tool_args.h"

namespace qlx::tools {
namespace {

// The most backups the library keeps.
constexpr int kMaxBackups = 8;
// A name index beyond every backup: the file at hand was removed.
constexpr int kGone = kMaxBackups + 1;
// How often a followed log is looked at when it has nothing new.
constexpr long kPollNanoseconds = 100L * 1000 * 1000;

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int /*signal*/) {
    g_stop = 1;
}

LogTime PackTime(unsigned mon, unsigned day, unsigned hour, unsigned min, unsigned sec) {
    return (((mon * 32 + day) * 24 + hour) * 60 + min) * 60 + sec;
}

// Two decimal digits at text[at].
bool TwoDigits(std::string_view text, size_t at, unsigned *out) {
    if (at + 2 > text.size()) return false;
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    *out = static_cast<unsigned>((a - '0') * 10 + (b - '0'));
    return true;
}

// "MM-DD", "MM-DD HH", "MM-DD HH:MM" or "MM-DD HH:MM:SS"; the fields left
// out count as the start of the period (`upper` false) or its end.
bool ParseTime(std::string_view text, bool upper, LogTime *out) {
    unsigned f[5] = {0, 0, upper ? 23u : 0u, upper ? 59u : 0u, upper ? 59u : 0u};
    const char seps[] = {'-', ' ', ':', ':'};
    size_t at = 0;
    int n = 0;
    for (; n < 5; ++n) {
        if (!TwoDigits(text, at, &f[n])) return false;
        at += 2;
        if (at == text.size()) break;
        if (n == 4 || text[at] != seps[n]) return false;
        ++at;
    }
    // The log has no year: 29 February is a day, 30 February is none.
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (n < 1 || f[0] < 1 || f[0] > 12 || f[1] < 1 || f[1] > kDays[f[0] - 1] || f[2] > 23 || f[3] > 59 ||
        f[4] > 59)
        return false;
    *out = PackTime(f[0], f[1], f[2], f[3], f[4]);
    return true;
}

bool ParseThread(std::string_view text, uint64_t *out) {
    if (text.size() > 2 && (text[0] == 'T' || text[0] == 't') && text[1] == ':') text.remove_prefix(2);
    if (text.empty() || text.size() > 16) return false;
    uint64_t v = 0;
    for (const char c : text) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
}

// What a line says about its entry. A line that starts no entry (the rest
// of a message that held a line end) belongs to the entry before it.
struct LineInfo {
    bool starts_entry = false;
    bool has_thread = false;
    uint64_t thread = 0;
    bool has_time = false;
    LogTime time = 0;
    std::string_view tag;  // empty when the line names no module
};

bool IsTag(std::string_view text) {
    for (uint32_t m = 0; m <= QLX_MODULE_COUNT; ++m) {  // QLX_MODULE_COUNT gives "UNKNOWN"
        if (text == GetModuleName(m)) return true;
    }
    return false;
}

// "(T:<hex>)[MM-DD HH:MM:SS:mmm] " and, from DebugPrint2, "<TAG>: "; or
// "FATAL ERROR in <TAG>: ".
LineInfo Inspect(std::string_view line) {
    LineInfo info;
    static constexpr std::string_view kFatal = "FATAL ERROR in ";
    if (line.substr(0, kFatal.size()) == kFatal) {
        const size_t colon = line.find(':', kFatal.size());
        if (colon != std::string_view::npos && IsTag(line.substr(kFatal.size(), colon - kFatal.size()))) {
            info.starts_entry = true;
            info.tag = line.substr(kFatal.size(), colon - kFatal.size());
        }
        return info;
    }
    if (line.substr(0, 3) != "(T:") return info;
    const size_t close = line.find(")[", 3);
    if (close == std::string_view::npos || !ParseThread(line.substr(3, close - 3), &info.thread)) return info;
    // "MM-DD HH:MM:SS:mmm] " after the bracket.
    const size_t t = close + 2;
    unsigned f[5];
    const char seps[] = {'-', ' ', ':', ':', ':'};
    for (int i = 0; i < 5; ++i) {
        if (!TwoDigits(line, t + 3 * static_cast<size_t>(i), &f[i]) ||
            line.size() <= t + 3 * static_cast<size_t>(i) + 2 || line[t + 3 * i + 2] != seps[i])
            return info;
    }
    const size_t end = t + 15 + 3;  // the three millisecond digits
    if (line.size() < end + 2 || line[end] != ']' || line[end + 1] != ' ') return info;
    info.starts_entry = info.has_thread = info.has_time = true;
    info.time = PackTime(f[0], f[1], f[2], f[3], f[4]);
    const std::string_view rest = line.substr(end + 2);
    const size_t colon = rest.find(": ");
    if (colon != std::string_view::npos && IsTag(rest.substr(0, colon))) info.tag = rest.substr(0, colon);
    return info;
}

// Chooses the lines to print. An entry without a time of its own (a fatal
// line) takes the time of the entry before it, which the writer printed
// earlier.
class Selector {
public:
    explicit Selector(const LogOptions &options) : o_(options) { keep_ = !Filtering(); }

    void Line(std::string_view line) {
        const LineInfo info = Inspect(line);
        if (info.starts_entry) {
            if (info.has_time) {
                last_time_ = info.time;
                have_time_ = true;
            }
            keep_ = Keeps(info);
        }
        if (!keep_) return;
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }

private:
    bool Filtering() const {
        return !o_.modules.empty() || !o_.threads.empty() || o_.has_since || o_.has_until;
    }

    bool Keeps(const LineInfo &info) const {
        if (!o_.modules.empty()) {
            bool found = false;
            for (const std::string &m : o_.modules) found = found || (!info.tag.empty() && info.tag == m);
            if (!found) return false;
        }
        if (!o_.threads.empty()) {
            bool found = false;
            for (const uint64_t t : o_.threads) found = found || (info.has_thread && info.thread == t);
            if (!found) return false;
        }
        if (o_.has_since || o_.has_until) {
            if (!have_time_) return false;
            if (o_.has_since && last_time_ < o_.since) return false;
            if (o_.has_until && last_time_ > o_.until) return false;
        }
        return true;
    }

    const LogOptions &o_;
    bool keep_;
    bool have_time_ = false;
    LogTime last_time_ = 0;
};

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool exists = false;
    bool directory = false;
    bool operator==(const FileId &o) const { return exists && o.exists && dev == o.dev && ino == o.ino; }
};

FileId IdOf(const struct stat &st) {
    FileId id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.exists = true;
    id.directory = S_ISDIR(st.st_mode);
    return id;
}

void Pause() {
    struct timespec ts = {0, kPollNanoseconds};
    nanosleep(&ts, nullptr);
}

class Stream {
public:
    explicit Stream(const LogOptions &options) : path_(options.path), select_(options) {}
    ~Stream() {
        if (fd_ >= 0) ::close(fd_);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    int Run(bool follow) {
        // The oldest file first.
        for (Step step; (step = Advance()) != Step::kOpened;) {
            if (step == Step::kAgain) continue;
            if (!follow) {
                if (!found_any_)
                    std::fprintf(stderr, "qlx_smconf: no log at %s (nor a backup of it)\n", path_.c_str());
                return 1;
            }
            if (g_stop) return 0;
            Pause();
        }
        for (;;) {
            Drain();
            if (Where() == 0) {
                if (!follow || g_stop) break;
                CheckTruncation();
                std::fflush(stdout);
                Pause();
                continue;
            }
            // No longer the live file: whatever it holds is complete.
            Drain();
            Step step;
            while ((step = Advance()) != Step::kOpened) {
                if (step == Step::kAgain) continue;
                // Only backups are left, or the live file is between a
                // rotation's rename and its new file.
                if (!follow || g_stop) {
                    EndFile();
                    std::fflush(stdout);
                    return failed_ ? 1 : 0;
                }
                Pause();
            }
        }
        EndFile();
        std::fflush(stdout);
        return failed_ ? 1 : 0;
    }

private:
    // Reports a file of the stream that cannot be read, once for each file.
    void Unreadable(int n, const FileId &id, int error) {
        failed_ = true;
        for (const FileId &seen : unreadable_) {
            if (seen == id) return;
        }
        unreadable_.push_back(id);
        std::fflush(stdout);
        std::fprintf(stderr, "qlx_smconf: cannot read %s: %s\n", Name(n).c_str(), std::strerror(error));
    }

    std::string Name(int n) const { return n == 0 ? path_ : path_ + "." + std::to_string(n); }

    FileId Look(int n) const {
        struct stat st;
        return ::stat(Name(n).c_str(), &st) == 0 ? IdOf(st) : FileId();
    }

    // The name the open file stands at: 0 for the live name, n for backup n,
    // kGone when it stands at none (a rotation removed it).
    int Where() {
        for (int n = 0; n <= kMaxBackups; ++n) {
            if (Look(n) == id_) return last_at_ = n;
        }
        return kGone;
    }

    enum class Step { kOpened, kNone, kAgain };

    // Opens the file that follows the open one (the oldest file when none is
    // open yet), ending the open one's last line. kNone when there is none
    // yet; kAgain when the names moved meanwhile and must be looked at
    // again.
    Step Advance() {
        const int at = fd_ < 0 ? kGone : Where();
        if (at == 0) return Step::kOpened;  // renamed back by hand: it is still the one to read
        FileId want;
        // A removed file was last seen at last_at_; a rotation removes the
        // backup at the count when the one below it moves in, so the file
        // that followed it stands at most one name higher. Looking higher
        // would reread backups older than it (on a host that keeps 2, those
        // above 2 are left over from before).
        int next = at != kGone ? at - 1 : (fd_ < 0 ? kMaxBackups : std::min(last_at_ + 1, kMaxBackups));
        int fd = -1;
        for (; next >= 0; --next) {
            want = Look(next);
            if (!want.exists) continue;
            found_any_ = true;
            // A file that cannot be read is reported (once) and passed over,
            // as a gap is: the newer files still belong to the stream.
            if (want.directory) {
                Unreadable(next, want, EISDIR);
                continue;
            }
            fd = ::open(Name(next).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) break;
            if (errno == ENOENT) return Step::kAgain;
            Unreadable(next, want, errno);
        }
        if (next < 0) return Step::kNone;
        struct stat st;
        // The file opened must be the one looked at, and the open one must
        // still stand where it stood: otherwise a rotation came between.
        if (::fstat(fd, &st) != 0 || !(IdOf(st) == want) || (fd_ >= 0 && at != kGone && !(Look(at) == id_))) {
            ::close(fd);
            return Step::kAgain;
        }
        if (fd_ >= 0) {
            Drain();  // anything the rotation let through meanwhile
            EndFile();
            ::close(fd_);
        }
        fd_ = fd;
        id_ = IdOf(st);
        offset_ = 0;
        return Step::kOpened;
    }

    // Everything the open file holds now; complete lines go out, a last
    // piece without its line end waits for the rest.
    void Drain() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            offset_ += n;
            partial_.append(buf, static_cast<size_t>(n));
            size_t from = 0;
            for (size_t nl; (nl = partial_.find('\n', from)) != std::string::npos; from = nl + 1)
                select_.Line(std::string_view(partial_).substr(from, nl - from));
            partial_.erase(0, from);
        }
    }

    // A file that ends without a line end ends its last line all the same.
    void EndFile() {
        if (!partial_.empty()) select_.Line(partial_);
        partial_.clear();
    }

    // Switching the log off and on again empties the live file in place.
    void CheckTruncation() {
        struct stat st;
        if (::fstat(fd_, &st) != 0 || st.st_size >= offset_) return;
        EndFile();
        std::fflush(stdout);
        std::fprintf(stderr, "qlx_smconf: %s: emptied, reading from its start\n", path_.c_str());
        ::lseek(fd_, 0, SEEK_SET);
        offset_ = 0;
    }

    std::string path_;
    Selector select_;
    int fd_ = -1;
    FileId id_;
    off_t offset_ = 0;
    int last_at_ = 0;  // where Where() last found the open file
    std::string partial_;
    bool found_any_ = false;  // some name of the stream exists
    bool failed_ = false;     // some file of the stream could not be read
    std::vector<FileId> unreadable_;
};

}  // namespace

Parsed ParseLogArguments(int argc, char **argv, LogOptions *options, std::string *why) {
    enum : int { kSince = 256, kUntil };
    static const struct option kLong[] = {
        {"follow", no_argument, nullptr, 'f'},
        {"module", required_argument, nullptr, 'm'},
        {"thread", required_argument, nullptr, 't'},
        {"since", required_argument, nullptr, kSince},
        {"until", required_argument, nullptr, kUntil},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 1;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":fm:t:h", kLong, nullptr)) != -1;) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
            case 'h':
                return Parsed::kHelp;
            case 'f':
                options->follow = true;
                break;
            case 'm': {
                uint32_t module = 0;
                if (!ParseModule(value.c_str(), &module)) {
                    *why = "bad module '" + value + "' (want 0-12 or a tag such as QUEUE)";
                    return Parsed::kBad;
                }
                options->modules.emplace_back(GetModuleName(module));
                break;
            }
            case 't': {
                uint64_t thread = 0;
                if (!ParseThread(value, &thread)) {
                    *why = "bad thread '" + value + "' (want the hexadecimal identifier of the T: field)";
                    return Parsed::kBad;
                }
                options->threads.push_back(thread);
                break;
            }
            case kSince:
            case kUntil: {
                const bool until = c == kUntil;
                if (!ParseTime(value, until, until ? &options->until : &options->since)) {
                    *why = "bad time '" + value + "' (want MM-DD[ HH[:MM[:SS]]])";
                    return Parsed::kBad;
                }
                (until ? options->has_until : options->has_since) = true;
                break;
            }
            case ':':
                *why = "option '" + OptionMissingValue(argv, optind) + "' needs a value";
                return Parsed::kBad;
            default:
                *why = "unknown log option '" + UnknownOption(argv, optind, optopt) + "'";
                return Parsed::kBad;
        }
    }
    if (argc - optind > 1) {
        *why = "log takes one log file";
        return Parsed::kBad;
    }
    if (optind < argc) options->path = argv[optind];
    if (options->path.empty()) {
        *why = "the log file must be named";
        return Parsed::kBad;
    }
    return Parsed::kOk;
}

int RunLog(const LogOptions &options) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The directory itself named, or standing at the log's name: there is
    // nothing to read, and saying nothing would look like an empty log.
    struct stat st;
    if (::stat(options.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qlx_smconf: %s is a directory, not a log file\n", options.path.c_str());
        return 1;
    }
    Stream stream(options);
    return stream.Run(options.follow);
}

}  // namespace qlx::tools
