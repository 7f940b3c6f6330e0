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
// reported through FatalErrorPrint and `dir` is untouched) or the install
// directory that should take its place is refused (InstallDirectory).
// May throw std::bad_alloc.
int32_t IniDirectory(std::string &dir);

// The install directory into `out`, filling installpath on first use (the
// call that fills it writes the three log lines): 0, or -1 when installpath
// (or the log it writes through) is bound to a program's object of the same
// name, which is left untouched (`out` too). May throw std::bad_alloc.
int32_t InstallDirectory(std::string &out);

}  // namespace qlx::config

#endif  // QLX_CONFIG_CONFIG_INTERNAL_H
