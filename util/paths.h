// Every fixed path of the library, in one place. QLX_PATH_ROOT (a build
// option, empty for an installed library) is put in front of each as text,
// so test and demo builds keep all their files under a sandbox directory.
// "/var/log" is only handed back to callers and is never prefixed.
#ifndef QLX_UTIL_PATHS_H
#define QLX_UTIL_PATHS_H

#ifndef QLX_PATH_ROOT
#define QLX_PATH_ROOT ""
#endif

namespace qlx::paths {

inline constexpr const char kRoot[] = QLX_PATH_ROOT;
inline constexpr const char kRegistrationFile[] = QLX_PATH_ROOT "/etc/cim/zelvane/tarnsvc//tuvreg.cfg";
inline constexpr const char kCatalogueFile[] = QLX_PATH_ROOT
    "/etc/cim/zelvane/tarnsvc/tarnsvc-storage/"
    "props.cfg";
inline constexpr const char kDefaultLogDir[] = QLX_PATH_ROOT "/usr/lib/ext/zelvane/tarnsvc/var/log/kellmark/";
inline constexpr const char kLogFileName[] = "/pelmora.log";
inline constexpr const char kDefaultInstallDir[] = QLX_PATH_ROOT "/usr/lib/ext/zelvane/tarnsvc/";
inline constexpr const char kVmwareRelease[] = QLX_PATH_ROOT "/etc/vmware-release";
inline constexpr const char kSuseRelease[] = QLX_PATH_ROOT "/etc/SuSE-release";
inline constexpr const char kLoggingDir[] = "/var/log";
inline constexpr const char kServiceIniName[] = "/stsvc.ini";
inline constexpr const char kEventsIniName[] = "/evtsconf.ini";

}  // namespace qlx::paths

#endif  // QLX_UTIL_PATHS_H
