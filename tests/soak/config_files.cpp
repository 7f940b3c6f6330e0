#include "soak/config_files.h"

#include <filesystem>
#include <fstream>

#include "qlx_debug_levels.h"
#include "qlx_paths.h"
#include "soak/sdo_sets.h"

namespace qlx::soak {
namespace {

bool Write(const std::string &path, const std::string &text, std::string *why) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) *why = "cannot write " + path;
    return static_cast<bool>(out);
}

}  // namespace

void ParseLevels(uint8_t levels[13]) {
    for (int i = 0; i < 13; ++i) levels[i] = QLX_DEFAULT_DEBUG_LEVEL;
    qlx_parse_debug_levels(kDebugLevels, levels);
}

bool WriteConfigFiles(const std::string &ini_dir, std::string *why) {
    return Write(QLX_REGISTRATION_FILE, "kellmark.storage.inifilepath=" + ini_dir + "\n", why) &&
           Write(QLX_CATALOGUE_FILE, CatalogueText(), why) &&
           Write(ini_dir + QLX_SERVICE_INI_NAME,
                 std::string("[general]\nDebugLevels=") + kDebugLevels + "\nThreadStackSize=" +
                     kThreadStackSize + "\n[loadvils]\nvil1=alpha\nvil4=delta\n[soak]\n",
                 why) &&
           Write(ini_dir + QLX_EVENTS_INI_NAME,
                 std::string("[") + kEventsSection + "]\n" + kEventsKey + "=" + kEventsValue + "\n", why);
}

}  // namespace qlx::soak
