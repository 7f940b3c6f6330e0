// The files the soak's library reads, written by the supervisor before any
// worker starts: the registration file and the catalogue under the build's
// sandbox root, and the two INI files in the run's INI directory.
#ifndef QLX_TESTS_SOAK_CONFIG_FILES_H
#define QLX_TESTS_SOAK_CONFIG_FILES_H

#include <cstdint>
#include <string>

namespace qlx::soak {

// The levels the service INI file gives (DebugLevels): every module a
// level of its own, so that the filter is exercised from the start. Module
// 0 (the library's own lines) at 1: its queue lines would otherwise be most
// of the log's bytes; the levels the workers set bring them back at times.
inline constexpr char kDebugLevels[] = "1,3,4,2,3,5,3,1,3,4,3,2,3";
inline constexpr char kThreadStackSize[] = "256";
// The load list: keys vil1 and vil4 only, and what GetVILLoadList gives.
inline constexpr char kLoadListSeen[] = "libalpha libdelta ";
inline constexpr char kEventsSection[] = "ravunesoak";
inline constexpr char kEventsKey[] = "Mode";
inline constexpr char kEventsValue[] = "active";

// DebugLevels read as DebugInit reads it.
void ParseLevels(uint8_t levels[13]);

// Writes the registration file (naming ini_dir), the catalogue and both INI
// files; false with a reason when a file cannot be written.
bool WriteConfigFiles(const std::string &ini_dir, std::string *why);

}  // namespace qlx::soak

#endif
