// The faults the supervisor brings upon the workers, besides the time zone
// changes the workers make themselves (ChangeTimeZone).
#ifndef QLX_TESTS_SOAK_FAULTS_H
#define QLX_TESTS_SOAK_FAULTS_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qlx::soak {

// Mounts a tmpfs of `mib` MiB on the directory, in a mount namespace of
// this process's own (the workers it starts inherit it; nothing is left
// behind on the machine when they are gone). Needs root.
bool MountSmallDisk(const std::string &dir, uint32_t mib, std::string *why);

// Fills the directory's file system to the last byte with a file of its
// own, and frees it again.
class DiskFiller {
public:
    explicit DiskFiller(std::string dir) : path_(std::move(dir) + "/filler") {}
    ~DiskFiller() { Free(); }
    DiskFiller(const DiskFiller &) = delete;
    DiskFiller &operator=(const DiskFiller &) = delete;
    // The bytes written before the disk was full.
    uint64_t Fill();
    void Free();

private:
    std::string path_;
    bool filled_ = false;
};

// Grows the file at the path sparsely past 100 MiB (only its size: the
// bytes in it stay, and the next lines land after the hole), as a log that
// had been written for long would be; the workers' logs then rotate at
// their next look at the file's end. Only the file (dev, ino) is grown.
// False when it is not at the path, or near the threshold already.
bool GrowLogPastRotation(const std::string &path, uint64_t dev, uint64_t ino);

// Kills a worker with SIGKILL. Unless `mid_write`, it is stopped first and
// killed only once all its threads have stopped, so that no write(2) is cut
// short; with it, the kill may cut a write(2), whose fragment the next
// writer of another process must mend.
void KillWorker(pid_t pid, bool mid_write);

}  // namespace qlx::soak

#endif
