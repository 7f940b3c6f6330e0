// SDO property sets of the support library: the in-memory representation
// behind the SMSDOConfig* functions.
//
// A set is a list of properties kept in ascending id order. A property of
// type code 13 holds nested-set handles in its whole 4-byte elements; the set
// owns those nested sets, and each nested set records its owner in `parent`.
// The additions refuse every handle that is not a live, free-standing set
// (and one that is the receiving set's own root), so the sets always form
// trees: every walk over them ends, and freeing a tree frees each set once.
//
// All sets share one lock (sdo_set.cpp); every field here is guarded by it.
#ifndef VARNEX_SDO_SET_H
#define VARNEX_SDO_SET_H

#include <cstdint>
#include <vector>

#include "varnex.h"

namespace varnex {

struct SdoProperty {
    uint16_t id = 0;
    uint8_t type = 0;  // the low byte of the type word, as given
    std::vector<uint8_t> data;
};

struct SdoSet {
    std::vector<SdoProperty> props;  // ascending id
    uint32_t parent = 0;             // owning set, 0 when free-standing

    // Scratch state of the tree walks (sdo_set.cpp); meaningful only during
    // one walk, which runs entirely under the lock.
    uint32_t walk_prop = 0;  // property index of the next nested handle
    uint32_t walk_off = 0;   // byte offset of it in that property's data
    uint32_t walk_copy = 0;  // clone: the handle of this set's copy
    uint64_t walk_size = 0;  // binary size: this subtree's size so far
    uint64_t mark = 0;       // duplicate check of one addition
};

// True when a type word names nested-set handles.
inline bool HoldsNestedSets(uint8_t type) {
    return (type & SM_SDO_TYPE_MASK) == SM_SDO_TYPE_SDOC;
}

}  // namespace varnex

#endif
