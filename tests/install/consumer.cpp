// Installed-use check in C++: the string globals are std::string objects and
// the event map is visible as a std::multimap.
#include <cstdio>
#include <string>

#include <qlx_sm_queue.h>

int main() {
    std::string text = "  padded  ";
    StripLeadingTrailingSpaces2(&text);
    if (text != "padded") return 1;
    if (!DebugPath.empty()) return 2;
    if (!events.empty() || getNumberofEvents() != 0) return 3;
    char path[16];
    uint32_t size = sizeof path;
    if (GetLoggingPath(path, &size) != 0) return 4;
    std::printf("C++ consumer: %s, logging path %s\n", text.c_str(), path);
    return 0;
}
