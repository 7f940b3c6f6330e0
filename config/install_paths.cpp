// The install directory (a built-in default, cached in installpath on first
// use) and the fixed logging directory.
#include <cstring>
#include <mutex>
#include <string>

#include "config/config_internal.h"
#include "qlx_config.h"
#include "qlx_log.h"
#include "util/paths.h"

extern "C" {
qlx_string_object installpath;
qlx_string_object nimbinstallpath;
}

namespace qlx::config {
namespace {

std::once_flag g_install_fill;

// Hands `text` out by the buffer protocol.
int32_t CopyOut(const std::string &text, char *buffer, uint32_t *size) {
    if (!size) return QLX_FAILURE;
    uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (*size < needed) {
        *size = needed;
        return QLX_BUFFER_TOO_SMALL;
    }
    if (!buffer) return QLX_FAILURE;
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return QLX_SUCCESS;
}

}  // namespace

void InstallDirectory(std::string &out) {
    // installpath is filled exactly once, so that concurrent first callers
    // never see it half-written; later calls only read it.
    bool filled_here = false;
    std::call_once(g_install_fill, [&] {
        if (!installpath.empty()) return;
        DebugPrint2(0, 3, "Copying autotools prefix for installpath: %s\n", paths::kDefaultInstallDir);
        installpath = paths::kDefaultInstallDir;
        filled_here = true;
    });
    out = installpath.empty() ? std::string(paths::kDefaultInstallDir) : installpath;
    if (filled_here) {
        DebugPrint2(0, 3, "Copied to installpath: %s\n", installpath.c_str());
        DebugPrint2(0, 3, "Copied to outpath: %s\n", out.c_str());
    }
}

}  // namespace qlx::config

extern "C" {

int32_t GetInstallPath2(sm_string handle) noexcept {
    if (!handle) return QLX_FAILURE;
    return qlx::config::Guarded([&] {
        qlx::config::InstallDirectory(*handle);
        return QLX_SUCCESS;
    });
}

int32_t GetInstallPath(char *buffer, uint32_t *size) noexcept {
    return qlx::config::Guarded([&] {
        std::string dir;
        qlx::config::InstallDirectory(dir);
        return qlx::config::CopyOut(dir, buffer, size);
    });
}

int32_t GetLoggingPath2(sm_string handle) noexcept {
    if (!handle) return QLX_FAILURE;
    return qlx::config::Guarded([&] {
        handle->assign(qlx::paths::kLoggingDir);
        return QLX_SUCCESS;
    });
}

int32_t GetLoggingPath(char *buffer, uint32_t *size) noexcept {
    return qlx::config::Guarded([&] { return qlx::config::CopyOut(qlx::paths::kLoggingDir, buffer, size); });
}

int32_t GetNIMBInstallPath(void *) noexcept {
    return QLX_SUCCESS;
}

}  // extern "C"
