// The install directory (a built-in default, cached in installpath on first
// use) and the fixed logging directory.
#include <cstring>
#include <mutex>
#include <string>

#include "config/config_internal.h"
#include "qlx_config.h"
#include "qlx_log.h"
#include "util/paths.h"
#include "util/copy_out.h"
#include "util/exported_objects.h"
#include "util/guard.h"

// Constructed only when they are the library's own (util/exported_objects.h).
QLX_DEFINE_EXPORTED_OBJECT(qlx_string_object, installpath);
QLX_DEFINE_EXPORTED_OBJECT(qlx_string_object, nimbinstallpath);

namespace qlx::config {
namespace {

std::once_flag g_install_fill;

}  // namespace

int32_t InstallDirectory(std::string &out) {
    if (!util::OwnsItsObjects(util::ObjectUser::kInstall)) return QLX_FAILURE;
    // installpath is filled exactly once, so that concurrent first callers
    // never see it half-written; later calls only read it.
    bool filled_here = false;
    std::call_once(g_install_fill, [&] {
        if (!installpath.empty()) return;
        DebugPrint2(0, 3, "Copying autotools prefix for installpath: %s\n", util::paths::kDefaultInstallDir);
        installpath = util::paths::kDefaultInstallDir;
        filled_here = true;
    });
    out = installpath.empty() ? std::string(util::paths::kDefaultInstallDir) : installpath;
    if (filled_here) {
        DebugPrint2(0, 3, "Copied to installpath: %s\n", installpath.c_str());
        DebugPrint2(0, 3, "Copied to outpath: %s\n", out.c_str());
    }
    return QLX_SUCCESS;
}

}  // namespace qlx::config

extern "C" {

int32_t GetInstallPath2(sm_string handle) noexcept {
    if (handle == nullptr) return QLX_FAILURE;
    return qlx::util::NoThrowStatus([&] { return qlx::config::InstallDirectory(*handle); });
}

int32_t GetInstallPath(char *buffer, uint32_t *size) noexcept {
    return qlx::util::NoThrowStatus([&] {
        std::string dir;
        const int32_t rc = qlx::config::InstallDirectory(dir);
        return rc == QLX_SUCCESS ? qlx::util::CopyOut(dir, buffer, size) : rc;
    });
}

int32_t GetLoggingPath2(sm_string handle) noexcept {
    if (handle == nullptr) return QLX_FAILURE;
    return qlx::util::NoThrowStatus([&] {
        handle->assign(qlx::util::paths::kLoggingDir);
        return QLX_SUCCESS;
    });
}

int32_t GetLoggingPath(char *buffer, uint32_t *size) noexcept {
    return qlx::util::NoThrowStatus(
        [&] { return qlx::util::CopyOut(qlx::util::paths::kLoggingDir, buffer, size); });
}

int32_t GetNIMBInstallPath(void *) noexcept {
    return QLX_SUCCESS;
}

}  // extern "C"
