// Trims of the space character (0x20) only: tabs, line ends and other
// white space are text like any other byte.
#include <cstddef>
#include <cstring>
#include <string>

#include "qlx_string.h"

namespace {

struct Stretch {
    size_t first;
    size_t length;  // 0: nothing but spaces (or nothing at all)
};

// The part of text[0, size) between the leading and the trailing spaces.
Stretch Untrimmed(const char *text, size_t size) {
    size_t first = 0;
    while (first < size && text[first] == ' ') ++first;
    if (first == size) return {0, 0};
    size_t last = size - 1;  // text[first] is not a space, so this stops
    while (text[last] == ' ') --last;
    return {first, last - first + 1};
}

}  // namespace

extern "C" {

void StripLeadingTrailingSpaces2(sm_string handle) noexcept {
    Stretch s = Untrimmed(handle->data(), handle->size());
    // Erasing never allocates, so the trim cannot fail.
    handle->erase(s.first + s.length);
    handle->erase(0, s.first);
}

void StripLeadingTrailingSpaces(char *text) noexcept {
    if (text == nullptr) return;  // nothing to trim; there is no result to report it
    // Works in the caller's buffer directly (no copy, hence no allocation
    // that could fail): the kept stretch moves to the start and every byte
    // after it up to the old terminator becomes zero. Nothing beyond the old
    // terminator is written.
    size_t size = std::strlen(text);
    Stretch s = Untrimmed(text, size);
    std::memmove(text, text + s.first, s.length);
    std::memset(text + s.length, 0, size - s.length);
}

}  // extern "C"
