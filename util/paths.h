// Every fixed path of the library, in one place: the public qlx_paths.h
// defines them (tools and scripts beside the library need the same files),
// and these names give them to the library's C++ code. QLX_PATH_ROOT (a
// build option, empty for an installed library) is put in front of each as
// text, so test and demo builds keep all their files under a sandbox
// directory. "/var/log" is only handed back to callers and is never prefixed.
#ifndef QLX_UTIL_PATHS_H
#define QLX_UTIL_PATHS_H

#include "qlx_paths.h"

namespace qlx::util::paths {

inline constexpr const char kRoot[] = QLX_PATH_ROOT;
inline constexpr const char kRegistrationFile[] = QLX_REGISTRATION_FILE;
inline constexpr const char kCatalogueFile[] = QLX_CATALOGUE_FILE;
inline constexpr const char kDefaultLogDir[] = QLX_DEFAULT_LOG_DIR;
inline constexpr const char kLogFileName[] = QLX_LOG_FILE_NAME;
inline constexpr const char kDefaultInstallDir[] = QLX_DEFAULT_INSTALL_DIR;
inline constexpr const char kVmwareRelease[] = QLX_VMWARE_RELEASE_FILE;
inline constexpr const char kSuseRelease[] = QLX_SUSE_RELEASE_FILE;
inline constexpr const char kLoggingDir[] = QLX_LOGGING_DIR;
inline constexpr const char kServiceIniName[] = QLX_SERVICE_INI_NAME;
inline constexpr const char kEventsIniName[] = QLX_EVENTS_INI_NAME;

}  // namespace qlx::util::paths

#endif  // QLX_UTIL_PATHS_H
