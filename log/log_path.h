// The log path as the library reads it. DebugPath is an exported string
// that DebugInit replaces and a caller may assign; the library never reads
// it where another thread may be changing it. It reads a copy instead: an
// immutable string, published whole, that a reader uses without any lock
// (in particular without the log mutex, which a caller handling DebugFile
// may hold). A copy that is replaced is kept until the library is unloaded,
// so a reader that still has it reads valid memory.
#ifndef QLX_LOG_LOG_PATH_H
#define QLX_LOG_LOG_PATH_H

#include <climits>
#include <cstddef>
#include <string>

namespace qlx::log {

// The longest log path the library uses is one byte less (the zero byte
// then fills a PATH_MAX buffer): a longer DebugPath reads as none, and
// DebugInit keeps the path it had rather than set a longer one.
inline constexpr size_t kMaxLogPath = PATH_MAX;

// The current copy of the log path, brought up to date with DebugPath
// first (a caller may have assigned it). Takes only the path's own lock,
// held for a comparison and, when the text changed, a copy. Without memory
// for a new copy the old one is given.
const std::string &LogPath() noexcept;

// DebugInit's replacement of the path: `path` goes into DebugPath and a new
// copy is published; `path` receives the old text. False (nothing changed)
// when memory runs out.
bool ReplaceLogPath(std::string &path) noexcept;

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_PATH_H
