// qlx_smconf: shows how libqlx_sm_queue resolves its configuration on this
// host, sets private values or the DebugLevels through the library's own
// operations, and reads the log with its backups (log_view.cpp).
//
// Exit codes: 0 done, 1 the library reported a failure, 2 bad arguments,
// 3 the value asked for is not set (kept apart from 1 so that a script can
// tell a missing key from a broken configuration).
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qlx_debug_levels.h"
#include "qlx_paths.h"
#include "qlx_sm_queue.h"
#include "tools/file_access.h"
#include "tools/log_view.h"
#include "tools/tool_args.h"
#include "varnex.h"

namespace {

using qlx::tools::DirectoryError;
using qlx::tools::IsMissing;
using qlx::tools::ParseModule;
using qlx::tools::ParseNumber;
using qlx::tools::ReadError;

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

// Each command with its usage line and what its --help says.
struct CommandHelp {
    const char *name;
    const char *synopsis;
    const char *text;
};

const CommandHelp kCommands[] = {
    {"show", "qlx_smconf show",
     "show    the registration file, INI directory and files, install and logging\n"
     "        paths, the DebugLevels of every module, the load list and host probes;\n"
     "        exit code 1 when any of it could not be read\n"},
    {"get", "qlx_smconf get <section> <key>",
     "get     prints one private value (sections beginning with \"ravune\" are read\n"
     "        from the events INI file, all others from the service INI file)\n"},
    {"set", "qlx_smconf set <section> <key> <value>",
     "set     writes one private value into the service INI file; the values the\n"
     "        library reads are checked first: [general] ThreadStackSize (KiB, a\n"
     "        number from the thread minimum to 4194303), [general] DebugLevels (up\n"
     "        to 13 levels 0-255 separated by commas) and [loadvils] vil0 to vil8\n"
     "        (a library name of 1 to 29 bytes)\n"},
    {"levels", "qlx_smconf levels <module>=<level> [<module>=<level> ...]",
     "levels  sets the DebugLevels of the chosen modules (a module is its number\n"
     "        0-12 or its tag, e.g. QUEUE or VARPEN; a level is 0-255); the other\n"
     "        modules keep their configured levels\n"
     "get, set and levels take their options (--help) before their operands;\n"
     "after \"--\" an operand may begin with '-'\n"},
    {"log",
     "qlx_smconf log [-f] [-m <module>]... [-t <thread>]... [--since <time>] [--until <time>] [--] [<log "
     "file>]",
     "log     prints the log file and its backups (.8 oldest to .1, then the file)\n"
     "        as one stream; the file is the default log file unless one is named.\n"
     "        -m/--module keeps the lines of a module (number or tag, repeatable),\n"
     "        -t/--thread those of a thread (the hexadecimal T: field), --since and\n"
     "        --until a time range (MM-DD[ HH[:MM[:SS]]], both ends included);\n"
     "        -f/--follow keeps printing what is written, across rotations\n"},
};

const CommandHelp &HelpOf(const char *name) {
    for (const CommandHelp &c : kCommands) {
        if (std::strcmp(c.name, name) == 0) return c;
    }
    return kCommands[0];
}

const char *SynopsisOf(const char *name) {
    return HelpOf(name).synopsis;
}

const char kExitCodes[] =
    "exit codes: 0 done, 1 the library reported a failure or a file could not be\n"
    "            read, 2 bad arguments, 3 the value is not set\n";

void PrintUsage(FILE *out) {
    const char *lead = "usage: ";
    for (const CommandHelp &c : kCommands) {
        std::fprintf(out, "%s%s\n", lead, c.synopsis);
        lead = "       ";
    }
    std::fprintf(out, "%sqlx_smconf --help | --version | <command> --help\n\n", lead);
    for (const CommandHelp &c : kCommands) std::fputs(c.text, out);
    std::fprintf(out, "\n%s", kExitCodes);
}

// `qlx_smconf <command> --help`: that command's usage and description.
int CommandUsage(const char *name) {
    const CommandHelp &c = HelpOf(name);
    std::printf("usage: %s\n\n%s\n%s", c.synopsis, c.text, kExitCodes);
    return 0;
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

// Where the library finds its INI files on this host, and what keeps the
// tool from reading them. Worked out before any value is read or written, so
// that a missing INI directory, or a file that exists but cannot be read,
// is told as such by every command, not as a value that is not set.
struct IniPlace {
    int registration_error = 0;  // ReadError of the registration file
    std::string dir;             // the INI directory, when the file could be read
    int dir_error = 0;           // DirectoryError of the INI directory

    std::string File(const char *name) const { return dir + name; }
    // The file a private value of `section` is read from.
    std::string ReadFileOf(const char *section) const {
        return File(std::strncmp(section, "ravune", 6) == 0 ? QLX_EVENTS_INI_NAME : QLX_SERVICE_INI_NAME);
    }
};

IniPlace FindIni() {
    IniPlace place;
    place.registration_error = ReadError(QLX_REGISTRATION_FILE);
    if (place.registration_error != 0) return place;
    Handle dir;
    if (GetIniFilePath(dir.h) != 0) {
        place.registration_error = EIO;
        return place;
    }
    place.dir = dir.c_str();
    place.dir_error = DirectoryError(place.dir);
    return place;
}

int CannotRead(const std::string &path, int error) {
    std::fprintf(stderr, "qlx_smconf: cannot read %s: %s\n", path.c_str(), std::strerror(error));
    return kExitFailed;
}

// One story for a registration file or an INI directory that cannot be
// used, whichever command meets it; kExitOk when both can be.
int CheckIniPlace(const IniPlace &place) {
    if (IsMissing(place.registration_error)) {
        std::fprintf(stderr, "qlx_smconf: no registration file %s\n", QLX_REGISTRATION_FILE);
        HintRegistration();
        return kExitFailed;
    }
    if (place.registration_error != 0) return CannotRead(QLX_REGISTRATION_FILE, place.registration_error);
    if (place.dir_error != 0) {
        std::fprintf(stderr, "qlx_smconf: INI directory %s: %s\n", place.dir.c_str(),
                     std::strerror(place.dir_error));
        return kExitFailed;
    }
    return kExitOk;
}

// A file the command reads: one that exists but cannot be read fails the
// command, one that does not exist holds no values.
int CheckReadable(const std::string &path) {
    const int error = ReadError(path);
    return error == 0 || IsMissing(error) ? kExitOk : CannotRead(path, error);
}

// Why a write into `file` failed, as the system says it: the file that
// cannot be written, or the directory in which it cannot be made.
std::string WriteError(const std::string &dir, const std::string &file) {
    if (::access(file.c_str(), F_OK) == 0) {
        if (::access(file.c_str(), W_OK) != 0) return file + ": " + std::strerror(errno);
    } else if (::access(dir.c_str(), W_OK) != 0) {
        return dir + ": " + std::strerror(errno);
    }
    return std::string();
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

// " (<why>)" behind a shown path that cannot be read; empty when it can be
// or does not exist (then " (no such file)"). A file that cannot be read
// goes into *unreadable, whose reasons show repeats on standard error.
std::string FileNote(const std::string &path, std::vector<std::pair<std::string, int>> *unreadable) {
    const int error = ReadError(path);
    if (error == 0) return std::string();
    if (IsMissing(error)) return " (no such file)";
    unreadable->emplace_back(path, error);
    return std::string(" (unreadable: ") + std::strerror(error) + ")";
}

int Show() {
    const IniPlace place = FindIni();
    bool ok = true;
    std::vector<std::pair<std::string, int>> unreadable_files;
    Handle install, logging;
    GetInstallPath2(install.h);
    GetLoggingPath2(logging.h);
    const char *registration_note = "";
    std::string unreadable;
    if (IsMissing(place.registration_error)) {
        registration_note = " (missing)";
    } else if (place.registration_error != 0) {
        unreadable = std::string(" (unreadable: ") + std::strerror(place.registration_error) + ")";
        registration_note = unreadable.c_str();
    }
    std::printf("registration file:  %s%s\n", QLX_REGISTRATION_FILE, registration_note);
    const bool have_dir = place.registration_error == 0;
    if (have_dir) {
        std::printf("INI directory:      %s%s%s%s\n", place.dir.c_str(), place.dir_error ? " (" : "",
                    place.dir_error ? std::strerror(place.dir_error) : "", place.dir_error ? ")" : "");
        if (place.dir_error == 0) {
            const std::string service = place.File(QLX_SERVICE_INI_NAME),
                              events = place.File(QLX_EVENTS_INI_NAME);
            std::printf("service INI file:   %s%s\n", service.c_str(),
                        FileNote(service, &unreadable_files).c_str());
            std::printf("events INI file:    %s%s\n", events.c_str(),
                        FileNote(events, &unreadable_files).c_str());
        }
    }
    if (!unreadable_files.empty()) ok = false;
    std::printf("install directory:  %s\n", install.c_str());
    std::printf("logging directory:  %s\n", logging.c_str());

    // Without a usable INI directory the values below are the defaults.
    const bool readable = have_dir && place.dir_error == 0 && ok;
    std::string value;
    int32_t rc = readable ? ReadValue("general", "DebugLevels", &value) : kNoRegistration;
    if (rc != 0 && rc != SM_STATUS_NOT_FOUND) ok = false;
    std::printf("DebugLevels:        %s\n", rc == 0 ? value.c_str() : readable ? Describe(rc) : "not read");
    std::vector<uint32_t> levels = LevelsFromValue(rc == 0 ? value : std::string());
    for (uint32_t m = 0; m < QLX_MODULE_COUNT; ++m)
        std::printf("  %2u %-8s %u\n", m, GetModuleName(m), levels[m]);

    char **list = nullptr;
    uint32_t count = 0;
    if (!readable) {
        std::printf("load list:          not read\n");
    } else if (GetVILLoadList(&list, &count) == 0) {
        std::printf("load list:          %u entr%s\n", count, count == 1 ? "y" : "ies");
        for (uint32_t i = 0; i < count; ++i) {
            std::printf("  %s\n", list[i]);
            SMFreeMem(list[i]);
        }
        SMFreeMem(list);
    } else {
        ok = false;
        std::printf("load list:          out of memory\n");
    }
    std::printf("host probes:        IsCosEsx=%d IsSuse=%d IsiEsx=%d\n", IsCosEsx(), IsSuse(), IsiEsx());
    std::fflush(stdout);
    // The reason on standard error too, as the other commands give it.
    const int place_rc = CheckIniPlace(place);
    for (const auto &file : unreadable_files) CannotRead(file.first, file.second);
    return place_rc != kExitOk || !ok ? kExitFailed : kExitOk;
}

int Get(const char *section, const char *key) {
    const IniPlace place = FindIni();
    if (const int rc = CheckIniPlace(place); rc != kExitOk) return rc;
    const std::string file = place.ReadFileOf(section);
    if (const int rc = CheckReadable(file); rc != kExitOk) return rc;
    std::string value;
    int32_t rc = ReadValue(section, key, &value);
    if (rc == SM_STATUS_NOT_FOUND) {
        std::fprintf(stderr, "qlx_smconf: [%s] %s is not set in %s\n", section, key, file.c_str());
        return kExitNotSet;
    }
    if (rc != 0) return Failed(std::string("cannot read [") + section + "] " + key, rc);
    std::printf("%s\n", value.c_str());
    return kExitOk;
}

// Writes the value into the service INI file, whose place has been checked.
int Store(const IniPlace &place, const char *section, const char *key, const char *value) {
    int32_t rc = SSSetPrivateIniValue2(section, key, value);
    if (rc == 0) return kExitOk;
    const std::string why = WriteError(place.dir, place.File(QLX_SERVICE_INI_NAME));
    if (why.empty()) return Failed(std::string("cannot set [") + section + "] " + key, rc);
    std::fprintf(stderr, "qlx_smconf: cannot set [%s] %s: cannot write %s (status %d)\n", section, key,
                 why.c_str(), rc);
    return kExitFailed;
}

int Set(const char *section, const char *key, const char *value) {
    const std::string unfit = CheckValue(section, key, value);
    if (!unfit.empty()) return Usage(unfit, SynopsisOf("set"));
    const IniPlace place = FindIni();
    if (const int rc = CheckIniPlace(place); rc != kExitOk) return rc;
    return Store(place, section, key, value);
}

int Levels(int argc, char **argv) {
    // Every argument is checked before the configuration is read.
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        uint32_t module = 0;
        unsigned long level = 0;
        if (eq == std::string::npos || !ParseModule(arg.substr(0, eq).c_str(), &module) ||
            !ParseNumber(arg.c_str() + eq + 1, 255, &level))
            return Usage("bad module level '" + arg + "' (want <module>=<0-255>)", SynopsisOf("levels"));
        changes.emplace_back(module, static_cast<uint32_t>(level));
    }
    const IniPlace place = FindIni();
    if (const int rc = CheckIniPlace(place); rc != kExitOk) return rc;
    if (const int rc = CheckReadable(place.File(QLX_SERVICE_INI_NAME)); rc != kExitOk) return rc;
    std::string current;
    int32_t rc = ReadValue("general", "DebugLevels", &current);
    if (rc != 0 && rc != SM_STATUS_NOT_FOUND) return Failed("cannot read DebugLevels", rc);
    std::vector<uint32_t> levels = LevelsFromValue(rc == 0 ? current : std::string());
    for (const auto &change : changes) levels[change.first] = change.second;
    std::string value = ValueFromLevels(levels);
    if (Store(place, "general", "DebugLevels", value.c_str()) != kExitOk) return kExitFailed;
    std::printf("DebugLevels=%s\n", value.c_str());
    return kExitOk;
}

int Log(int argc, char **argv) {
    qlx::tools::LogOptions options;
    options.path = std::string(QLX_DEFAULT_LOG_DIR) + QLX_LOG_FILE_NAME;
    std::string why;
    switch (qlx::tools::ParseLogArguments(argc, argv, &options, &why)) {
        case qlx::tools::Parsed::kHelp:
            return CommandUsage("log");
        case qlx::tools::Parsed::kBad:
            return Usage(why, SynopsisOf("log"));
        case qlx::tools::Parsed::kOk:
            break;
    }
    return qlx::tools::RunLog(options) == 0 ? kExitOk : kExitFailed;
}

// The options of show, get, set and levels: --help (or -h) and "--". They
// stand before the operands, so that a value may begin with '-'. Fills
// *operands; kExitOk, or the exit code when the command is done (help) or
// refused.
int CommandOptions(const char *command, int argc, char **argv, std::vector<char *> *operands, bool *help) {
    static const struct option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    optind = 1;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+:h", kLong, nullptr)) != -1;) {
        if (c == 'h') {
            *help = true;
            return CommandUsage(command);
        }
        return Usage(std::string("unknown ") + command + " option '" +
                         qlx::tools::UnknownOption(argv, optind, optopt) + "'",
                     SynopsisOf(command));
    }
    operands->assign(argv + optind, argv + argc);
    return kExitOk;
}

// Runs a command other than log with its operands, once their number fits.
int RunCommand(const std::string &cmd, std::vector<char *> &args) {
    const size_t n = args.size();
    if (cmd == "show") return n == 0 ? Show() : Usage("show takes no arguments", SynopsisOf("show"));
    if (cmd == "get")
        return n == 2 ? Get(args[0], args[1]) : Usage("get needs <section> <key>", SynopsisOf("get"));
    if (cmd == "set")
        return n == 3 ? Set(args[0], args[1], args[2])
                      : Usage("set needs <section> <key> <value>", SynopsisOf("set"));
    return n >= 1 ? Levels(static_cast<int>(n), args.data())
                  : Usage("levels needs <module>=<level>", SynopsisOf("levels"));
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
    if (cmd == "log") return Log(argc - 1, argv + 1);
    if (cmd != "show" && cmd != "get" && cmd != "set" && cmd != "levels")
        return Usage("unknown command '" + cmd + "'");
    std::vector<char *> operands;
    bool help = false;
    const int rc = CommandOptions(cmd.c_str(), argc - 1, argv + 1, &operands, &help);
    if (rc != kExitOk || help) return rc;
    return RunCommand(cmd, operands);
}
