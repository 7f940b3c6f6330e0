// qlx_smconf: shows how libqlx_sm_queue resolves its configuration on this
// host, and sets private values or the DebugLevels through the library's own
// operations.
//
// Exit codes: 0 done, 1 the library reported a failure, 2 bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qlx_sm_queue.h"
#include "util/paths.h"
#include "varnex.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kDefaultLevel = 3;

void PrintUsage(FILE *out) {
    std::fputs(
        "usage: qlx_smconf show\n"
        "       qlx_smconf get <section> <key>\n"
        "       qlx_smconf set <section> <key> <value>\n"
        "       qlx_smconf levels <module>=<level> [<module>=<level> ...]\n"
        "       qlx_smconf --help\n"
        "\n"
        "show    the registration file, INI directory and files, install and logging\n"
        "        paths, the DebugLevels of every module, the load list and host probes\n"
        "get     prints one private value (sections beginning with \"ravune\" are read\n"
        "        from the events INI file, all others from the service INI file)\n"
        "set     writes one private value into the service INI file\n"
        "levels  sets the DebugLevels of the chosen modules (a module is its number\n"
        "        0-12 or its tag, e.g. QUEUE or VARPEN; a level is 0-255); the other\n"
        "        modules keep their configured levels\n"
        "\n"
        "exit codes: 0 done, 1 the library reported a failure, 2 bad arguments\n",
        out);
}

int Usage(const char *why) {
    std::fprintf(stderr, "qlx_smconf: %s\n", why);
    PrintUsage(stderr);
    return kExitUsage;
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

bool ParseNumber(const char *text, unsigned long max, unsigned long *out) {
    if (!*text) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (errno || *end || v > max || text[0] == '-' || text[0] == '+') return false;
    *out = v;
    return true;
}

// A module by number or by tag (any letter case).
bool ParseModule(const std::string &text, uint32_t *module) {
    unsigned long n = 0;
    if (ParseNumber(text.c_str(), QLX_MODULE_COUNT - 1, &n)) {
        *module = static_cast<uint32_t>(n);
        return true;
    }
    for (uint32_t m = 0; m < QLX_MODULE_COUNT; ++m) {
        if (strcasecmp(text.c_str(), GetModuleName(m)) == 0) {
            *module = m;
            return true;
        }
    }
    return false;
}

// Levels as the library's start-up derives them from a DebugLevels value:
// comma-separated decimal fields, empty fields skipped, low 8 bits kept,
// modules without a field at 3.
std::vector<uint32_t> LevelsFromValue(const std::string &value) {
    std::vector<uint32_t> levels(QLX_MODULE_COUNT, kDefaultLevel);
    size_t module = 0, pos = 0;
    while (module < QLX_MODULE_COUNT && pos <= value.size()) {
        size_t comma = value.find(',', pos);
        std::string field = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!field.empty())
            levels[module++] = static_cast<uint32_t>(std::strtol(field.c_str(), nullptr, 10)) & 0xFFu;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return levels;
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
        case -1:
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

int Show() {
    Handle ini_dir, install, logging;
    int32_t ini_rc = GetIniFilePath(ini_dir.h);
    GetInstallPath2(install.h);
    GetLoggingPath2(logging.h);
    std::printf("registration file:  %s%s\n", qlx::paths::kRegistrationFile, ini_rc == 0 ? "" : " (missing)");
    if (ini_rc == 0) {
        std::printf("INI directory:      %s\n", ini_dir.c_str());
        std::printf("service INI file:   %s%s\n", ini_dir.c_str(), qlx::paths::kServiceIniName);
        std::printf("events INI file:    %s%s\n", ini_dir.c_str(), qlx::paths::kEventsIniName);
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
    if (rc != 0) {
        std::fprintf(stderr, "qlx_smconf: [%s] %s: %s (%d)\n", section, key, Describe(rc), rc);
        return kExitFailed;
    }
    std::printf("%s\n", value.c_str());
    return kExitOk;
}

int Set(const char *section, const char *key, const char *value) {
    int32_t rc = SSSetPrivateIniValue2(section, key, value);
    if (rc != 0) {
        std::fprintf(stderr, "qlx_smconf: cannot set [%s] %s: %s (%d)\n", section, key, Describe(rc), rc);
        return kExitFailed;
    }
    return kExitOk;
}

int Levels(int argc, char **argv) {
    std::string current;
    int32_t rc = ReadValue("general", "DebugLevels", &current);
    if (rc != 0 && rc != SM_STATUS_NOT_FOUND) {
        std::fprintf(stderr, "qlx_smconf: cannot read DebugLevels: %s (%d)\n", Describe(rc), rc);
        return kExitFailed;
    }
    std::vector<uint32_t> levels = LevelsFromValue(rc == 0 ? current : std::string());
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        uint32_t module = 0;
        unsigned long level = 0;
        if (eq == std::string::npos || !ParseModule(arg.substr(0, eq), &module) ||
            !ParseNumber(arg.c_str() + eq + 1, 255, &level))
            return Usage(("bad module level '" + arg + "' (want <module>=<0-255>)").c_str());
        levels[module] = static_cast<uint32_t>(level);
    }
    std::string value = ValueFromLevels(levels);
    if (Set("general", "DebugLevels", value.c_str()) != kExitOk) return kExitFailed;
    std::printf("DebugLevels=%s\n", value.c_str());
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage("missing command");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (cmd == "show") return argc == 2 ? Show() : Usage("show takes no arguments");
    if (cmd == "get") return argc == 4 ? Get(argv[2], argv[3]) : Usage("get needs <section> <key>");
    if (cmd == "set")
        return argc == 5 ? Set(argv[2], argv[3], argv[4]) : Usage("set needs <section> <key> <value>");
    if (cmd == "levels")
        return argc >= 3 ? Levels(argc - 2, argv + 2) : Usage("levels needs <module>=<level>");
    return Usage(("unknown command '" + cmd + "'").c_str());
}
