// INI text parsing and editing, and the file side of reads and writes.
//
// A writer holds an exclusive flock on "<file>.lock" from before it reads
// the file until its replacement is in place, so writers of different keys
// never lose each other's update. flock locks belong to the open file
// description and every writer opens the lock file itself, so this
// serialises the threads of one process as well as processes. The lock
// file is never removed: a writer that removed it could let a later writer
// lock a fresh file while an earlier one still holds the old.
//
// The lock file is opened without following a link. Anything but a regular
// file found at its name (a link, a directory, a FIFO) is removed and the
// lock file made anew; that repair happens under an flock on the directory,
// so two writers repairing at once cannot remove the lock file the other
// has just made and then lock different files. A regular file is never
// removed, so a lock once held always stays on the file at the name.
//
// The new text goes to "<file>.tmp" (only a lock holder touches that name,
// so whatever is found there was left by a writer that died, or put there
// by hand, and is removed: a file, a link (never what it names), a FIFO or
// a whole directory), is synced, renamed over the file, and the directory
// is synced. A reader opens either the old file or the new one, always
// whole, so reads take no lock.
#include "ini_file.h"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "varnex.h"

namespace varnex::ini {
namespace {

// ---- Text ----------------------------------------------------------------

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Index of the first `c` in text[from, to), or `to`.
size_t FindIn(std::string_view text, size_t from, size_t to, char c) {
    const void *hit = std::memchr(text.data() + from, c, to - from);
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - text.data()) : to;
}

size_t SkipBlanks(std::string_view text, size_t from, size_t to) {
    while (from < to && IsBlank(text[from])) ++from;
    return from;
}

size_t DropTrailingBlanks(std::string_view text, size_t from, size_t to) {
    while (to > from && IsBlank(text[to - 1])) --to;
    return to;
}

std::string_view Trimmed(std::string_view text, size_t from, size_t to) {
    from = SkipBlanks(text, from, to);
    return text.substr(from, DropTrailingBlanks(text, from, to) - from);
}

struct Line {
    size_t begin = 0;
    size_t end = 0;   // end of the content, before the line end
    size_t next = 0;  // start of the following line
    bool terminated = false;
};

Line LineAt(std::string_view text, size_t pos) {
    Line line;
    line.begin = pos;
    line.end = FindIn(text, pos, text.size(), '\n');
    line.terminated = line.end < text.size();
    line.next = line.terminated ? line.end + 1 : line.end;
    if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
    return line;
}

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;
    size_t value_begin = 0;
    size_t value_end = 0;
};

Parsed Parse(std::string_view text, const Line &line) {
    Parsed out;
    const size_t start = SkipBlanks(text, line.begin, line.end);
    if (start == line.end || text[start] == ';' || text[start] == '#') return out;
    if (text[start] == '[') {
        const size_t close = FindIn(text, start + 1, line.end, ']');
        if (close == line.end) return out;
        out.kind = Kind::Section;
        out.name = Trimmed(text, start + 1, close);
        return out;
    }
    const size_t eq = FindIn(text, start, line.end, '=');
    if (eq == line.end) return out;
    out.kind = Kind::Key;
    out.name = text.substr(start, DropTrailingBlanks(text, start, eq) - start);
    out.value_begin = SkipBlanks(text, eq + 1, line.end);
    out.value_end = DropTrailingBlanks(text, out.value_begin, line.end);
    return out;
}

void SetAnchor(Lookup &r, const Line &line) {
    r.insert_at = line.next;
    r.insert_after_open_line = !line.terminated;
}

// The line end of the text's first line; "\n" when it has none.
std::string_view LineEndStyle(std::string_view text) {
    const size_t nl = text.find('\n');
    return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// What ends a last line that has no line end: a "\r" already there only
// needs its "\n".
std::string_view Terminator(std::string_view text, std::string_view eol) {
    return !text.empty() && text.back() == '\r' ? std::string_view("\n") : eol;
}

bool HasLineEnd(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool IsWritableName(std::string_view name) {
    return !name.empty() && name.find_first_of("\r\n[]=") == std::string_view::npos &&
           !IsBlank(name.front()) && !IsBlank(name.back());
}

// ---- Files ---------------------------------------------------------------

// Closes the descriptor on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_;
};

int Open(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The whole file. 0; NOT_FOUND when it does not exist; IO_ERROR when it
// cannot be read or is not a regular file (O_NONBLOCK keeps a FIFO from
// blocking the open).
int32_t LoadFile(const char *path, std::string *text, struct stat *st) {
    Fd fd(Open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return errno == ENOENT || errno == ENOTDIR ? SM_STATUS_NOT_FOUND : SM_STATUS_IO_ERROR;
    if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return SM_STATUS_IO_ERROR;
    // One byte more than the size, so that a file read whole ends with one
    // read that gives 0; the loop still follows a file that grows.
    text->assign(static_cast<size_t>(st->st_size > 0 ? st->st_size : 0) + 1, '\0');
    size_t have = 0;
    for (;;) {
        if (have == text->size()) text->resize(text->size() * 2);
        const ssize_t n = ::read(fd.get(), &(*text)[have], text->size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SM_STATUS_IO_ERROR;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    text->resize(have);
    return SM_STATUS_SUCCESS;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string DirectoryOf(const std::string &file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// True when a user other than the process's effective user (root aside)
// may create entries in `dir`: a group or the world may write it, or
// another user owns it. Also when it cannot be examined.
bool OthersMayWrite(const std::string &dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return true;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    return st.st_uid != ::geteuid() && st.st_uid != 0;
}

// The file a write replaces: the path itself, or the file a symbolic link
// names (replacing the link by a file would cut it off from its target).
// IO_ERROR when it exists and is not a regular file, or when it is a
// dangling link. A link in a directory where other users may create
// entries is refused too (IO_ERROR): anyone who can write there could
// plant it to have the file it names replaced, with the writer's rights,
// and a lock file made beside that file.
int32_t ResolveTarget(const char *path, std::string *target) {
    target->assign(path);
    if (target->empty() || target->back() == '/') return SM_STATUS_IO_ERROR;
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT ? SM_STATUS_SUCCESS : SM_STATUS_IO_ERROR;
    if (S_ISLNK(st.st_mode)) {
        if (OthersMayWrite(DirectoryOf(*target))) return SM_STATUS_IO_ERROR;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
        if (!real) return SM_STATUS_IO_ERROR;
        target->assign(real.get());
        if (::stat(target->c_str(), &st) != 0) return SM_STATUS_IO_ERROR;
    }
    return S_ISREG(st.st_mode) ? SM_STATUS_SUCCESS : SM_STATUS_IO_ERROR;
}

// How deep a stale directory at a writer's name is taken apart; deeper
// trees are left alone (the write then fails) rather than risk the stack.
constexpr int kMaxRemoveDepth = 32;

// Removes what stands at `name` (relative to `dirfd`) without following any
// link: a file, link or FIFO is unlinked, a directory emptied and removed.
// Inner entries are reached through the directory's own descriptor, so a
// link swapped in during the walk never leads out of it. True when nothing
// is left at the name.
bool RemoveEntry(int dirfd, const char *name, int depth) {
    if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
    if ((errno != EISDIR && errno != EPERM) || depth <= 0) return false;
    const int raw = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return errno == ENOENT;
    DIR *dir = ::fdopendir(raw);
    if (!dir) {
        ::close(raw);
        return false;
    }
    // Names first, removal after: removing entries while the stream reads
    // them may make it skip some.
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    bool ok = true;
    for (const std::string &n : names) ok = RemoveEntry(::dirfd(dir), n.c_str(), depth - 1) && ok;
    ::closedir(dir);
    return ok && (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool RemoveStale(const std::string &path) {
    return RemoveEntry(AT_FDCWD, path.c_str(), kMaxRemoveDepth);
}

// A descriptor that holds an flock (or is about to), known to the fork
// handler below. An flock belongs to the open file description, which a
// child of fork() keeps open through its copy of the descriptor: without
// more, a child that lives on without exec would hold the lock after the
// parent's own writer closed its descriptor, and every writer of the parent
// (and of other processes) would wait for the child's end. The child closes
// its copies at once instead, so the lock lasts exactly as long as the
// parent's hold. The open and the close are made under the registry's lock,
// so that no fork falls between an open and its registration, or between a
// close and the removal.
class LockingFd {
public:
    LockingFd() = default;
    ~LockingFd() { Close(); }
    LockingFd(const LockingFd &) = delete;
    LockingFd &operator=(const LockingFd &) = delete;

    // Opens as Open does; false (errno set) when it fails.
    bool OpenAt(const char *path, int flags, mode_t mode = 0) {
        std::lock_guard<std::mutex> hold(g_lock);
        fd_ = Open(path, flags, mode);
        if (fd_ < 0) return false;
        next_ = g_first;
        if (next_ != nullptr) next_->prev_ = this;
        g_first = this;
        return true;
    }
    void Close() {
        std::lock_guard<std::mutex> hold(g_lock);
        if (fd_ < 0) return;
        const int saved = errno;
        ::close(fd_);
        errno = saved;
        fd_ = -1;
        if (prev_ != nullptr) prev_->next_ = next_;
        if (next_ != nullptr) next_->prev_ = prev_;
        if (g_first == this) g_first = next_;
        prev_ = next_ = nullptr;
    }
    int get() const { return fd_; }

    static void PrepareFork() { g_lock.lock(); }
    static void ParentAfterFork() { g_lock.unlock(); }
    // The registered descriptors are copies of the parent's: closed here,
    // they leave the locks to the parent. Their owners are threads that do
    // not exist in the child (or the forking thread, whose own close then
    // finds nothing left to do).
    static void ChildAfterFork() {
        for (LockingFd *f = g_first; f != nullptr; f = f->next_) {
            ::close(f->fd_);
            f->fd_ = -1;
        }
        g_first = nullptr;
        g_lock.unlock();
    }

private:
    static std::mutex g_lock;
    static LockingFd *g_first;
    int fd_ = -1;
    LockingFd *prev_ = nullptr;
    LockingFd *next_ = nullptr;
};
std::mutex LockingFd::g_lock;
LockingFd *LockingFd::g_first = nullptr;

// Registered at load, before any writer runs.
[[maybe_unused]] const bool g_fork_registered =
    pthread_atfork(LockingFd::PrepareFork, LockingFd::ParentAfterFork, LockingFd::ChildAfterFork) == 0;

// The writers' lock on "<file>.lock", held until destruction.
class WriterLock {
public:
    // False when the lock file cannot be opened (a missing directory), made
    // anew, or locked. Opened read-only when it may not be written: flock
    // needs no write access, and the lock file may belong to another user.
    bool Acquire(const std::string &path) {
        // A second repair is only needed when something put a new leftover
        // in place while this writer repaired; a third attempt gives up.
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool stale = false;
            if (OpenLockFile(path, &stale)) {
                while (::flock(fd_.get(), LOCK_EX) != 0) {
                    if (errno != EINTR) return false;
                }
                return true;
            }
            if (!stale || !ClearName(path)) return false;
        }
        return false;
    }
    WriterLock() = default;
    ~WriterLock() = default;  // the close drops the lock
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

private:
    // Opens the lock file; false with *stale set when something other than
    // a regular file stands at its name. O_NONBLOCK keeps a FIFO from
    // blocking the open.
    bool OpenLockFile(const std::string &path, bool *stale) {
        const int base = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
        if (!fd_.OpenAt(path.c_str(), O_RDWR | O_CREAT | base, 0644) && (errno == EACCES || errno == EROFS))
            fd_.OpenAt(path.c_str(), O_RDONLY | base);
        if (fd_.get() < 0) {
            *stale = errno == ELOOP || errno == EISDIR;
            return false;
        }
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *stale = true;
            fd_.Close();
            return false;
        }
        return true;
    }

    // Removes what stands at the lock file's name unless it is a regular
    // file (another writer may have made it meanwhile), under an flock on
    // the directory that every repairing writer takes.
    static bool ClearName(const std::string &path) {
        LockingFd dir;
        if (!dir.OpenAt(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) return false;
        while (::flock(dir.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return false;
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
        return S_ISREG(st.st_mode) || RemoveStale(path);
    }

    LockingFd fd_;
};

// Gives the temporary the replaced file's owner and permission bits (the
// owner first: a change of owner clears the set-id bits). A file whose
// owner cannot be kept is not replaced.
bool KeepOwnerAndMode(int fd, const struct stat &old) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// A directory sync that the file system does not support (EINVAL) counts
// as done.
bool SyncDirectory(const std::string &dir) {
    Fd fd(Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return false;
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

struct ReplacePaths {
    std::string target;
    std::string temp;
    std::string dir;
};

// Puts `bytes` in place of the file through the temporary. `old` is the
// replaced file's status, null for a new file (made 0644 less the umask).
// The original stays untouched unless the rename happened; a failure of
// the directory sync after it is still an error, because the new text may
// not survive a crash.
int32_t Replace(const ReplacePaths &paths, std::string_view bytes, const struct stat *old) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    const mode_t mode = old ? 0600 : 0644;
    int raw = Open(paths.temp.c_str(), flags, mode);
    if (raw < 0 && errno == EEXIST && RemoveStale(paths.temp)) raw = Open(paths.temp.c_str(), flags, mode);
    Fd fd(raw);
    if (!fd.ok()) return SM_STATUS_IO_ERROR;
    bool ok =
        WriteAll(fd.get(), bytes) && (!old || KeepOwnerAndMode(fd.get(), *old)) && ::fsync(fd.get()) == 0;
    ok = fd.Close() && ok;
    if (!ok || ::rename(paths.temp.c_str(), paths.target.c_str()) != 0) {
        ::unlink(paths.temp.c_str());
        return SM_STATUS_IO_ERROR;
    }
    return SyncDirectory(paths.dir) ? SM_STATUS_SUCCESS : SM_STATUS_IO_ERROR;
}

}  // namespace

// ---- Text ----------------------------------------------------------------

Lookup Find(std::string_view text, std::string_view section, std::string_view key) {
    Lookup r;
    if (section.empty() || key.empty()) return r;
    bool in_section = false;  // under a header of the section
    bool in_first = false;    // under its first header
    for (size_t pos = 0; pos < text.size();) {
        const Line line = LineAt(text, pos);
        pos = line.next;
        const Parsed p = Parse(text, line);
        if (p.kind == Kind::Section) {
            in_section = EqualsNoCase(p.name, section);
            in_first = in_section && !r.section_found;
            if (in_first) {
                r.section_found = true;
                SetAnchor(r, line);
            }
        } else if (p.kind == Kind::Key && in_section) {
            if (EqualsNoCase(p.name, key)) {
                r.key_found = true;
                r.value_begin = p.value_begin;
                r.value_end = p.value_end;
                return r;
            }
            if (in_first) SetAnchor(r, line);
        }
    }
    return r;
}

std::string_view ValueOf(std::string_view text, const Lookup &found) {
    const size_t end = FindIn(text, found.value_begin, found.value_end, '\0');
    return text.substr(found.value_begin,
                       DropTrailingBlanks(text, found.value_begin, end) - found.value_begin);
}

bool IsWritableSection(std::string_view name) {
    return IsWritableName(name);
}

bool IsWritableKey(std::string_view name) {
    return IsWritableName(name) && name.front() != ';' && name.front() != '#';
}

bool IsWritableValue(std::string_view value) {
    return !HasLineEnd(value);
}

std::string WithValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
    const Lookup found = Find(text, section, key);
    std::string out;
    if (found.key_found) {
        out.reserve(text.size() - (found.value_end - found.value_begin) + value.size());
        out.append(text.substr(0, found.value_begin)).append(value).append(text.substr(found.value_end));
        return out;
    }
    const std::string_view eol = LineEndStyle(text);
    const size_t at = found.section_found ? found.insert_at : text.size();
    const bool open_line =
        found.section_found ? found.insert_after_open_line : !text.empty() && text.back() != '\n';
    out.reserve(text.size() + section.size() + key.size() + value.size() + 4 * eol.size() + 3);
    out.append(text.substr(0, at));
    if (open_line) out.append(Terminator(text, eol));
    if (!found.section_found) out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    out.append(text.substr(at));
    return out;
}

// ---- Files ---------------------------------------------------------------

int32_t ReadValue(const char *path, std::string_view section, std::string_view key, std::string *value) {
    std::string text;
    struct stat st;
    const int32_t rc = LoadFile(path, &text, &st);
    if (rc != SM_STATUS_SUCCESS) return rc;
    const Lookup found = Find(text, section, key);
    if (!found.key_found) return SM_STATUS_NOT_FOUND;
    value->assign(ValueOf(text, found));
    return SM_STATUS_SUCCESS;
}

int32_t WriteValue(const char *path, std::string_view section, std::string_view key, std::string_view value) {
    ReplacePaths paths;
    int32_t rc = ResolveTarget(path, &paths.target);
    if (rc != SM_STATUS_SUCCESS) return rc;
    paths.temp = paths.target + ".tmp";
    paths.dir = DirectoryOf(paths.target);

    WriterLock lock;
    if (!lock.Acquire(paths.target + ".lock")) return SM_STATUS_IO_ERROR;
    std::string text;
    struct stat old;
    rc = LoadFile(paths.target.c_str(), &text, &old);
    if (rc != SM_STATUS_SUCCESS && rc != SM_STATUS_NOT_FOUND) return rc;
    const bool exists = rc == SM_STATUS_SUCCESS;
    const std::string updated = WithValue(text, section, key, value);
    if (exists && updated == text) return SM_STATUS_SUCCESS;  // the value is already stored
    return Replace(paths, updated, exists ? &old : nullptr);
}

}  // namespace varnex::ini
