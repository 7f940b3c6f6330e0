// The formatter of the log's lines: vsnprintf's results, byte for byte, at a
// fraction of its cost for the conversions that log lines use.
#ifndef QLX_LOG_LINE_FORMAT_H
#define QLX_LOG_LINE_FORMAT_H

#include <cstdarg>
#include <cstddef>

namespace qlx::log {

// Formats like std::vsnprintf, with its whole contract: writes at most `size`
// bytes including the terminating NUL (nothing when size is 0, and buf may
// then be null), returns the length the whole output has (without the NUL),
// or a negative value exactly when vsnprintf fails (an encoding error, a
// length beyond INT_MAX). It reads the same arguments in the same order, and
// leaves `args` as vsnprintf would: indeterminate, for va_end only.
//
// Formatted here: literal text, %% and %d %i %u %x %X %s %p %c, with the
// lengths l, ll and z on the integers, the flags - 0 + space # where they
// apply to the conversion, and a width and precision given as digits or *.
// Everything else (other lengths and conversions, %n, positional arguments,
// wide characters, a field too wide) goes to vsnprintf from the first such
// conversion on, so the output is vsnprintf's in every case.
int FormatLine(char *buf, size_t size, const char *format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));

}  // namespace qlx::log

#endif  // QLX_LOG_LINE_FORMAT_H
