// The library's buffer protocol, for every call that hands a text out
// through (buffer, size): *size is read as the room in the buffer. When the
// text and its zero byte do not fit, *size receives the size needed and the
// result is QLX_BUFFER_TOO_SMALL, the buffer untouched; otherwise the text
// is copied, *size receives the bytes written and the result is 0. A null
// size, or a null buffer with enough room claimed, gives QLX_FAILURE.
#ifndef QLX_UTIL_COPY_OUT_H
#define QLX_UTIL_COPY_OUT_H

#include <cstdint>
#include <cstring>
#include <string>

#include "qlx_types.h"

namespace qlx::util {

inline int32_t CopyOut(const std::string &text, char *buffer, uint32_t *size) noexcept {
    if (size == nullptr) return QLX_FAILURE;
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (*size < needed) {
        *size = needed;
        return QLX_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return QLX_FAILURE;
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return QLX_SUCCESS;
}

}  // namespace qlx::util

#endif  // QLX_UTIL_COPY_OUT_H
