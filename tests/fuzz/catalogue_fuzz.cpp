// The catalogue loader and the name lookup: random catalogue bytes are
// loaded by DebugInit, then names are looked up for ids from the input and
// for ids that occur in it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_input.h"
#include "qlx_sm_queue.h"
#include "util/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        std::filesystem::create_directories(
            std::filesystem::path(qlx::util::paths::kCatalogueFile).parent_path());
        return true;
    }();
    (void)ready;
    qlx::fuzz::Input in(data, size);
    uint32_t ids[3] = {in.U32(), in.U32() & 0xFFFF, in.Byte()};
    std::string file = in.Rest();
    if (FILE *f = std::fopen(qlx::util::paths::kCatalogueFile, "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    propsCfg.clear();
    DebugInit(QLX_FUZZ_TMP);
    DebugExit();
    // Every token is followed by one line end; no white space survives.
    for (size_t i = 0; i < propsCfg.size(); ++i) {
        char c = propsCfg[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') std::abort();
        if (c == '\n' && (i == 0 || propsCfg[i - 1] == '\n')) std::abort();
    }
    std::string name;
    for (uint32_t id : ids) {
        const char *found = findPropertyName(id, &name);
        if (propsCfg.empty() ? found != nullptr : found != name.c_str()) std::abort();
        if (found && name.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
