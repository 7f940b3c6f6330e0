/*
 * How a DebugLevels value ([general] DebugLevels of the service INI file)
 * reads, for programs that show or change the levels the library will run
 * with (the operator tool). DebugInit reads the value with this very
 * function, so the two cannot disagree.
 *
 * Not part of the umbrella header: include it where the levels are read.
 * The function is static inline and no exported name.
 */
#ifndef QLX_DEBUG_LEVELS_H
#define QLX_DEBUG_LEVELS_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qlx_log.h"
#include "qlx_types.h"

/* The level of a module that the value gives none. */
#define QLX_DEFAULT_DEBUG_LEVEL 3

/* Fields split at commas as strtok does (empty fields skipped), each read
 * as strtol does in base 10 (which stops at the next comma) and cut to its
 * low 8 bits, into levels[0], levels[1], ...; modules beyond the fields
 * keep their levels, fields beyond the modules are ignored. */
static inline void qlx_parse_debug_levels(const char *text, uint8_t levels[QLX_MODULE_COUNT]) QLX_NOTHROW {
    uint32_t module = 0;
    const char *p = text;
    while (p != NULL && *p != '\0' && module < QLX_MODULE_COUNT) {
        if (*p == ',') {
            ++p;
            continue;
        }
        levels[module++] = (uint8_t)strtol(p, NULL, 10);
        p = strchr(p, ',');
    }
}

#endif /* QLX_DEBUG_LEVELS_H */
