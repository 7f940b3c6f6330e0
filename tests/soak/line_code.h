// What a worker thread prints, made from the run's seed, the thread's record
// index and the item's number alone, so that the checker can rebuild every
// line it finds and tell a whole line from a torn or glued one without any
// copy of the text being kept.
//
// A message begins with "~<record>.<item>." (base 32) and is filled up to
// its length with letters; a dump's lines begin with "~<record>.<item>:".
// Messages shorter than that mark are capitals only and carry no mark: they
// are checked for their shape alone.
#ifndef QLX_TESTS_SOAK_LINE_CODE_H
#define QLX_TESTS_SOAK_LINE_CODE_H

#include <cstdint>
#include <string>

#include "soak/shared_state.h"

namespace qlx::soak {

enum class ItemKind : uint8_t {
    kPrint,   // DebugPrint
    kPrint2,  // DebugPrint2
    kFatal,   // FatalErrorPrint
    kDump,    // PrintPropertySet2, or PrintPropertySet (plain_dump)
};

struct Item {
    ItemKind kind;
    uint32_t module;         // DebugPrint2, FatalErrorPrint and dumps
    uint32_t level;          // DebugPrint2 and dumps
    uint32_t length;         // of the message
    bool newline_in_format;  // "%s\n" instead of "%s": the same line either way
    bool plain_dump;         // PrintPropertySet rather than PrintPropertySet2
    uint64_t hash;
};

// The item's attributes.
Item DescribeItem(const RunConfig &config, uint32_t record, uint64_t item);
// The message of a printed item (not of a dump).
std::string ItemMessage(const Item &item, uint32_t record, uint64_t number);
// "~<record>.<item>:", the prefix of a dump's lines.
std::string DumpPrefix(uint32_t record, uint64_t number);
// Whether the item's lines carry its mark (long enough, or a dump with a
// prefix), so that the checker can find them.
bool CarriesMark(const Item &item, uint32_t record, uint64_t number);
// Whether a line of the item gets through these levels (13 bytes).
bool Passes(const Item &item, const uint8_t *levels);

// Reads "<record>.<item>" in base 32 at `text`; the separator after it
// ('.' or ':') is stored. False when the text holds no such mark.
bool ReadMark(const char *text, size_t size, uint32_t *record, uint64_t *item, char *separator, size_t *used);

// The log's module tags (GetModuleName's texts).
const char *TagOf(uint32_t module);

}  // namespace qlx::soak

#endif
