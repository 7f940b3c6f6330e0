// The registration-file reader: random file bytes, then the INI directory
// lookup. The result is 0 with a text that holds no white space, or the
// install directory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qlx_sm_queue.h"
#include "util/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        std::filesystem::create_directories(
            std::filesystem::path(qlx::util::paths::kRegistrationFile).parent_path());
        return true;
    }();
    (void)ready;
    if (FILE *f = std::fopen(qlx::util::paths::kRegistrationFile, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::string dir;
    if (GetIniFilePath(&dir) != 0) std::abort();
    if (dir.empty()) std::abort();
    for (char c : dir)
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') std::abort();
    return 0;
}
