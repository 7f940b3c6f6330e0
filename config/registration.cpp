// The registration file names the INI directory of the service.
#include <string>

#include "config/config_internal.h"
#include "util/token_reader.h"
#include "qlx_config.h"
#include "qlx_log.h"
#include "util/paths.h"
#include "util/guard.h"

namespace qlx::config {
namespace {

constexpr char kIniDirKey[] = "kellmark.storage.inifilepath";

}  // namespace

int32_t IniDirectory(std::string &dir) {
    util::TextFile file = util::OpenForReading(util::paths::kRegistrationFile);
    if (file == nullptr) {
        FatalErrorPrint(0, "GetIniFilePath:Cannot find %s!", util::paths::kRegistrationFile);
        return QLX_FAILURE;
    }
    // Tokens are read whole, so a long path is taken as it stands and a long
    // token can never be split into pieces that look like the key.
    std::string token;
    while (util::ReadToken(file.get(), token)) {
        std::string::size_type eq = token.find('=');
        if (eq == std::string::npos) continue;
        if (token.compare(0, eq, kIniDirKey) == 0) {
            dir.assign(token, eq + 1, std::string::npos);
            break;
        }
    }
    if (dir.empty()) return InstallDirectory(dir);
    return QLX_SUCCESS;
}

}  // namespace qlx::config

extern "C" {

int32_t GetIniFilePath(sm_string handle) noexcept {
    if (handle == nullptr) return QLX_FAILURE;
    return qlx::util::NoThrowStatus([&] { return qlx::config::IniDirectory(*handle); });
}

}  // extern "C"
