// The property-set dump: the line of every type, names and masks, nested
// sets, and the failures of the walk.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "qlx_log.h"
#include "qlx_sdo.h"
#include "sdo/sdo_sets.h"
#include "varnex.h"

namespace {

using qlx::test::ArmFault;
using qlx::test::BytesOf;
using qlx::test::Calls;
using qlx::test::CatalogueScope;
using qlx::test::FaultScope;
using qlx::test::Sdo;
using qlx::test::Site;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

constexpr const char kTag[] = "QUEUE: ";

// "<v> (0x<v as 8 hex digits>)", the value column of the 32-bit types.
std::string U32(uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u (0x%08x)", v, v);
    return text;
}

// A property line of the dump without its prefix.
std::string Line(const char *tag, int index, uint32_t id, const std::string &name, const std::string &value) {
    return "   " + std::string(tag) + " (property #" + std::to_string(index) + " - " + std::to_string(id) +
           ", " + name + ") " + value;
}

// What a whole dump level writes around its property lines.
Lines Framed(const std::string &prefix, uint32_t set, const Lines &body) {
    Lines out{prefix + "PrintPropertySet: entry",
              prefix + "PrintPropertySet: there are " + std::to_string(SMSDOConfigGetCount(set)) +
                  " elements in the property set, it is " + std::to_string(SMSDOConfigGetBinarySize(set)) +
                  " bytes long"};
    for (const auto &l : body) out.push_back(prefix + l);
    out.push_back(prefix + "PrintPropertySet: exit");
    return out;
}

template <typename Char, size_t N>
std::string WideBytes(const Char (&text)[N], size_t units = N) {
    return std::string(reinterpret_cast<const char *>(text), units * sizeof(Char));
}

class PropertyDump : public qlx::test::LogTest {
protected:
    // The log's messages since the last call, each without the module tag.
    Lines NewLines() {
        Lines out;
        for (const auto &m : new_messages_()) {
            EXPECT_EQ(m.rfind(kTag, 0), 0u) << m;
            out.push_back(m.substr(std::min(m.size(), sizeof kTag - 1)));
        }
        return out;
    }
    // The property lines of a dump of the set (frame checked and cut off).
    Lines Body(uint32_t set) {
        PrintPropertySet(0, 3, set);
        Lines lines = NewLines();
        if (lines.size() < 3) {
            ADD_FAILURE() << "no whole frame";
            return lines;
        }
        Lines frame = Framed("", set, {});
        EXPECT_EQ(lines[0], frame[0]);
        EXPECT_EQ(lines[1], frame[1]);
        EXPECT_EQ(lines.back(), frame[2]);
        return Lines(lines.begin() + 2, lines.end() - 1);
    }

    FaultScope faults_;
    // Holds none of the digits of the ids the tests use.
    CatalogueScope catalogue_{"888\nEight\n"};
    qlx::test::NewMessages new_messages_{log_};
};

const char kFirst[] = "first";
const char kSecond[] = "second";
const wchar_t kWideOne[] = L"one";

struct TypeCase {
    const char *what;
    uint8_t type;
    std::string bytes;
    Lines lines;
};

TEST_F(PropertyDump, WritesEachTypeByItsFormat) {
    CatalogueScope catalogue("100\nAlpha\n");
    auto L = [](const char *tag, const std::string &value) { return Line(tag, 0, 100, "Alpha", value); };
    const TypeCase cases[] = {
        {"u8 per byte", 6, "\x00\xff"s, {L("u8  ", U32(0)), L("u8  ", U32(255))}},
        {"s8 shown unsigned", 2, "\xff", {L("s8  ", "4294967295 (0xffffffff)")}},
        {"s8 of 0 bytes", 2, "", {}},
        {"s16 extended by its sign", 3, BytesOf<int16_t>(-2), {L("s16 ", "4294967294 (0xfffffffe)")}},
        {"u16 with a leftover byte",
         7,
         BytesOf<uint16_t>({65535, 1}) + "\x07",
         {L("u16 ", "65535 (0x0000ffff)"), L("u16 ", U32(1))}},
        {"s32", 4, BytesOf<int32_t>({-1, 7}), {L("s32 ", U32(4294967295u)), L("s32 ", U32(7))}},
        {"u32 of 3 bytes", 8, "abc", {}},
        {"u32 ignores the array flag",
         0x18,
         BytesOf<uint32_t>(3000000000u),
         {L("u32 ", "3000000000 (0xb2d05e00)")}},
        {"s64", 5, BytesOf<int64_t>(-1), {L("s64 ", "-1 (0xffffffffffffffff)")}},
        {"s64 of 7 bytes", 5, "1234567", {}},
        {"u64", 9, BytesOf<uint64_t>(1ull << 63), {L("u64 ", "9223372036854775808 (0x8000000000000000)")}},
        {"bool, one byte each", 1, "\x01\x00\x01"s, {L("bool", "1"), L("bool", "0"), L("bool", "1")}},
        {"sdob",
         12,
         BytesOf<uint32_t>({7, 4294967295u}) + "zz",
         {L("sdob", U32(7)), L("sdob", U32(4294967295u))}},
        {"undf of 0 bytes: the fresh buffer", 0, "", {L("undf", "0")}},
        {"undf", 0, BytesOf<uint32_t>(305419896), {L("undf", "305419896")}},
        {"14 shows nothing", 14, "abcd", {}},
        {"15 shows nothing", 0x1f, "abcd", {}},
        {"narrow text", 10, "hello"s + '\0', {L("astr", "hello")}},
        {"narrow text without its zero", 10, "abc", {L("astr", "abc")}},
        {"narrow text ends at its zero", 10, "ab\0cd"s, {L("astr", "ab")}},
        {"empty narrow text", 10, "", {L("astr", "")}},
        {"narrow text array",
         0x1a,
         BytesOf<const char *>({kFirst, nullptr, kSecond}),
         {L("astr", "first"), L("astr", "(null)"), L("astr", "second")}},
        {"narrow array with half an address",
         0x1a,
         BytesOf<const char *>(kFirst) + "1234",
         {L("astr", "first")}},
        {"wide text, tagged astr", 11, WideBytes(L"wide"), {L("astr", "wide")}},
        {"wide text without its zero", 11, WideBytes(L"abc", 3), {L("astr", "abc")}},
        {"wide text of a unit and a half",
         11,
         WideBytes(L"ab").substr(0, sizeof(wchar_t) * 3 / 2),
         {L("astr", "a")}},
        {"wide text array",
         0x1b,
         BytesOf<const wchar_t *>({kWideOne, nullptr}),
         {L("ustr", "one"), L("ustr", "(null)")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sdo set;
        set.Add(100, c.type, c.bytes);
        EXPECT_EQ(Body(set.handle()), c.lines);
    }
}

TEST_F(PropertyDump, EmptySetWritesTheFrameOnly) {
    Sdo set;
    PrintPropertySet(0, 3, set.handle());
    EXPECT_EQ(NewLines(), Framed("", set.handle(), {}));
}

TEST_F(PropertyDump, IndexesIdsAndNamesOfEveryLine) {
    CatalogueScope catalogue("4120\nFoo\n12\nBar\n");
    Sdo set;
    set.Add(7, 6, "\x01").Add(12, 6, "\x02").Add(4120, 6, "\x03\x04");
    EXPECT_EQ(Body(set.handle()),
              (Lines{Line("u8  ", 0, 7, "Unknown7", U32(1)), Line("u8  ", 1, 12, "", U32(2)),
                     Line("u8  ", 2, 4120, "Foo", U32(3)), Line("u8  ", 2, 4120, "Foo", U32(4))}));
}

TEST_F(PropertyDump, EmptyCatalogueShowsUnknownNames) {
    CatalogueScope catalogue("");
    Sdo set;
    set.Add(9, 8, BytesOf<uint32_t>(1));
    EXPECT_EQ(Body(set.handle()), Lines{Line("u32 ", 0, 9, "Unknown9", U32(1))});
}

TEST_F(PropertyDump, DataBufferKeepsWhatEarlierPropertiesLeft) {
    Sdo set;
    set.Add(1, 8, BytesOf<uint32_t>(0xAABBCCDDu)).Add(2, 0, "");
    set.Add(3, 10, "abcdef"s + '\0').Add(4, 10, "xy");
    EXPECT_EQ(Body(set.handle()),
              (Lines{Line("u32 ", 0, 1, "Unknown1", U32(0xAABBCCDDu)),
                     Line("undf", 1, 2, "Unknown2", "2864434397"), Line("astr", 2, 3, "Unknown3", "abcdef"),
                     // The block ends after "xy": the rest of "abcdef" is not shown.
                     Line("astr", 3, 4, "Unknown4", "xy")}));
}

TEST_F(PropertyDump, MasksTextsOfPassphraseNamesInAnyCase) {
    CatalogueScope catalogue("1\nPassphrase\n2\nPASSPHRASE\n3\nAdminpassPhraseOld\n4\nPassword\n");
    const std::string mask = "**********";
    const std::string narrow = "secret"s + '\0';
    const std::string narrow_array = BytesOf<const char *>({kFirst, kSecond, nullptr});
    const std::string wide = WideBytes(L"secret");
    const std::string wide_array = BytesOf<const wchar_t *>({kWideOne, kWideOne});
    struct {
        uint16_t id;
        const char *name;
    } const secrets[] = {{1, "Passphrase"}, {2, "PASSPHRASE"}, {3, "AdminpassPhraseOld"}};
    for (const auto &s : secrets) {
        SCOPED_TRACE(s.name);
        auto L = [&](const char *tag) { return Line(tag, 0, s.id, s.name, mask); };
        const TypeCase cases[] = {
            {"narrow", 10, narrow, {L("astr")}},
            {"narrow array", 0x1a, narrow_array, {L("astr"), L("astr"), L("astr")}},
            {"wide", 11, wide, {L("astr")}},
            {"wide array", 0x1b, wide_array, {L("ustr"), L("ustr")}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Sdo set;
            set.Add(s.id, c.type, c.bytes);
            EXPECT_EQ(Body(set.handle()), c.lines);
        }
    }
    Sdo other;
    other.Add(4, 10, narrow);
    EXPECT_EQ(Body(other.handle()), Lines{Line("astr", 0, 4, "Password", "secret")});
}

// The name shown comes from the first place the id's digits occur, which
// may lie in another entry; whether the value is masked follows the
// property's own entry (its id as a whole token), so a passphrase stays
// hidden under whatever name the line shows.
TEST_F(PropertyDump, MaskFollowsThePropertysOwnEntry) {
    const std::string mask = "**********";
    struct {
        const char *what;
        std::string catalogue;
        uint16_t id;
        const char *shown;
    } const layouts[] = {
        {"digits inside an earlier name", "7\nRaid10Level\n10\nPassphrase\n", 10, "evel"},
        {"digits inside an earlier id", "110\nFoo\n10\nPassphrase\n", 10, "Foo"},
        {"one-token entry", "1105=Bar\n10=AdminPassphrase\n", 10, "=Bar"},
        {"entry after a name ending in the digits", "3\nLabel10\n10:Passphrase\n", 10, "10:Passphrase"},
        {"id as a second copy", "7\nRaid10Level\n10\nPassphrase\n7\nRaid10Level\n10\nPassphrase\n", 10,
         "evel"},
        {"own entry shown", "10\nPassphrase\n7\nRaid10Level\n", 10, "Passphrase"},
        {"separator is the word's first letter", "7\nRaid105Level\n105Passphrase\n", 105, "evel"},
        // Any white space separates, and the last entry needs no line end.
        {"line ends of CR LF", "7\r\nRaid10Level\r\n10\r\nPassphrase\r\n", 10, "evel\r"},
        {"tabs, vertical tab and form feed", "7\nRaid10Level\n\t10\t\v\fPassphrase\n", 10, "evel"},
        {"own entry last, without a line end", "7\nRaid10Level\n10 Passphrase", 10, "evel"},
    };
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.what);
        CatalogueScope catalogue(l.catalogue);
        auto L = [&](const char *tag) { return Line(tag, 0, l.id, l.shown, mask); };
        const TypeCase cases[] = {
            {"narrow", 10, "hunter2-secret"s + '\0', {L("astr")}},
            {"narrow array", 0x1a, BytesOf<const char *>({kFirst, kSecond}), {L("astr"), L("astr")}},
            {"wide", 11, WideBytes(L"hunter2-secret"), {L("astr")}},
            {"wide array", 0x1b, BytesOf<const wchar_t *>({kWideOne}), {L("ustr")}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Sdo set;
            set.Add(l.id, c.type, c.bytes);
            EXPECT_EQ(Body(set.handle()), c.lines);
        }
    }
    // The other entries of such a catalogue keep their values in clear.
    CatalogueScope catalogue("7\nRaid10Level\n10\nPassphrase\n110\nFoo\n");
    Sdo set;
    set.AddText(7, "raid").AddText(110, "foo").AddText(1, "one");
    EXPECT_EQ(Body(set.handle()),
              (Lines{Line("astr", 0, 1, "Level", "one"), Line("astr", 1, 7, "Raid10Level", "raid"),
                     Line("astr", 2, 110, "Foo", "foo")}));
}

TEST_F(PropertyDump, NoNameKnownMeansNoMask) {
    CatalogueScope catalogue("");
    Sdo set;
    set.Add(1, 10, "Passphrase"s + '\0');
    EXPECT_EQ(Body(set.handle()), Lines{Line("astr", 0, 1, "Unknown1", "Passphrase")});
}

// outer: 10 = sdoc [a, b], 11 = u8 9; a: 20 = sdoc [c]; c: 30 = u8 3; b: 40 = u8 4.
struct Nested {
    Sdo outer;
    uint32_t a = 0, b = 0, c = 0;
    Nested() {
        Sdo sa, sb, sc;
        sc.Add(30, 6, "\x03");
        c = sc.Release();
        sa.Add(20, 13, BytesOf<uint32_t>(c));
        sb.Add(40, 6, "\x04");
        a = sa.Release();
        b = sb.Release();
        outer.Add(10, 13, BytesOf<uint32_t>({a, b})).Add(11, 6, "\x09");
    }
    Lines Expected(const std::string &prefix) const {
        const std::string p7 = prefix + "       ", p14 = p7 + "       ";
        Lines lines = {prefix + Line("sdoc", 0, 10, "Unknown10", U32(a))};
        for (const auto &l : Framed(p7, a, {Line("sdoc", 0, 20, "Unknown20", U32(c))})) {
            if (l == p7 + "PrintPropertySet: exit") {
                for (const auto &inner : Framed(p14, c, {Line("u8  ", 0, 30, "Unknown30", U32(3))}))
                    lines.push_back(inner);
            }
            lines.push_back(l);
        }
        lines.push_back(prefix + Line("sdoc", 0, 10, "Unknown10", U32(b)));
        for (const auto &l : Framed(p7, b, {Line("u8  ", 0, 40, "Unknown40", U32(4))})) lines.push_back(l);
        lines.push_back(prefix + Line("u8  ", 1, 11, "Unknown11", U32(9)));
        Lines whole = Framed(prefix, outer.handle(), {});
        whole.insert(whole.end() - 1, lines.begin(), lines.end());
        return whole;
    }
};

TEST_F(PropertyDump, NestedSetsAreIndentedAndThePrefixRestored) {
    Nested sets;
    PrintPropertySet(0, 3, sets.outer.handle());
    EXPECT_EQ(NewLines(), sets.Expected(""));

    std::string prefix = "> ";
    PrintPropertySet2(0, 3, sets.outer.handle(), &prefix);
    EXPECT_EQ(NewLines(), sets.Expected("> "));
    EXPECT_EQ(prefix, "> ");
}

// Runs fn on a thread with a small stack.
template <typename Fn>
void OnSmallStack(Fn fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        (*static_cast<Fn *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(PropertyDump, LongChainOfNestedSetsNeedsNoDeepStack) {
    constexpr int kDepth = 5000;
    uint32_t chain = SMSDOConfigAlloc();
    for (int i = 1; i < kDepth; ++i) {
        uint32_t outer = SMSDOConfigAlloc();
        ASSERT_EQ(SMSDOConfigAddData(outer, 1, 13, &chain, sizeof chain, 1), 0);
        chain = outer;
    }
    std::string prefix = "> ";
    // Level 4 is not written: the walk runs, the log stays small.
    OnSmallStack([&] { PrintPropertySet2(0, 4, chain, &prefix); });
    EXPECT_EQ(Calls(Site::SdoGetByIndex), kDepth - 1);
    EXPECT_EQ(prefix, "> ");
    EXPECT_EQ(SMSDOConfigFree(chain), 0);
}

TEST_F(PropertyDump, NoDataBufferEndsTheLevelAfterItsSummary) {
    Sdo set;
    set.Add(1, 6, "\x01");
    ArmFault(Site::Alloc, 1);
    PrintPropertySet(0, 3, set.handle());
    Lines frame = Framed("", set.handle(), {});
    EXPECT_EQ(NewLines(), (Lines{frame[0], frame[1]}));
    EXPECT_EQ(Calls(Site::SdoGetByIndex), 0);
}

TEST_F(PropertyDump, NoDataBufferForANestedLevelEndsThatLevelOnly) {
    Sdo inner;
    inner.Add(2, 6, "\x02");
    const uint32_t child = inner.Release();
    Sdo outer;
    outer.Add(1, 13, BytesOf<uint32_t>(child));
    std::string prefix = "# ";
    ArmFault(Site::Alloc, 2);
    PrintPropertySet2(0, 3, outer.handle(), &prefix);
    Lines nested = Framed(prefix + "       ", child, {});
    Lines expected = Framed("# ", outer.handle(), {Line("sdoc", 0, 1, "Unknown1", U32(child))});
    expected.insert(expected.end() - 1, {nested[0], nested[1]});
    EXPECT_EQ(NewLines(), expected);
    EXPECT_EQ(prefix, "# ");
}

TEST_F(PropertyDump, FailedPropertyIsSkippedAnd271EndsTheWalk) {
    struct {
        int32_t rc;
        long fetches;
        Lines body;
    } const cases[] = {
        {271,
         2,
         {Line("u8  ", 0, 1, "Unknown1", U32(1)),
          "PrintPropertySet: failed to get property, rc=271, skipping..."}},
        {999,
         3,
         {Line("u8  ", 0, 1, "Unknown1", U32(1)),
          "PrintPropertySet: failed to get property, rc=999, skipping...",
          Line("u8  ", 2, 3, "Unknown3", U32(3))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rc);
        Sdo set;
        set.Add(1, 6, "\x01").Add(2, 6, "\x02").Add(3, 6, "\x03");
        qlx::test::ResetFaults();
        ArmFault(Site::SdoGetByIndex, 2, c.rc);
        EXPECT_EQ(Body(set.handle()), c.body);
        EXPECT_EQ(Calls(Site::SdoGetByIndex), c.fetches);
    }
}

TEST_F(PropertyDump, OversizePropertyIsSkippedWithRc16) {
    Sdo set;
    set.Add(1, 6, "\x01").Add(2, 6, "\x02").Add(3, 6, std::string(5000, 'x')).Add(4, 6, "\x04");
    EXPECT_EQ(Body(set.handle()),
              (Lines{Line("u8  ", 0, 1, "Unknown1", U32(1)), Line("u8  ", 1, 2, "Unknown2", U32(2)),
                     "PrintPropertySet: failed to get property, rc=16, skipping...",
                     Line("u8  ", 3, 4, "Unknown4", U32(4))}));
}

TEST_F(PropertyDump, DumpFollowsTheCallersModuleAndLevel) {
    uint8_t levels[QLX_MODULE_COUNT];
    for (auto &l : levels) l = 3;
    levels[2] = 1;
    SetDebugMask(levels);
    Sdo set;
    PrintPropertySet(2, 2, set.handle());
    EXPECT_TRUE(log_.Messages().empty());
    PrintPropertySet(2, 1, set.handle());
    Lines lines = log_.Messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "TEK: PrintPropertySet: entry");
}

TEST_F(PropertyDump, LogOffStopsPrintPropertySetBeforeAnySupportCall) {
    Sdo set;
    set.Add(1, 6, "\x01").Add(2, 6, "\x02");
    DebugToggle();
    ASSERT_EQ(GetDebugState(), 0);
    PrintPropertySet(0, 3, set.handle());
    EXPECT_EQ(Calls(Site::SdoGetByIndex), 0);
    EXPECT_EQ(Calls(Site::Alloc), 0);
    // PrintPropertySet2 does not look at the log state: it walks the set.
    std::string prefix;
    PrintPropertySet2(0, 3, set.handle(), &prefix);
    EXPECT_EQ(Calls(Site::SdoGetByIndex), 2);
}

TEST_F(PropertyDump, NullPrefixActsAsEmpty) {
    Sdo set;
    PrintPropertySet2(0, 3, set.handle(), nullptr);
    EXPECT_EQ(NewLines(), Framed("", set.handle(), {}));
}

}  // namespace
