// Argument parsing shared by the commands of qlx_smconf.
#ifndef QLX_TOOLS_TOOL_ARGS_H
#define QLX_TOOLS_TOOL_ARGS_H

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "qlx_sm_queue.h"

namespace qlx::tools {

// Decimal digits only: no blanks, signs or suffixes, which strtoul would
// let through.
inline bool ParseNumber(const char *text, unsigned long max, unsigned long *out) {
    if (!*text) return false;
    unsigned long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

// A module by number or by tag (any letter case).
inline bool ParseModule(const char *text, uint32_t *module) {
    unsigned long n = 0;
    if (ParseNumber(text, QLX_MODULE_COUNT - 1, &n)) {
        *module = static_cast<uint32_t>(n);
        return true;
    }
    for (uint32_t m = 0; m < QLX_MODULE_COUNT; ++m) {
        if (strcasecmp(text, GetModuleName(m)) == 0) {
            *module = m;
            return true;
        }
    }
    return false;
}

// The option getopt_long has just refused, as the user wrote it. An unknown
// short option is in optopt ("-x" of "-fx": optind may still stand on its
// cluster); an unknown long one, and one whose value is missing, is the
// argument before optind ("--frob", "--since", "-m").
inline std::string UnknownOption(char **argv, int next, int short_code) {
    if (short_code != 0) return std::string("-") + static_cast<char>(short_code);
    const char *arg = argv[next - 1];
    const char *eq = std::strchr(arg, '=');
    return eq != nullptr ? std::string(arg, eq) : std::string(arg);
}

inline std::string OptionMissingValue(char **argv, int next) {
    return argv[next - 1];
}

}  // namespace qlx::tools

#endif  // QLX_TOOLS_TOOL_ARGS_H
