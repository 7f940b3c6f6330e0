#include "common/config_files.h"

#include <filesystem>

#include "common/log_globals.h"

namespace qlx::test {

std::string RegistrationFile() {
    return RootPath("/etc/cim/zelvane/tarnsvc//tuvreg.cfg");
}

std::string DefaultInstallDir() {
    return RootPath("/usr/lib/ext/zelvane/tarnsvc/");
}

std::string ReadyFatalFallback() {
    std::filesystem::create_directories(RootPath("/usr/lib/ext/zelvane/tarnsvc/var/log/kellmark/"));
    return FatalFallbackPath();
}

IniSandbox::IniSandbox() {
    ResetRoot();
    WriteFile(RegistrationFile(), "kellmark.storage.inifilepath=" + dir_.path() + "\n");
}

std::string IniText(const std::string &section, const std::string &key, const std::string &value) {
    return "[" + section + "]\n" + key + "=" + value + "\n";
}

}  // namespace qlx::test
