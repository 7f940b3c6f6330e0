/*
 * Builds the nested property set that the soak dumps, and the catalogue text that names its ids.
 * Build works from the innermost set outwards, because a parent takes its nested set by handle and
 * that handle must exist first. A handle of 0 in set_ means that nothing was built, which both
 * Build and the destructor test.
 */
#include "soak/sdo_sets.h"

#include <cstring>
#include <cwchar>

#include "varnex.h"

namespace qlx::soak {
namespace {

constexpr uint8_t kU32 = 8;
constexpr uint8_t kU64 = 9;
constexpr uint8_t kBool = 1;
constexpr uint8_t kText = 10;
constexpr uint8_t kWideText = 11;
constexpr uint8_t kArray = 0x10;

// The size includes the closing NUL: "disk-array-0" has 12 characters and is passed as 13 bytes.
void AddText(uint32_t set, uint16_t id, const std::string &text) {
    SMSDOConfigAddData(set, id, kText, text.c_str(), static_cast<uint32_t>(text.size() + 1), 1);
}

// Widens char by char, which is right only for ASCII text. The size is in bytes, with the wide
// NUL: 5 characters take 24 bytes where wchar_t has 4.
void AddWide(uint32_t set, uint16_t id, const std::string &text) {
    std::wstring wide(text.begin(), text.end());
    SMSDOConfigAddData(set, id, kWideText, wide.c_str(),
                       static_cast<uint32_t>((wide.size() + 1) * sizeof(wchar_t)), 1);
}

// Callers spell out T so that sizeof value agrees with the type tag, whatever type the literal
// has.
template <typename T>
void AddNumber(uint32_t set, uint16_t id, uint8_t type, T value) {
    SMSDOConfigAddData(set, id, type, &value, sizeof value, 1);
}

}  // namespace

std::string CatalogueText() {
    // Both entry forms: "<id> <name>" and "<id><separator><name>".
    return "501 Passphrase\n502=AdminPassPhrase\n503 Label\n504 PassphraseList\n505 Size\n"
           "506=Capacity\n507 Child\n508 Flags\n24692 NexusList\n";
}

DumpSet::~DumpSet() {
    if (set_ != 0) SMSDOConfigFree(set_);
}

void DumpSet::Build(const RunConfig &config) {
    if (set_ != 0) return;
    texts_ = {config.passphrases[2], "plain-entry"};
    // Taken only after texts_ is complete: a vector that grows moves its strings, and the
    // addresses would dangle.
    for (const std::string &t : texts_) addresses_.push_back(t.c_str());

    const uint32_t grandchild = SMSDOConfigAlloc();
    AddText(grandchild, kLabelId, "grandchild");
    AddNumber<uint32_t>(grandchild, kSizeId, kU32, 7);

    const uint32_t child = SMSDOConfigAlloc();
    AddText(child, kPassphraseId, config.passphrases[0]);
    AddNumber<uint64_t>(child, kCapacityId, kU64, 1ull << 40);
    SMSDOConfigAddData(child, kChildId, SM_SDO_TYPE_SDOC, &grandchild, sizeof grandchild, 1);

    set_ = SMSDOConfigAlloc();
    AddText(set_, kPassphraseId, config.passphrases[0]);
    AddWide(set_, kWidePassphraseId, config.passphrases[1]);
    AddText(set_, kLabelId, "disk-array-0");
    // The data is the array of addresses, not the characters: two pointers, 16 bytes on a 64-bit
    // build.
    SMSDOConfigAddData(set_, kPassphraseListId, kText | kArray, addresses_.data(),
                       static_cast<uint32_t>(addresses_.size() * sizeof(const char *)), 1);
    AddNumber<uint32_t>(set_, kSizeId, kU32, 4096);
    AddNumber<uint64_t>(set_, kCapacityId, kU64, 123456789012345ull);
    const uint8_t flags[3] = {1, 0, 1};
    SMSDOConfigAddData(set_, kFlagsId, kBool | kArray, flags, sizeof flags, 1);
    SMSDOConfigAddData(set_, kChildId, SM_SDO_TYPE_SDOC, &child, sizeof child, 1);
}

}  // namespace qlx::soak
