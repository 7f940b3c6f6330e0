// How a DebugLevels value reads: the library's start-up and the
// configuration tool both use this, so that the tool shows the levels the
// library will run with. Header only: compiled into each, exported by
// neither.
#ifndef QLX_LOG_DEBUG_LEVELS_H
#define QLX_LOG_DEBUG_LEVELS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qlx_log.h"

namespace qlx::log {

// The level of a module that the value gives none.
inline constexpr uint8_t kDefaultLevel = 3;

// Fields split at commas as strtok does (empty fields skipped), each read as
// strtol does in base 10 (which stops at the comma) and cut to its low 8
// bits, into levels[0], levels[1], ...; modules beyond the fields keep their
// levels, fields beyond the modules are ignored.
inline void ParseLevels(const char *text, uint8_t (&levels)[QLX_MODULE_COUNT]) noexcept {
    uint32_t module = 0;
    for (const char *p = text; *p != '\0' && module < QLX_MODULE_COUNT;) {
        if (*p == ',') {
            ++p;
            continue;
        }
        levels[module++] = static_cast<uint8_t>(std::strtol(p, nullptr, 10));
        p = std::strchr(p, ',');
        if (p == nullptr) break;
    }
}

}  // namespace qlx::log

#endif  // QLX_LOG_DEBUG_LEVELS_H
