// Helpers of the property-name lookup shared with the property-set dump.
#ifndef QLX_SDO_PROPERTY_NAME_H
#define QLX_SDO_PROPERTY_NAME_H

#include <cstddef>
#include <cstdint>

#include "qlx_types.h"

namespace qlx::sdo {

// The text in front of the id of a property the catalogue does not name.
inline constexpr const char kUnknownPrefix[] = "Unknown";

// An id in unsigned decimal, as "%u" writes it (at most 10 digits).
struct IdText {
    explicit IdText(uint32_t id);
    char text[11];
    size_t length;
};

// Replaces the name's text by "Unknown" followed by the id's digits.
void SetUnknownName(uint32_t id, sm_string name);

// findPropertyName (name not null), and with `secret` also whether a text
// under the id is to be masked: when the name shown, or any entry of the id
// itself (its digits as a whole token, see findPropertyName in qlx_sdo.h),
// holds "passphrase" in any letter case. Null, and no secret, when the
// catalogue is empty. Reads propsCfg under the catalogue lock.
const char *FindName(uint32_t id, sm_string name, bool *secret);

// True when the text holds "passphrase" in any letter case.
bool ContainsSecretWord(const char *name);

}  // namespace qlx::sdo

#endif  // QLX_SDO_PROPERTY_NAME_H
