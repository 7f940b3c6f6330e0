/*
 * Points the log's process-wide globals at a scratch file or a full FIFO and reads back what was
 * logged. LogCapture sets path, mutex and levels before it toggles the log on; its readers build
 * on each other, from Text through Lines to Messages. Since the globals are shared, two captures
 * cannot be in use at once.
 */
#include "common/log_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "qlx_log.h"
#include "varnex.h"

namespace qlx::test {

LogCapture::LogCapture() : path_(dir_.file("pelmora.log")) {
    // DebugToggle flips the state, so a log left on is switched off first; otherwise the toggle
    // below would end with it off.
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

std::vector<std::string> LogCapture::Lines() const {
    return SplitLines(Text());
}

std::vector<std::string> LogCapture::LinesWithBackups() const {
    std::string text;
    for (int n = 8; n >= 1; --n) {
        const std::string backup = path_ + "." + std::to_string(n);
        if (FileExists(backup)) text += ReadFile(backup);
    }
    // The texts are joined before they are split, so a line that runs from one file into the next
    // comes out whole.
    text += Text();
    return SplitLines(text);
}

std::vector<std::string> LogCapture::Messages() const {
    std::vector<std::string> out;
    for (const auto &l : Lines()) out.push_back(StripLogPrefix(l));
    return out;
}

// "(T:" hex digits ")[" dd "-" dd " " dd ":" dd ":" dd ":000] "
std::string StripLogPrefix(const std::string &line) {
    auto digits = [&](size_t at, size_t n) {
        if (at + n > line.size()) return false;
        for (size_t i = at; i < at + n; ++i)
            if (line[i] < '0' || line[i] > '9') return false;
        return true;
    };
    if (line.compare(0, 3, "(T:") != 0) return line;
    size_t i = 3;
    while (i < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[i])) || (line[i] >= 'A' && line[i] <= 'F')))
        ++i;
    // At least 8 digits, capitals only. "(T:0000ABCD)[03-05 12:34:56:000] hi" has 8 and i is 11
    // here; the bracket pair takes it to 13, the 20 characters of kShape to 33, and "hi" is left.
    if (i - 3 < 8 || line.compare(i, 2, ")[") != 0) return line;
    i += 2;
    static const char kShape[] = "dd-dd dd:dd:dd:000] ";
    for (size_t k = 0; kShape[k]; ++k, ++i) {
        if (i >= line.size()) return line;
        if (kShape[k] == 'd' ? !digits(i, 1) : line[i] != kShape[k]) return line;
    }
    return line.substr(i);
}

int OpenLogIntoFullFifo(const std::string &path) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
        return -1;
    }
    // The reader comes first: a non-blocking open for writing fails on a FIFO that nobody has open
    // for reading.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (reader < 0 || filler < 0) {
        ADD_FAILURE() << "the FIFO cannot be opened";
        if (reader >= 0) close(reader);
        if (filler >= 0) close(filler);
        return -1;
    }
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    const bool full = errno == EAGAIN;
    char byte = 'f';
    // A 4096-byte block can be refused while a little room is left, so single bytes fill the
    // remainder.
    while (write(filler, &byte, 1) == 1) {
    }
    // The bytes stay in the FIFO because the reader still holds it open.
    close(filler);
    DebugPath = path;
    mutex = SMMutexCreate(0);
    uint8_t levels[QLX_MODULE_COUNT] = {};
    SetDebugMask(levels);
    if (!full || DebugToggle() != SM_STATUS_SUCCESS || DebugFile == nullptr) {
        ADD_FAILURE() << "the log cannot be switched on into a full FIFO";
        close(reader);
        return -1;
    }
    return reader;
}

void LetTheLogSeeThePosition() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace qlx::test
