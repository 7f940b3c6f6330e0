/*
 * Runs a check with ordinary rights: directly for a normal user, in a forked child with nobody's
 * ids for root. The child's verdict travels back only as its exit code, a ChildExit value, because
 * nothing it changes in memory reaches the parent. RunUnprivileged also lends directories to
 * nobody around the fork and turns the code into a test failure or a reason to skip; Unprivileged
 * reduces it to a bool.
 */
#include "common/unprivileged.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qlx::test {
namespace {

// How the child ends.
enum ChildExit { kHeld = 0, kFailed = 1, kNoDrop = 2, kOutOfReach = 3 };

// Forks a child that drops to nobody's ids, checks that it can enter every
// one of `dirs`, and ends with what `body` gives. The parent's result: the
// child's exit code, or -1 when it did not exit.
int InChildAsNobody(const passwd &nobody, const std::vector<std::string> &dirs,
                    const std::function<ChildExit()> &body) {
    std::fflush(nullptr);  // no buffered output of the parent's twice
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: after setuid the process no longer has the right to change its
        // groups.
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(nobody.pw_gid) == 0 &&
                             setuid(nobody.pw_uid) == 0 && geteuid() == nobody.pw_uid;
        ChildExit result = dropped ? kHeld : kNoDrop;
        for (const auto &dir : dirs) {
            // access judges by the real user id, which setuid has changed too when called as root.
            // The first directory out of reach settles the result, and the body is not run.
            if (result == kHeld && access(dir.c_str(), X_OK) != 0) result = kOutOfReach;
        }
        if (result == kHeld) result = body();
        // _exit does not flush stdio, so the failures printed by the check would be lost without
        // this.
        std::fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The directories handed to nobody for a while, given back at the end.
class LentDirectories {
public:
    // Changes the owner of the directories themselves, not of the files in them. One that cannot
    // be handed over is recorded as a failure and left out of lent_, so the destructor does not
    // touch it.
    LentDirectories(const std::vector<std::string> &dirs, const passwd &to) {
        for (const auto &dir : dirs) {
            struct stat st {};
            if (stat(dir.c_str(), &st) != 0 || chown(dir.c_str(), to.pw_uid, to.pw_gid) != 0) {
                ADD_FAILURE() << "cannot hand " << dir << " to " << to.pw_name;
                continue;
            }
            lent_.push_back({dir, st.st_uid, st.st_gid});
        }
    }
    ~LentDirectories() {
        for (const auto &l : lent_) {
            if (chown(l.dir.c_str(), l.uid, l.gid) != 0) ADD_FAILURE() << "cannot take back " << l.dir;
        }
    }
    LentDirectories(const LentDirectories &) = delete;
    LentDirectories &operator=(const LentDirectories &) = delete;

private:
    struct Lent {
        std::string dir;
        uid_t uid;
        gid_t gid;
    };
    std::vector<Lent> lent_;
};

// The failures the current test has recorded so far.
int FailuresSoFar() {
    // Needs a running test: current_test_info is null outside one.
    const testing::TestResult *result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
    return failed;
}

}  // namespace

bool RunUnprivileged(const std::function<void()> &check, const std::vector<std::string> &dirs,
                     std::string *why) {
    if (geteuid() != 0) {
        check();
        return true;
    }
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        *why = "as root, and there is no user nobody to drop to";
        return false;
    }
    // getpwnam's result lies in static storage that a later call may overwrite, hence the copy.
    const passwd to = *nobody;
    int code = -1;
    {
        // The inner block gives the directories back before the code is judged. The child leaves
        // through _exit, so its copy of this object is not destroyed and takes nothing back early.
        LentDirectories lent(dirs, to);
        code = InChildAsNobody(to, dirs, [&] {
            // The child inherits the failures recorded before the fork, so only an increase
            // counts: 1 before and 1 after still means that the check held.
            const int before = FailuresSoFar();
            check();
            return FailuresSoFar() == before ? kHeld : kFailed;
        });
    }
    switch (code) {
        case kHeld:
            return true;
        case kOutOfReach:
            *why =
                "as root, and nobody may not enter the scratch directories (a directory above them is "
                "closed to other users)";
            return false;
        case kFailed:
            ADD_FAILURE() << "the check failed as nobody (its failures are printed above)";
            return true;
        case kNoDrop:
            ADD_FAILURE() << "the child could not drop to nobody's ids";
            return true;
        default:
            ADD_FAILURE() << "the child running as nobody did not exit (code " << code << ")";
            return true;
    }
}

bool Unprivileged(const std::function<bool()> &check) {
    if (geteuid() != 0) return check();
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) return false;
    // A failed fork, a child ended by a signal and a failed drop all differ from kHeld and so
    // answer false.
    return InChildAsNobody(*nobody, {}, [&] { return check() ? kHeld : kFailed; }) == kHeld;
}

}  // namespace qlx::test
