#include "common/log_fixture.h"

#include <regex>

#include "qlx_log.h"
#include "varnex.h"

namespace qlx::test {

LogCapture::LogCapture() : path_(dir_.file("pelmora.log")) {
    if (DebugFile) DebugToggle();
    DebugPath = path_;
    if (mutex == 0) mutex = SMMutexCreate(0);
    uint8_t levels[QLX_MODULE_COUNT];
    for (auto &l : levels) l = 3;
    SetDebugMask(levels);
    DebugToggle();
}

LogCapture::~LogCapture() {
    DebugExit();
    DebugPath.clear();
}

std::string LogCapture::Text() const {
    if (DebugFile) fflush(DebugFile);
    return ReadFile(path_);
}

std::vector<std::string> LogCapture::Lines() const { return SplitLines(Text()); }

std::vector<std::string> LogCapture::Messages() const {
    std::vector<std::string> out;
    for (const auto &l : Lines()) out.push_back(StripLogPrefix(l));
    return out;
}

std::string StripLogPrefix(const std::string &line) {
    static const std::regex prefix(R"(^\(T:[0-9A-F]{8,}\)\[\d\d-\d\d \d\d:\d\d:\d\d:000\] )");
    return std::regex_replace(line, prefix, "", std::regex_constants::format_first_only);
}

}  // namespace qlx::test
