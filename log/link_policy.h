// Whether the log follows a symbolic link at the last component of its
// file's path. Where a user other than the process's own (or a group) may
// create entries in the file's directory, anyone who can write there could
// plant a link named like the log and have the switch-on empty, and the
// lines fill, a file of the process's user that the link points to (the
// fatal print's default file likewise). There the log refuses such a link,
// as O_NOFOLLOW does, and stays off. In a directory that only the process's
// user (or root) can change, a link is followed, as the mode "w" follows
// it. No feature is lost: a rotation renames the link itself, so a link at
// the log's path never survives the first rotation in any case.
#ifndef QLX_LOG_LINK_POLICY_H
#define QLX_LOG_LINK_POLICY_H

namespace qlx::log {

// The flags that open(2) adds for `path`: O_NOFOLLOW where the directory
// lets other users in (or cannot be examined), else none.
int LinkFlagsFor(const char *path) noexcept;

}  // namespace qlx::log

#endif  // QLX_LOG_LINK_POLICY_H
