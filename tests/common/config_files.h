// The configuration files of the library under the sandbox root: the
// registration file, the INI directory it names (a scratch directory) and
// the fallback file of the fatal print.
#ifndef QLX_TESTS_COMMON_CONFIG_FILES_H
#define QLX_TESTS_COMMON_CONFIG_FILES_H

#include <string>

#include "common/test_files.h"

namespace qlx::test {

// The registration file under the sandbox root.
std::string RegistrationFile();
// The default install directory under the sandbox root (ends with '/').
std::string DefaultInstallDir();
// Creates the directory of the fatal print's default log file, so that the
// print can reach it while the log is off, and gives the file's path.
std::string ReadyFatalFallback();

// A fresh sandbox root with a registration file that names a scratch INI
// directory. The INI files are written through the helpers below.
class IniSandbox {
public:
    IniSandbox();
    const std::string &dir() const { return dir_.path(); }
    std::string ServiceIni() const { return dir_.file("stsvc.ini"); }
    std::string EventsIni() const { return dir_.file("evtsconf.ini"); }
    // Replaces the file with the text.
    void WriteService(const std::string &text) const { WriteFile(ServiceIni(), text); }
    void WriteEvents(const std::string &text) const { WriteFile(EventsIni(), text); }

private:
    TempDir dir_;
};

// "[section]\nkey=value\n".
std::string IniText(const std::string &section, const std::string &key, const std::string &value);

}  // namespace qlx::test

#endif
