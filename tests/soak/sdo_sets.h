// The property sets the soak dumps and transfers: a set of every kind of
// value with three passphrases in it (a narrow text, a wide text and a text
// array, each under a name that says "passphrase"), and a nested set that
// holds a passphrase of its own and a nested set again. The catalogue that
// names the properties is written by the supervisor (CatalogueText).
#ifndef QLX_TESTS_SOAK_SDO_SETS_H
#define QLX_TESTS_SOAK_SDO_SETS_H

#include <cstdint>
#include <string>
#include <vector>

#include "soak/shared_state.h"

namespace qlx::soak {

// Property ids of the dumped set.
inline constexpr uint16_t kPassphraseId = 501;
inline constexpr uint16_t kWidePassphraseId = 502;
inline constexpr uint16_t kLabelId = 503;
inline constexpr uint16_t kPassphraseListId = 504;
inline constexpr uint16_t kSizeId = 505;
inline constexpr uint16_t kCapacityId = 506;
inline constexpr uint16_t kChildId = 507;
inline constexpr uint16_t kFlagsId = 508;

// The catalogue file's text for these ids.
std::string CatalogueText();

class DumpSet {
public:
    DumpSet() = default;
    ~DumpSet();
    DumpSet(const DumpSet &) = delete;
    DumpSet &operator=(const DumpSet &) = delete;
    // Builds the set (once); its texts live in this object.
    void Build(const RunConfig &config);
    uint32_t set() const { return set_; }

private:
    uint32_t set_ = 0;
    std::vector<std::string> texts_;  // what the text array's addresses point at
    std::vector<const char *> addresses_;
};

}  // namespace qlx::soak

#endif
