// Shared pieces of the configuration family: the INI directory and the
// install directory.
#ifndef QLX_CONFIG_CONFIG_INTERNAL_H
#define QLX_CONFIG_CONFIG_INTERNAL_H

#include <cstdint>
#include <string>

#include "qlx_types.h"

namespace qlx::config {

// The INI directory: the value of the registration file's entry
// "kellmark.storage.inifilepath", or the install directory when there is
// none (or it is empty). `dir` keeps its text when no token matches and it
// was not empty. 0, or -1 when the registration file cannot be opened (then
// reported through FatalErrorPrint and `dir` is untouched).
// May throw std::bad_alloc.
int32_t IniDirectory(std::string &dir);

// The install directory into `out`, filling installpath on first use (the
// call that fills it writes the three log lines). May throw std::bad_alloc.
void InstallDirectory(std::string &out);

}  // namespace qlx::config

#endif  // QLX_CONFIG_CONFIG_INTERNAL_H
