// The locked part of the log channel: writing one whole line with its
// rotation and flush, and opening the log file.
#ifndef QLX_LOG_LOG_WRITER_H
#define QLX_LOG_LOG_WRITER_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace qlx::log {

// The log is rotated once its position has grown beyond this (100 MiB).
inline constexpr long long kRotateAbove = 104857600;
// Backups kept by a rotation: DebugPrint always keeps 8; DebugPrint2 keeps
// 2 on ESXi, where the service's scratch space is small.
inline constexpr uint32_t kBackups = 8;
inline constexpr uint32_t kEsxBackups = 2;

enum class Backups { kHostRule, kAlways8 };

// The constant tag of a module type; "UNKNOWN" above 12.
const char *ModuleTag(uint32_t module_type);

// Opens DebugPath with the mode "w" (null when it cannot be opened).
FILE *OpenLogFile();

// Makes sure the line just written has reached the kernel. REQUIRES: the
// stream's lock is held (flockfile).
void FlushLine(FILE *file);

// Writes one line: takes the log mutex (drops the line when there is none
// or it cannot be taken), rotates when the file has grown too big, writes
// the prefix (with "<tag>: " unless tag is null) and the message, a newline
// unless the format holds one, and flushes.
void WriteLine(Backups backups, const char *tag, const char *format, va_list args);

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_WRITER_H
