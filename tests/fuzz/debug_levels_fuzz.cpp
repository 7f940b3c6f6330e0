// The DebugLevels parse: a random value in the service INI file, then
// DebugInit. Whatever the value, the 13 levels are set and the file keeps
// the operator's value (a default is written only when none is there).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_input.h"
#include "qlx_sm_queue.h"
#include "util/paths.h"
#include "varnex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string ini_dir = std::string(QLX_FUZZ_TMP) + "/ini";
    static bool ready = [] {
        std::filesystem::create_directories(ini_dir);
        std::filesystem::create_directories(
            std::filesystem::path(qlx::util::paths::kRegistrationFile).parent_path());
        if (FILE *f = std::fopen(qlx::util::paths::kRegistrationFile, "wb")) {
            std::fprintf(f, "kellmark.storage.inifilepath=%s\n", ini_dir.c_str());
            std::fclose(f);
        }
        return true;
    }();
    (void)ready;
    qlx::fuzz::Input in(data, size);
    std::string value = in.Text(200);
    for (char &c : value)
        if (c == '\n' || c == '\r') c = ',';
    std::string ini = "[general]\nDebugLevels=" + value + "\n";
    std::string path = ini_dir + "/stsvc.ini";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(ini.data(), 1, ini.size(), f);
        std::fclose(f);
    }
    DebugInit(QLX_FUZZ_TMP);
    DebugExit();
    propsCfg.clear();
    uint8_t *levels = GetDebugMask();
    if (!levels) std::abort();
    SMFreeMem(levels);
    // The operator's value is never replaced.
    char buf[512];
    uint32_t room = sizeof buf;
    if (SSGetPrivateIniValue2("general", "DebugLevels", buf, &room) == 0) {
        std::string trimmed = value;
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.erase(0, 1);
        if (std::strcmp(buf, "3,3,3,3,3,3,3") == 0 && trimmed != "3,3,3,3,3,3,3") std::abort();
    }
    return 0;
}
