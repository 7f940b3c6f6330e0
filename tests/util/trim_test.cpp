// Trims of the space character, on a handle and in a caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qlx_string.h"

namespace {

struct TrimCase {
    const char *in;
    const char *out;
};

// Only 0x20 is removed: tabs, line ends and inner spaces stay.
const TrimCase kCases[] = {
    {"  a b  ", "a b"}, {"abc", "abc"},     {"", ""},
    {"     ", ""},      {" ", ""},          {"\tx ", "\tx"},
    {" x\n", "x\n"},    {"  lead", "lead"}, {"trail  ", "trail"},
    {" \t ", "\t"},     {"x", "x"},         {"  x  y  z  ", "x  y  z"},
};

TEST(Trim, HandleKeepsTheStretchBetweenTheSpaces) {
    for (const TrimCase &c : kCases) {
        sm_string h = sm_create();
        sm_strcat(h, c.in);
        StripLeadingTrailingSpaces2(h);
        EXPECT_EQ(*h, c.out) << '"' << c.in << '"';
        sm_destroy(h);
    }
}

TEST(Trim, InPlaceZeroesTheFreedBytesUpToTheOldTerminator) {
    for (const TrimCase &c : kCases) {
        const size_t len = std::strlen(c.in);
        // A guard byte after the terminator shows any write beyond it.
        std::string buf = std::string(c.in) + '\0' + '#';
        StripLeadingTrailingSpaces(buf.data());
        const size_t kept = std::strlen(c.out);
        EXPECT_EQ(buf.substr(0, kept), c.out) << '"' << c.in << '"';
        EXPECT_EQ(buf.substr(kept, len + 1 - kept), std::string(len + 1 - kept, '\0')) << '"' << c.in << '"';
        EXPECT_EQ(buf[len + 1], '#') << '"' << c.in << '"';
    }
}

TEST(Trim, InPlaceSixByteText) {
    char buf[8] = {' ', ' ', 'a', 'b', ' ', ' ', '\0', 'G'};
    StripLeadingTrailingSpaces(buf);
    const char expected[8] = {'a', 'b', '\0', '\0', '\0', '\0', '\0', 'G'};
    EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
}

}  // namespace
