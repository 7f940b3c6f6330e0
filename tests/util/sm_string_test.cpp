// String handles: value semantics, the cut of sm_sprintf, compares and
// search, and what happens when memory runs out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failing_new.h"
#include "qlx_string.h"

namespace {

using qlx::test::NoMemory;

// A handle destroyed at scope exit.
struct Str {
    // Initialised before the constructor body runs, so the append there already has a handle to
    // work on.
    sm_string h = sm_create();
    explicit Str(const char *text = "") { sm_strcat(h, text); }
    ~Str() { sm_destroy(h); }
    // A copy would hold the same handle, and both destructors would destroy it.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    std::string text() const { return *h; }
};

TEST(SmString, NewHandleIsEmpty) {
    Str a, b;
    EXPECT_EQ(sm_strlen(a.h), 0u);
    EXPECT_EQ(sm_strcmp(a.h, b.h), 0);
    EXPECT_STREQ(a.h->c_str(), "");
}

TEST(SmString, CatAppendsAndReturnsTheHandle) {
    Str a("ab");
    // Compares handles, not texts: the call must return the one it was given.
    EXPECT_EQ(sm_strcat(a.h, "cd"), a.h);
    EXPECT_EQ(sm_strcat(a.h, ""), a.h);
    EXPECT_EQ(a.text(), "abcd");
    EXPECT_EQ(sm_strlen(a.h), 4u);
}

TEST(SmString, CopyIsIndependentOfItsSource) {
    Str src("path"), dst("old text");
    EXPECT_EQ(sm_strcpy(dst.h, src.h), dst.h);
    EXPECT_EQ(dst.text(), "path");
    // Each side is changed in turn, so a buffer shared in either direction would show up in the
    // other's text.
    sm_strcat(src.h, "/more");
    EXPECT_EQ(dst.text(), "path");
    sm_strcat(dst.h, ".1");
    EXPECT_EQ(src.text(), "path/more");
}

TEST(SmString, CopyOntoItselfKeepsTheText) {
    Str a("same");
    EXPECT_EQ(sm_strcpy(a.h, a.h), a.h);
    EXPECT_EQ(a.text(), "same");
}

TEST(SmString, SprintfReplacesTheText) {
    Str a("old");
    // Ten bytes of path, the dot and one digit make 12.
    EXPECT_EQ(sm_sprintf(a.h, "%s.%u", "/var/log/x", 7u), 12);
    EXPECT_EQ(a.text(), "/var/log/x.7");
}

TEST(SmString, SprintfCutsAt1023BytesAndReportsTheFullLength) {
    Str a;
    std::string long_text(1500, 'x');
    EXPECT_EQ(sm_sprintf(a.h, "%s", long_text.c_str()), 1500);
    EXPECT_EQ(a.text(), std::string(1023, 'x'));
    // 1023 bytes is the longest text that fits whole; at 1024 the last byte is lost, yet the
    // result still counts it.
    EXPECT_EQ(sm_sprintf(a.h, "%s", std::string(1023, 'y').c_str()), 1023);
    EXPECT_EQ(sm_strlen(a.h), 1023u);
    EXPECT_EQ(sm_sprintf(a.h, "%s", std::string(1024, 'z').c_str()), 1024);
    EXPECT_EQ(a.text(), std::string(1023, 'z'));
}

TEST(SmString, SprintfStopsAtAZeroCharacter) {
    Str a("old");
    // The zero counts as a formatted character, so a, b, zero, d, e give 5, while the stored text
    // ends before the zero.
    EXPECT_EQ(sm_sprintf(a.h, "ab%cde", 0), 5);
    EXPECT_EQ(a.text(), "ab");
    EXPECT_EQ(sm_sprintf(a.h, "%c", 0), 1);
    EXPECT_EQ(a.text(), "");
}

TEST(SmString, CompareByteWiseAndIgnoringCase) {
    struct Case {
        const char *a, *b;
        int cmp, icmp;  // signs
    };
    // Byte-wise, 'P' (0x50) sorts before 'p' (0x70). "Z" against "a" changes sign: 0x5A is below
    // 0x61, but with case ignored z follows a.
    const Case cases[] = {
        {"abc", "abc", 0, 0},   {"Path/File", "pATH/fILE", -1, 0},
        {"abc", "abd", -1, -1}, {"b", "a", 1, 1},
        {"ab", "abc", -1, -1},  {"", "", 0, 0},
        {"Z", "a", -1, 1},
    };
    // Reduces a result to -1, 0 or 1, since only its sign is compared: -32 becomes 0 - 1 = -1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case &c : cases) {
        Str a(c.a), b(c.b);
        EXPECT_EQ(sign(sm_strcmp(a.h, b.h)), c.cmp) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(sm_stricmp(a.h, b.h)), c.icmp) << c.a << " vs " << c.b;
    }
}

TEST(SmString, StrstrPointsIntoTheHandle) {
    Str a("one two two");
    char *hit = sm_strstr(a.h, "two");
    ASSERT_NE(hit, nullptr);
    // "one " takes four bytes, so the first of the two matches starts at offset 4.
    EXPECT_EQ(hit - a.h->data(), 4);
    EXPECT_EQ(sm_strstr(a.h, ""), a.h->data());
    EXPECT_EQ(sm_strstr(a.h, "three"), nullptr);
    Str empty;
    EXPECT_EQ(sm_strstr(empty.h, ""), empty.h->data());
    EXPECT_EQ(sm_strstr(empty.h, "x"), nullptr);
}

TEST(SmString, ExportedGlobalsLikeObjectsAreHandles) {
    std::string object = "a global";
    Str copy;
    // A handle is a pointer to a std::string, so the address of an ordinary object serves as one.
    // This object belongs to the test's scope and is not passed to sm_destroy.
    sm_strcpy(copy.h, &object);
    EXPECT_EQ(copy.text(), "a global");
    sm_strcat(&object, "!");
    EXPECT_EQ(sm_strlen(&object), 9u);
}

TEST(SmStringNoMemory, GrowingOperationsKeepTheOldText) {
    Str a("short"), big(std::string(200, 'b').c_str());
    // Built before memory is cut off, and long enough that storing any of them in a.h needs an
    // allocation.
    const std::string tail(100, 'x'), formatted(300, 'y');
    sm_string result_cat, result_cpy;
    int32_t result_sprintf;
    {
        NoMemory oom;  // no gtest assertion in here: it may allocate
        result_cat = sm_strcat(a.h, tail.c_str());
        result_cpy = sm_strcpy(a.h, big.h);
        result_sprintf = sm_sprintf(a.h, "%s", formatted.c_str());
    }
    EXPECT_EQ(result_cat, a.h);
    EXPECT_EQ(result_cpy, a.h);
    // The full formatted length is returned even though the text could not be stored.
    EXPECT_EQ(result_sprintf, 300);
    EXPECT_EQ(a.text(), "short");
}

TEST(SmStringNoMemory, CreateFallsBackToTheReserveAndDestroyTakesItBack) {
    // Sized up front, because the vector itself could not allocate under NoMemory.
    std::vector<sm_string> reserve(16);
    {
        NoMemory oom;
        for (sm_string &h : reserve) h = sm_create();
    }
    for (sm_string h : reserve) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(sm_strlen(h), 0u);
    }
    // Reserve strings are full handles once memory is back.
    sm_strcat(reserve[0], std::string(100, 'r').c_str());
    EXPECT_EQ(sm_strlen(reserve[0]), 100u);
    for (sm_string h : reserve) sm_destroy(h);
    // Every slot is free again, and empty.
    {
        // Taking all 16 again works only if each sm_destroy above gave its slot back; one slot
        // short, and sm_create would abort.
        NoMemory oom;
        for (sm_string &h : reserve) h = sm_create();
    }
    EXPECT_EQ(sm_strlen(reserve[0]), 0u);
    for (sm_string h : reserve) sm_destroy(h);
}

TEST(SmStringNoMemoryDeathTest, CreateAbortsOnceTheReserveIsUsedUp) {
    // This style runs the test binary afresh for the child, so the statement starts with an unused
    // reserve: 16 calls use it up and the 17th aborts. The handles are not destroyed, as they end
    // with the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            NoMemory oom;
            for (int i = 0; i < 17; ++i) sm_create();
        },
        "sm_create: out of memory");
}

}  // namespace
