/*
 * The fixed paths of libqlx_sm_queue, for programs that work beside it (the
 * operator tool, set-up scripts, a demo) and must find the same files.
 *
 * QLX_PATH_ROOT is put in front of each path as text. An installed library
 * uses the real paths and this header's empty default; a build of the tree
 * that keeps its files in a sandbox directory (the test and demo presets)
 * defines QLX_PATH_ROOT for everything it compiles. "/var/log" and the file
 * names are never prefixed.
 *
 * Not part of the umbrella header: include it where the paths are needed.
 */
#ifndef QLX_PATHS_H
#define QLX_PATHS_H

#ifndef QLX_PATH_ROOT
/* Text in front of every fixed path; empty for the real paths. */
#define QLX_PATH_ROOT ""
#endif

/* The registration file, which names the INI directory. */
#define QLX_REGISTRATION_FILE QLX_PATH_ROOT "/etc/cim/zelvane/tarnsvc//tuvreg.cfg"
/* The property-name catalogue that DebugInit loads. */
#define QLX_CATALOGUE_FILE                      \
    QLX_PATH_ROOT                               \
    "/etc/cim/zelvane/tarnsvc/tarnsvc-storage/" \
    "props.cfg"
/* The directory of the fatal print's default log file. */
#define QLX_DEFAULT_LOG_DIR QLX_PATH_ROOT "/usr/lib/ext/zelvane/tarnsvc/var/log/kellmark/"
/* The log file's name, put behind a log directory. */
#define QLX_LOG_FILE_NAME "/pelmora.log"
/* The install directory when the registration file names none. */
#define QLX_DEFAULT_INSTALL_DIR QLX_PATH_ROOT "/usr/lib/ext/zelvane/tarnsvc/"
/* The host probe file of an ESXi host. */
#define QLX_VMWARE_RELEASE_FILE QLX_PATH_ROOT "/etc/vmware-release"
/* The host probe file of a SUSE host. */
#define QLX_SUSE_RELEASE_FILE QLX_PATH_ROOT "/etc/SuSE-release"
/* The logging directory that GetLoggingPath hands back. */
#define QLX_LOGGING_DIR "/var/log"
/* The service INI file's name, put behind the INI directory. */
#define QLX_SERVICE_INI_NAME "/stsvc.ini"
/* The events INI file's name, put behind the INI directory. */
#define QLX_EVENTS_INI_NAME "/evtsconf.ini"

#endif /* QLX_PATHS_H */
