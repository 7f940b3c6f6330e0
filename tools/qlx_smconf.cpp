// qlx_smconf: shows how libqlx_sm_queue resolves its configuration on this
// host, sets private values or the DebugLevels through the library's own
// operations, and reads the log with its backups (log_view.cpp).
//
// Exit codes: 0 done, 1 the library reported a failure, 2 bad arguments,
// 3 the value asked for is not set (kept apart from 1 so that a script can
// tell a missing key from a broken configuration).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qlx_debug_levels.h"
#include "qlx_paths.h"
#include "qlx_sm_queue.h"
#include "tools/log_view.h"
#include "tools/tool_args.h"
#include "varnex.h"

namespace {

using qlx::tools::ParseModule;
using qlx::tools::ParseNumber;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotSet = 3;
constexpr int32_t kNoRegistration = -1;

// Limits of the values the library reads itself. The stack size is in KiB
// and its size in bytes must fit 32 bits; a load list entry is "lib", the
// value and a zero byte in 33 bytes.
constexpr unsigned long kMaxStackKiB = 4194303;
constexpr size_t kMaxLoadListValue = 29;
constexpr unsigned kLoadListKeys = 9;

const char *const kSynopsis[] = {
    "qlx_smconf show",
    "qlx_smconf get <section> <key>",
    "qlx_smconf set <section> <key> <value>",
    "qlx_smconf levels <module>=<level> [<module>=<level> ...]",
    "qlx_smconf log [-f] [-m <module>]... [-t <thread>]... [--since <time>] [--until <time>] [<log file>]",
    "qlx_smconf --help | --version",
};

void PrintUsage(FILE *out) {
    const char *lead = "usage: ";
    for (const char *line : kSynopsis) {
        std::fprintf(out, "%s%s\n", lead, line);
        lead = "       ";
    }
    std::fputs(
        "\n"
        "show    the registration file, INI directory and files, install and logging\n"
        "        paths, the DebugLevels of every module, the load list and host probes\n"
        "get     prints one private value (sections beginning with \"ravune\" are read\n"
        "        from the events INI file, all others from the service INI file)\n"
        "set     writes one private value into the service INI file; the values the\n"
        "        library reads are checked first: [general] ThreadStackSize (KiB, a\n"
        "        number from the thread minimum to 4194303), [general] DebugLevels (up\n"
        "        to 13 levels 0-255 separated by commas) and [loadvils] vil0 to vil8\n"
        "        (a library name of 1 to 29 bytes)\n"
        "levels  sets the DebugLevels of the chosen modules (a module is its number\n"
        "        0-12 or its tag, e.g. QUEUE or VARPEN; a level is 0-255); the other\n"
        "        modules keep their configured levels\n"
        "log     prints the log file and its backups (.8 oldest to .1, then the file)\n"
        "        as one stream; the file is the default log file unless one is named.\n"
        "        -m/--module keeps the lines of a module (number or tag, repeatable),\n"
        "        -t/--thread those of a thread (the hexadecimal T: field), --since and\n"
        "        --until a time range (MM-DD[ HH[:MM[:SS]]], both ends included);\n"
        "        -f/--follow keeps printing what is written, across rotations\n"
        "\n"
        "exit codes: 0 done, 1 the library reported a failure, 2 bad arguments,\n"
        "            3 the value is not set\n",
        out);
}

// The reason, the usage line of the command (all of them for none) and
// where the rest is.
int Usage(const char *why, const char *synopsis = nullptr) {
    std::fprintf(stderr, "qlx_smconf: %s\n", why);
    if (synopsis) {
        std::fprintf(stderr, "usage: %s\n", synopsis);
    } else {
        std::fputs("usage: qlx_smconf show|get|set|levels|log ... | --help | --version\n", stderr);
    }
    std::fputs("Try 'qlx_smconf --help' for more information.\n", stderr);
    return kExitUsage;
}

int Usage(const std::string &why, const char *synopsis = nullptr) {
    return Usage(why.c_str(), synopsis);
}

// RAII for a string handle of the library.
struct Handle {
    sm_string h = sm_create();
    ~Handle() { sm_destroy(h); }
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    const char *c_str() const { return h->c_str(); }
};

// Levels as the library's start-up derives them from a DebugLevels value
// (the same parse), modules without a field at the default.
std::vector<uint32_t> LevelsFromValue(const std::string &value) {
    uint8_t parsed[QLX_MODULE_COUNT];
    std::memset(parsed, QLX_DEFAULT_DEBUG_LEVEL, sizeof parsed);
    qlx_parse_debug_levels(value.c_str(), parsed);
    return std::vector<uint32_t>(parsed, parsed + QLX_MODULE_COUNT);
}

std::string ValueFromLevels(const std::vector<uint32_t> &levels) {
    std::string out;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(levels[i]);
    }
    return out;
}

// Reads a private value; rc is the library's result.
int32_t ReadValue(const char *section, const char *key, std::string *value) {
    std::vector<char> buffer(4096, '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    int32_t rc = SSGetPrivateIniValue2(section, key, buffer.data(), &size);
    if (rc == 0) *value = buffer.data();
    return rc;
}

const char *Describe(int32_t rc) {
    switch (rc) {
        case 0:
            return "ok";
        case kNoRegistration:
            return "no registration file";
        case SM_STATUS_NOT_FOUND:
            return "not set";
        case SM_STATUS_DATA_OVERRUN:
            return "too long to read";
        case SM_STATUS_IO_ERROR:
            return "file cannot be read or written";
        case SM_STATUS_REFUSED:
            return "refused: a name or value would change the file's structure";
        default:
            return "failed";
    }
}

// What to create when the registration file is missing: without it the
// library finds no INI file at all.
void HintRegistration() {
    std::fprintf(stderr,
                 "qlx_smconf: create %s with a line\n"
                 "  kellmark.storage.inifilepath=<INI directory>\n",
                 QLX_REGISTRATION_FILE);
}

// Reports a failed library call; the exit code that goes with it.
int Failed(const std::string &what, int32_t rc) {
    std::fprintf(stderr, "qlx_smconf: %s: %s (status %d)\n", what.c_str(), Describe(rc), rc);
    if (rc == kNoRegistration) HintRegistration();
    return kExitFailed;
}

// The file a private value of `section` is read from.
std::string ReadFileOf(const char *section) {
    Handle dir;
    if (GetIniFilePath(dir.h) != 0) return std::string();
    return std::string(dir.c_str()) +
           (std::strncmp(section, "ravune", 6) == 0 ? QLX_EVENTS_INI_NAME : QLX_SERVICE_INI_NAME);
}

bool SameName(const char *a, const char *b) {
    return strcasecmp(a, b) == 0;
}

// Up to 13 fields of 0-255, each digits only, separated by single commas:
// the library would skip empty fields (shifting the modules after them)
// and read "x" as 0 or 300 as 44.
bool IsLevelList(const std::string &value) {
    size_t fields = 0, pos = 0;
    for (;;) {
        const size_t comma = value.find(',', pos);
        const std::string field =
            value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        unsigned long level = 0;
        if (!ParseNumber(field.c_str(), 255, &level) || ++fields > QLX_MODULE_COUNT) return false;
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

// Checks a value the library reads itself, so that the tool never stores
// one the library would misread, refuse or cut. Other keys are stored as
// given. Empty when the value is fit, else the reason.
std::string CheckValue(const char *section, const char *key, const char *value) {
    if (SameName(section, "general") && SameName(key, "ThreadStackSize")) {
        const long min_bytes = sysconf(_SC_THREAD_STACK_MIN);
        const unsigned long min_kib =
            min_bytes > 0 ? (static_cast<unsigned long>(min_bytes) + 1023) / 1024 : 1;
        unsigned long kib = 0;
        if (ParseNumber(value, kMaxStackKiB, &kib) && kib >= min_kib) return std::string();
        return "ThreadStackSize must be a number of KiB from " + std::to_string(min_kib) + " to " +
               std::to_string(kMaxStackKiB) + ", digits only";
    }
    if (SameName(section, "general") && SameName(key, "DebugLevels")) {
        if (IsLevelList(value)) return std::string();
        return "DebugLevels must be 1 to 13 levels of 0-255 separated by single commas, digits only";
    }
    if (SameName(section, "loadvils")) {
        unsigned long n = 0;
        if (strncasecmp(key, "vil", 3) != 0 || !ParseNumber(key + 3, kLoadListKeys - 1, &n) || key[4] != '\0')
            return "loadvils keys are vil0 to vil8; the library reads no other";
        const size_t len = std::strlen(value);
        if (len == 0 || len > kMaxLoadListValue || value[0] == ' ' || value[0] == '\t' ||
            value[len - 1] == ' ' || value[len - 1] == '\t')
            return "a load list value must be 1 to 29 bytes without blanks at either end";
    }
    return std::string();
}

int Show() {
    Handle ini_dir, install, logging;
    int32_t ini_rc = GetIniFilePath(ini_dir.h);
    GetInstallPath2(install.h);
    GetLoggingPath2(logging.h);
    std::printf("registration file:  %s%s\n", QLX_REGISTRATION_FILE, ini_rc == 0 ? "" : " (missing)");
    if (ini_rc != 0) HintRegistration();
    if (ini_rc == 0) {
        std::printf("INI directory:      %s\n", ini_dir.c_str());
        std::printf("service INI file:   %s%s\n", ini_dir.c_str(), QLX_SERVICE_INI_NAME);
        std::printf("events INI file:    %s%s\n", ini_dir.c_str(), QLX_EVENTS_INI_NAME);
    }
    std::printf("install directory:  %s\n", install.c_str());
    std::printf("logging directory:  %s\n", logging.c_str());

    std::string value;
    int32_t rc = ReadValue("general", "DebugLevels", &value);
    std::printf("DebugLevels:        %s\n", rc == 0 ? value.c_str() : Describe(rc));
    std::vector<uint32_t> levels = LevelsFromValue(rc == 0 ? value : std::string());
    for (uint32_t m = 0; m < QLX_MODULE_COUNT; ++m)
        std::printf("  %2u %-8s %u\n", m, GetModuleName(m), levels[m]);

    char **list = nullptr;
    uint32_t count = 0;
    if (GetVILLoadList(&list, &count) == 0) {
        std::printf("load list:          %u entr%s\n", count, count == 1 ? "y" : "ies");
        for (uint32_t i = 0; i < count; ++i) {
            std::printf("  %s\n", list[i]);
            SMFreeMem(list[i]);
        }
        SMFreeMem(list);
    } else {
        std::printf("load list:          out of memory\n");
    }
    std::printf("host probes:        IsCosEsx=%d IsSuse=%d IsiEsx=%d\n", IsCosEsx(), IsSuse(), IsiEsx());
    return ini_rc == 0 ? kExitOk : kExitFailed;
}

int Get(const char *section, const char *key) {
    std::string value;
    int32_t rc = ReadValue(section, key, &value);
    if (rc == SM_STATUS_NOT_FOUND) {
        std::fprintf(stderr, "qlx_smconf: [%s] %s is not set in %s\n", section, key,
                     ReadFileOf(section).c_str());
        return kExitNotSet;
    }
    if (rc != 0) return Failed(std::string("cannot read [") + section + "] " + key, rc);
    std::printf("%s\n", value.c_str());
    return kExitOk;
}

int Set(const char *section, const char *key, const char *value) {
    const std::string unfit = CheckValue(section, key, value);
    if (!unfit.empty()) return Usage(unfit, kSynopsis[2]);
    int32_t rc = SSSetPrivateIniValue2(section, key, value);
    if (rc != 0) return Failed(std::string("cannot set [") + section + "] " + key, rc);
    return kExitOk;
}

int Levels(int argc, char **argv) {
    std::string current;
    int32_t rc = ReadValue("general", "DebugLevels", &current);
    if (rc != 0 && rc != SM_STATUS_NOT_FOUND) return Failed("cannot read DebugLevels", rc);
    std::vector<uint32_t> levels = LevelsFromValue(rc == 0 ? current : std::string());
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        uint32_t module = 0;
        unsigned long level = 0;
        if (eq == std::string::npos || !ParseModule(arg.substr(0, eq).c_str(), &module) ||
            !ParseNumber(arg.c_str() + eq + 1, 255, &level))
            return Usage("bad module level '" + arg + "' (want <module>=<0-255>)", kSynopsis[3]);
        levels[module] = static_cast<uint32_t>(level);
    }
    std::string value = ValueFromLevels(levels);
    if (Set("general", "DebugLevels", value.c_str()) != kExitOk) return kExitFailed;
    std::printf("DebugLevels=%s\n", value.c_str());
    return kExitOk;
}

int Log(int argc, char **argv) {
    qlx::tools::LogOptions options;
    options.path = std::string(QLX_DEFAULT_LOG_DIR) + QLX_LOG_FILE_NAME;
    std::string why;
    if (!qlx::tools::ParseLogArguments(argc, argv, &options, &why)) return Usage(why, kSynopsis[4]);
    return qlx::tools::RunLog(options) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage("missing command");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (cmd == "--version") {
        std::printf("qlx_smconf %s\n", QLX_SMCONF_VERSION);
        return kExitOk;
    }
    if (cmd == "show") return argc == 2 ? Show() : Usage("show takes no arguments", kSynopsis[0]);
    if (cmd == "get")
        return argc == 4 ? Get(argv[2], argv[3]) : Usage("get needs <section> <key>", kSynopsis[1]);
    if (cmd == "set")
        return argc == 5 ? Set(argv[2], argv[3], argv[4])
                         : Usage("set needs <section> <key> <value>", kSynopsis[2]);
    if (cmd == "levels")
        return argc >= 3 ? Levels(argc - 2, argv + 2) : Usage("levels needs <module>=<level>", kSynopsis[3]);
    if (cmd == "log") return Log(argc - 2, argv + 2);
    return Usage("unknown command '" + cmd + "'");
}
