#include "soak/faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace qlx::soak {
namespace {

constexpr off_t kRotateAbove = 104857600;
// Files this close to the threshold are left to rotate by their own lines.
constexpr off_t kNearThreshold = 90 << 20;

// True when every thread of the process is stopped (or it is gone).
bool AllStopped(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR *d = opendir(path);
    if (d == nullptr) return true;
    bool stopped = true;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char stat_path[384];
        std::snprintf(stat_path, sizeof stat_path, "%s/%s/stat", path, e->d_name);
        FILE *f = std::fopen(stat_path, "r");
        if (f == nullptr) continue;
        char text[512];
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
        const char *paren = std::strrchr(text, ')');  // the state follows the name
        if (paren != nullptr && paren[1] == ' ' && paren[2] != 'T' && paren[2] != 't') stopped = false;
    }
    closedir(d);
    return stopped;
}

}  // namespace

bool MountSmallDisk(const std::string &dir, uint32_t mib, std::string *why) {
    if (geteuid() != 0) {
        *why = "needs root";
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        *why = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
    }
    const std::string options = "size=" + std::to_string(mib) + "m,mode=0755";
    if (mount("qlx-soak", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

uint64_t DiskFiller::Fill() {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    filled_ = true;
    static const std::vector<char> block(1 << 20, 'F');
    uint64_t written = 0;
    size_t size = block.size();
    // Large writes first, then smaller ones, down to the last byte.
    while (size > 0) {
        const ssize_t n = write(fd, block.data(), size);
        if (n > 0) {
            written += static_cast<uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            size /= 2;
        }
    }
    close(fd);
    return written;
}

void DiskFiller::Free() {
    if (!filled_) return;
    unlink(path_.c_str());
    filled_ = false;
}

bool GrowLogPastRotation(const std::string &path, uint64_t dev, uint64_t ino) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Only ever larger: a size below the file's end would cut lines off.
    const bool grown = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
                       static_cast<uint64_t>(st.st_ino) == ino && st.st_size < kNearThreshold &&
                       ftruncate(fd, kRotateAbove + 4096) == 0;
    close(fd);
    return grown;
}

void KillWorker(pid_t pid, bool mid_write) {
    if (!mid_write) {
        kill(pid, SIGSTOP);
        // A thread in the kernel stops when its call returns; a write to a
        // regular file is not cut by SIGSTOP.
        for (int i = 0; i < 2000 && !AllStopped(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
}

}  // namespace qlx::soak
