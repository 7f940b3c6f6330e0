// The log's line formatter gives vsnprintf's result and bytes for every
// format, at every buffer size: the conversions it formats itself, the edges
// of their values, and everything it hands on to vsnprintf.
#include "log/line_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

// ThreadSanitizer's vsnprintf interceptor parses the format to check the
// arguments and stops the process on what it does not know (glibc's "I"
// flag, unknown conversions): the cases here are such formats on purpose,
// and the test compares the bytes itself.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QLX_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QLX_TEST_UNDER_TSAN)
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options() {
    return "check_printf=0";
}
#endif

namespace {

using qlx::log::FormatLine;

// The bytes of a buffer of `size` bytes followed by guard bytes, after a
// formatter ran on it, and its result.
struct Outcome {
    int result;
    std::string bytes;
};

constexpr size_t kGuard = 8;

Outcome Run(bool ours, size_t size, const char *format, va_list args) {
    std::vector<char> buf(size + kGuard, '\x5A');
    char *at = size == 0 ? nullptr : buf.data();
    int result = ours ? FormatLine(at, size, format, args) : std::vsnprintf(at, size, format, args);
    return {result, std::string(buf.data(), buf.size())};
}

// Formats with both at every size from 0 to the full length + 1 and expects
// the same result and the same bytes (up to the guard, so that neither
// writes beyond the size). A negative result leaves the buffer indeterminate,
// so only the result is compared then. Gives vsnprintf's full result.
int ExpectSameAsVsnprintf(const char *format, ...) {
    SCOPED_TRACE(std::string("format \"") + format + "\"");
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int full = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    size_t last = full < 0 ? 16 : static_cast<size_t>(full) + 1;
    for (size_t size = 0; size <= last; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        va_list a;
        va_list b;
        va_copy(a, args);
        va_copy(b, args);
        Outcome expected = Run(false, size, format, a);
        Outcome got = Run(true, size, format, b);
        va_end(a);
        va_end(b);
        EXPECT_EQ(got.result, expected.result);
        if (expected.result >= 0) {
            EXPECT_EQ(got.bytes, expected.bytes);
        }
    }
    va_end(args);
    return full;
}

TEST(LineFormatTest, LiteralTextAndPercent) {
    ExpectSameAsVsnprintf("");
    ExpectSameAsVsnprintf("plain text, no conversion");
    ExpectSameAsVsnprintf("100%% done, %%%%");
    ExpectSameAsVsnprintf("bytes \x80\xff\x01 kept as they are");
}

// The literal text before, between and after conversions, of every length
// around the sizes its copy is made in (up to 16, 32 and 64 bytes, and
// beyond), each byte distinct enough to show one out of place.
TEST(LineFormatTest, LiteralTextOfEveryLength) {
    for (size_t n = 0; n <= 140; ++n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
        ExpectSameAsVsnprintf((text + "%d" + text + "%u" + text).c_str(), -7, 8u);
    }
}

TEST(LineFormatTest, IntegersAtTheirLimits) {
    ExpectSameAsVsnprintf("%d %i %d %d %d", 0, -1, 7, INT_MIN, INT_MAX);
    ExpectSameAsVsnprintf("%u %u %x %X %x", 0u, UINT_MAX, 0xdeadbeefu, 0xdeadbeefu, 0u);
    ExpectSameAsVsnprintf("%ld %ld %lu %lx", LONG_MIN, LONG_MAX, ULONG_MAX, ULONG_MAX);
    ExpectSameAsVsnprintf("%lld %lld %llu %llX %lli", LLONG_MIN, LLONG_MAX, ULLONG_MAX, ULLONG_MAX, -42LL);
    ExpectSameAsVsnprintf("%zu %zx %zd %zd %zd", SIZE_MAX, SIZE_MAX, static_cast<ssize_t>(-1),
                          static_cast<ssize_t>(SSIZE_MAX), static_cast<ssize_t>(-SSIZE_MAX - 1));
    ExpectSameAsVsnprintf("%d%d%d%d", 9, 10, 99, 100);
    ExpectSameAsVsnprintf("%llu %llu %llu", 9999999999999999999ULL, 10000000000000000000ULL, 1ULL << 63);
}

TEST(LineFormatTest, IntegerFlagsWidthsAndPrecisions) {
    ExpectSameAsVsnprintf("[%5d][%-5d][%05d][%+d][% d][%+ d][%-+05d]", 42, 42, -42, 42, 42, 42, 42);
    ExpectSameAsVsnprintf("[%08x][%#x][%#X][%#08x][%#x][%-#10x]", 0xbeefu, 0xbeefu, 0xbeefu, 0xbeefu, 0u, 1u);
    ExpectSameAsVsnprintf("[%.0d][%.0u][%.0x][%5.0d][%+.0d][%#.0x]", 0, 0u, 0u, 0, 0, 0u);
    ExpectSameAsVsnprintf("[%.5d][%.5d][%08.3d][%-8.3d][%.3x][%#.6x]", 42, -42, 42, -42, 0xau, 0xau);
    ExpectSameAsVsnprintf("[%1d][%2d][%3d][%.1d][%.2d]", 123, 123, 123, 123, 123);
    ExpectSameAsVsnprintf("[%020lld][%-25lld][%+lld]", LLONG_MIN, LLONG_MIN, LLONG_MAX);
    ExpectSameAsVsnprintf("[%*d][%-*d][%*d][%.*d][%.*d][%*.*x]", 6, 1, 6, 1, -6, 1, 4, 1, -4, 1, 8, 3, 0xfu);
    ExpectSameAsVsnprintf("[%0*d][%0.*d][%4096d]", 5, 3, -1, 3, 1);
}

TEST(LineFormatTest, TextsIncludingNull) {
    const char *null_text = nullptr;
    ExpectSameAsVsnprintf("[%s][%s][%s]", "queue", "", "a longer text, with spaces");
    ExpectSameAsVsnprintf("[%8s][%-8s][%2s][%.3s][%.0s][%8.2s][%-8.2s]", "abc", "abc", "abcdef", "abcdef",
                          "abc", "abcdef", "abcdef");
    ExpectSameAsVsnprintf("[%.*s][%.*s][%*s][%-*s][%.*s]", 3, "abcdef", -1, "abcdef", 5, "ab", 5, "ab",
                          100000, "ab");
    for (const char *format : {"[%s]", "[%.0s]", "[%.3s]", "[%.5s]", "[%.6s]", "[%.7s]", "[%10s]", "[%-10s]",
                               "[%10.3s]", "[%-10.6s]"})
        ExpectSameAsVsnprintf(format, null_text);
    ExpectSameAsVsnprintf("[%.*s]", 2, null_text);
    // A precision lets the text go without a terminator.
    const char unterminated[3] = {'x', 'y', 'z'};
    ExpectSameAsVsnprintf("[%.3s][%.2s]", unterminated, unterminated);
}

TEST(LineFormatTest, PointersAndCharacters) {
    int object = 0;
    void *null_pointer = nullptr;
    ExpectSameAsVsnprintf("[%p][%p][%p]", static_cast<void *>(&object), null_pointer,
                          reinterpret_cast<void *>(UINTPTR_MAX));
    ExpectSameAsVsnprintf("[%20p][%-20p][%3p][%8p][%-8p]", static_cast<void *>(&object),
                          static_cast<void *>(&object), reinterpret_cast<void *>(1), null_pointer,
                          null_pointer);
    ExpectSameAsVsnprintf("[%c][%c][%3c][%-3c][%c]", 'a', 0xe9, 'b', 'c', 256 + 'd');
    // A zero character is written and counted like any other.
    EXPECT_EQ(ExpectSameAsVsnprintf("a%cb%c", 0, 0), 4);
}

TEST(LineFormatTest, TypicalLogLines) {
    int object = 0;
    ExpectSameAsVsnprintf("QueuePut: queue %s, %d messages, handle %p, size %zu", "events", 12,
                          static_cast<void *>(&object), static_cast<size_t>(4096));
    ExpectSameAsVsnprintf("SMSDOConfigAddData: set %u id 0x%04x type %d count %lu: %s\n", 3u, 0x1234u, 2, 7UL,
                          "ok");
}

// Formats that go to vsnprintf, alone and after conversions formatted here,
// so that the arguments before them must have been taken as vsnprintf takes
// them.
TEST(LineFormatTest, EverythingElseFallsBackToVsnprintf) {
    const char *text = "abc";
    ExpectSameAsVsnprintf("%d %f %s", 1, 2.5, text);
    ExpectSameAsVsnprintf("%s %e|%g|%a|%G %d", text, 1e300, 0.1, 1.0, -0.0, 7);
    ExpectSameAsVsnprintf("%d %o %#o %lo", 1, 8u, 8u, 8UL);
    ExpectSameAsVsnprintf("%u %hhd %hd %hhu %hx", 1u, 300, 70000, 300, 70000);
    ExpectSameAsVsnprintf("%x %jd %td %Lf %zo", 1u, static_cast<intmax_t>(-5), static_cast<ptrdiff_t>(6),
                          1.5L, static_cast<size_t>(9));
    ExpectSameAsVsnprintf("%s %ls %lc %d", text, L"wide", static_cast<wint_t>(L'w'), 5);
    ExpectSameAsVsnprintf("%d %'d %Id %qd %Zu", 1, 1234567, 2, 3LL, static_cast<size_t>(4));
    ExpectSameAsVsnprintf("%d %y %d", 1, 2);
    ExpectSameAsVsnprintf("%d [%5%] [%-5%] [%.2%]", 1);
    ExpectSameAsVsnprintf("%#d %#u %+u % x %0s %+s %#s %0c %0p %+p %.3p %#p %.2c %ls", 1, 2u, 3u, 4u, text,
                          text, text, 'c', static_cast<void *>(&text), static_cast<void *>(&text),
                          static_cast<void *>(&text), static_cast<void *>(&text), 'd', L"w");
    ExpectSameAsVsnprintf("%lp %ls %zs %llc", static_cast<void *>(&text), L"w", text, 'c');
    ExpectSameAsVsnprintf("%d %5000d %.5000d %.5000s", 1, 2, 3, text);
    ExpectSameAsVsnprintf("%d %*d %.*d %*s", 1, 5000, 2, 5000, 3, -5000, text);
    // Each flag, length, width or precision that makes a conversion not one
    // of ours, alone after one of ours: the first such conversion ends what
    // is formatted here, so each needs a format of its own.
    for (const char *format : {"%d %+u|%d", "%d % u|%d", "%d %#u|%d", "%d %+x|%d", "%d % X|%d"})
        ExpectSameAsVsnprintf(format, 1, 2u, 3);
    for (const char *format : {"%d %0s|%d", "%d %+s|%d", "%d % s|%d", "%d %#s|%d", "%d %.50000s|%d"})
        ExpectSameAsVsnprintf(format, 1, text, 3);
    for (const char *format : {"%d %0c|%d", "%d %+c|%d", "%d % c|%d", "%d %#c|%d", "%d %.2c|%d", "%d %lc|%d"})
        ExpectSameAsVsnprintf(format, 1, 'c', 3);
    for (const char *format : {"%d %0p|%d", "%d %+p|%d", "%d % p|%d", "%d %#p|%d", "%d %.3p|%d", "%d %lp|%d"})
        ExpectSameAsVsnprintf(format, 1, static_cast<void *>(&text), 3);
    ExpectSameAsVsnprintf("%d %.*p|%d", 1, 2, static_cast<void *>(&text), 3);
    for (const char *format : {"%d %0%|%d", "%d %+%|%d", "%d % %|%d", "%d %#%|%d", "%d %-%|%d", "%d %l%|%d",
                               "%d %z%|%d", "%d %5%|%d", "%d %.2%|%d"})
        ExpectSameAsVsnprintf(format, 1, 3);
    for (const char *format : {"%d %*%|%d", "%d %.*%|%d"}) ExpectSameAsVsnprintf(format, 1, 5, 3);
    ExpectSameAsVsnprintf("%s tail %", text);
    ExpectSameAsVsnprintf("%s tail %5", text);
    ExpectSameAsVsnprintf("%s tail %l", text);
}

TEST(LineFormatTest, PositionalArgumentsIndexTheWholeList) {
    ExpectSameAsVsnprintf("%1$d %2$s %1$d", 5, "five");
    ExpectSameAsVsnprintf("%2$s %1$d", 5, "five");
    ExpectSameAsVsnprintf("%1$*2$d|%1$-*2$d", 7, 4);
    // Positional conversions after conversions of ours (C leaves the mix
    // undefined; glibc numbers the earlier ones 1, 2, ...), and a text with
    // a dollar sign.
    ExpectSameAsVsnprintf("%s|%2$d|%1$s", "a", 2);
    ExpectSameAsVsnprintf("%d|%s|%3$d", 1, "x", 3);
    ExpectSameAsVsnprintf("%1$d %f %2$d", 1, 2.0);
    ExpectSameAsVsnprintf("cost $%d, %f$", 4, 0.5);
}

using Formatter = int (*)(char *, size_t, const char *, va_list);

int Formatted(Formatter formatter, const char *format, ...) {
    char buf[64];
    va_list args;
    va_start(args, format);
    int n = formatter(buf, sizeof buf, format, args);
    va_end(args);
    return n;
}

// %n stores the count of everything written before it, also when it follows
// conversions formatted here. (The formats are literals: a fortified %n
// wants its format in read-only memory.)
TEST(LineFormatTest, CountStoredByN) {
    int ours = -1;
    int theirs = -2;
    EXPECT_EQ(Formatted(FormatLine, "%s %d%n tail", "abc", 12, &ours),
              Formatted(std::vsnprintf, "%s %d%n tail", "abc", 12, &theirs));
    EXPECT_EQ(ours, theirs);
    ours = -1;
    theirs = -2;
    EXPECT_EQ(Formatted(FormatLine, "%s %d %hhd%n", "abc", 12, 300, &ours),
              Formatted(std::vsnprintf, "%s %d %hhd%n", "abc", 12, 300, &theirs));
    EXPECT_EQ(ours, theirs);
    signed char our_char = -1;
    signed char their_char = -2;
    EXPECT_EQ(Formatted(FormatLine, "%s %d%hhn", "abc", 12, &our_char),
              Formatted(std::vsnprintf, "%s %d%hhn", "abc", 12, &their_char));
    EXPECT_EQ(our_char, their_char);
    long our_long = -1;
    long their_long = -2;
    EXPECT_EQ(Formatted(FormatLine, "%s %d%-ln", "abc", 12, &our_long),
              Formatted(std::vsnprintf, "%s %d%-ln", "abc", 12, &their_long));
    EXPECT_EQ(our_long, their_long);
}

TEST(LineFormatTest, EncodingErrorsAreVsnprintfs) {
    // A wide text the C locale cannot write: an encoding error, after a
    // conversion of ours and as the first conversion.
    EXPECT_LT(ExpectSameAsVsnprintf("%d %ls", 1, L"\x20AC"), 0);
    EXPECT_LT(ExpectSameAsVsnprintf("%lc %d", static_cast<wint_t>(0x20AC), 1), 0);
}

}  // namespace
