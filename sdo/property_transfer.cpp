// Copying and moving one property between sets, and copying the nexus.
//
// A copy hands the destination clones of a type-13 value's nested sets, so
// the source keeps its own. A move hands the destination the source's own
// nested sets and never loses the property on a failure; the order of its
// steps depends on the type (see MoveProperty2 in qlx_sdo.h).
#include <cstdint>
#include <cstring>

#include "qlx_log.h"
#include "qlx_sdo.h"
#include "sdo/property_read.h"
#include "util/status.h"
#include "varnex.h"

using qlx::sdo::kFailureLevel;
using qlx::sdo::kLogModule;
using qlx::sdo::Reader;
using qlx::sdo::WireId;

namespace {

// A property read from the source: a fresh block, freed at scope exit.
struct Block {
    void *data = nullptr;
    uint32_t type = 0;
    uint32_t size = 0;
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { SMFreeMem(data); }

    bool HoldsNestedSets() const { return (type & SM_SDO_TYPE_MASK) == SM_SDO_TYPE_SDOC; }
    uint32_t Elements() const { return size / sizeof(uint32_t); }
    uint32_t At(uint32_t i) const {
        uint32_t v;
        std::memcpy(&v, static_cast<const unsigned char *>(data) + i * sizeof v, sizeof v);
        return v;
    }
    void Put(uint32_t i, uint32_t v) {
        std::memcpy(static_cast<unsigned char *>(data) + i * sizeof v, &v, sizeof v);
    }

    // Each nested-set handle is replaced by a clone of its set. A clone that
    // fails leaves 0, which the addition refuses.
    void CloneNestedSets() {
        for (uint32_t i = 0; i < Elements(); ++i) Put(i, SMSDOConfigClone(At(i)));
    }
    // Releases the nested sets that nothing owns any more.
    void FreeNestedSets() const {
        for (uint32_t i = 0; i < Elements(); ++i) SMSDOConfigFree(At(i));
    }
    int32_t AddTo(uint32_t set, uint32_t id) const {
        return SMSDOConfigAddData(set, WireId(id), static_cast<uint8_t>(type & 0xFFu), data, size, 1);
    }
};

int32_t RemoveFrom(uint32_t set, uint32_t id) {
    return SMSDOConfigRemoveData(set, WireId(id), 0, 0);
}

// The moves write "rc is", the copies "rc=".
enum class Kind { kMove, kCopy };

struct Transfer {
    const char *name;
    Kind kind;

    // Writes the line of a failed step ("get", "add" or "remove") and hands
    // its code back.
    int32_t Failed(const char *step, uint32_t id, int32_t rc) const {
        if (kind == Kind::kMove) {
            DebugPrint2(kLogModule, kFailureLevel, "%s: exit, failed to %s property %u, rc is %u", name, step,
                        id, static_cast<uint32_t>(rc));
        } else {
            DebugPrint2(kLogModule, kFailureLevel, "%s: exit, failed to %s property %u, rc=%u", name, step,
                        id, static_cast<uint32_t>(rc));
        }
        return rc;
    }
};

int32_t Read(uint32_t set, uint32_t id, Block &block) {
    return qlx::sdo::ReadProperty(Reader::kGetProperty2, set, id, &block.data, &block.type, &block.size);
}

int32_t Copy(const Transfer &t, uint32_t source, uint32_t destination, uint32_t id, uint32_t new_id) {
    Block block;
    int32_t rc = Read(source, id, block);
    if (rc != SM_STATUS_SUCCESS) return t.Failed("get", id, rc);
    const bool nested = block.HoldsNestedSets();
    if (nested) block.CloneNestedSets();
    rc = block.AddTo(destination, new_id);
    if (rc == SM_STATUS_SUCCESS) return rc;
    if (nested) block.FreeNestedSets();  // the clones went nowhere
    return t.Failed("add", id, rc);
}

// Nested sets: the destination can only take them once the source has let
// them go, so the removal comes first, and a failed addition puts the
// property back into the source.
int32_t MoveNestedSets(const Transfer &t, const Block &block, uint32_t source, uint32_t destination,
                       uint32_t id, uint32_t new_id) {
    int32_t rc = RemoveFrom(source, id);
    if (rc != SM_STATUS_SUCCESS) return t.Failed("remove", id, rc);
    rc = block.AddTo(destination, new_id);
    if (rc == SM_STATUS_SUCCESS) return rc;
    if (block.AddTo(source, id) != SM_STATUS_SUCCESS) block.FreeNestedSets();  // owned by nobody now
    return t.Failed("add", id, rc);
}

// Any other value: added to the destination before it leaves the source,
// so that a failure leaves it in the source.
int32_t MoveValue(const Transfer &t, const Block &block, uint32_t source, uint32_t destination, uint32_t id,
                  uint32_t new_id) {
    int32_t rc = block.AddTo(destination, new_id);
    if (rc != SM_STATUS_SUCCESS) return t.Failed("add", id, rc);
    rc = RemoveFrom(source, id);
    if (rc != SM_STATUS_SUCCESS) return t.Failed("remove", id, rc);
    return rc;
}

int32_t Move(const Transfer &t, uint32_t source, uint32_t destination, uint32_t id, uint32_t new_id) {
    Block block;
    int32_t rc = Read(source, id, block);
    if (rc != SM_STATUS_SUCCESS) return t.Failed("get", id, rc);
    // Onto itself: the property already stands where it is to go.
    if (source == destination && WireId(id) == WireId(new_id)) return QLX_SUCCESS;
    if (block.HoldsNestedSets()) return MoveNestedSets(t, block, source, destination, id, new_id);
    return MoveValue(t, block, source, destination, id, new_id);
}

constexpr Transfer kMoveProperty{"MoveProperty", Kind::kMove};
constexpr Transfer kMoveProperty2{"MoveProperty2", Kind::kMove};
constexpr Transfer kCopyProperty{"CopyProperty", Kind::kCopy};
constexpr Transfer kCopyProperty2{"CopyProperty2", Kind::kCopy};

}  // namespace

extern "C" {

int32_t MoveProperty(uint32_t source, uint32_t destination, uint32_t id) noexcept {
    return Move(kMoveProperty, source, destination, id, id);
}

int32_t MoveProperty2(uint32_t source, uint32_t destination, uint32_t id, uint32_t new_id) noexcept {
    return Move(kMoveProperty2, source, destination, id, new_id);
}

int32_t CopyProperty(uint32_t source, uint32_t destination, uint32_t id) noexcept {
    return Copy(kCopyProperty, source, destination, id, id);
}

int32_t CopyProperty2(uint32_t source, uint32_t destination, uint32_t id, uint32_t new_id) noexcept {
    return Copy(kCopyProperty2, source, destination, id, new_id);
}

int32_t CopyNexus(uint32_t source, uint32_t destination) noexcept {
    Copy(kCopyProperty, source, destination, QLX_NEXUS_LIST_ID, QLX_NEXUS_LIST_ID);
    Block list;
    if (Read(source, QLX_NEXUS_LIST_ID, list) != SM_STATUS_SUCCESS) return QLX_SUCCESS;
    for (uint32_t i = 0; i < list.Elements(); ++i) {
        uint32_t id = list.At(i);
        Copy(kCopyProperty, source, destination, id, id);
    }
    return QLX_SUCCESS;
}

}  // extern "C"
