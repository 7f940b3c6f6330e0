// Checks that rest on file permissions, which root's rights would defeat
// (root reads every file). As an ordinary user a check runs directly; as
// root it runs in a forked child that drops to the ids of the user nobody
// (getpwnam("nobody")), with no supplementary groups, so that CI, which
// runs as root, runs these checks too.
#ifndef QLX_TESTS_COMMON_UNPRIVILEGED_H
#define QLX_TESTS_COMMON_UNPRIVILEGED_H

#include <functional>
#include <string>
#include <vector>

namespace qlx::test {

// Runs the gtest check without root's rights. As root: `dirs` (prepared by
// the caller, who may have closed some of their files to other users)
// belong to nobody while the child runs and to their old owners afterwards,
// so the child may create and rename files there; the child's failures are
// printed by the child as they happen and fail the test here. False, with
// the reason in *why, when the check could not run: no user nobody, or a
// directory above `dirs` that nobody may not enter (a build tree inside a
// private home directory); the caller skips then.
bool RunUnprivileged(const std::function<void()> &check, const std::vector<std::string> &dirs,
                     std::string *why);

// As RunUnprivileged for a check that only answers: true when it ran and
// held.
bool Unprivileged(const std::function<bool()> &check);

}  // namespace qlx::test

#endif  // QLX_TESTS_COMMON_UNPRIVILEGED_H
