// String handles, the host probes and the property access and transfer
// helpers in a worker: calls whose answers are known exactly.
#include <cstdio>
#include <cstring>
#include <string>

#include "qlx_sdo.h"
#include "qlx_string.h"
#include "soak/sdo_sets.h"
#include "soak/worker.h"
#include "varnex.h"

namespace qlx::soak {

// Works on two handles that this call alone holds, so each answer follows from n, whatever other
// threads do. A failed check only reports and the next ones still run, so both handles reach
// sm_destroy.
void StringOps(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kStrings);
    auto fail = [&](const char *what) { w.shared.Report(Violation::kStrings, "slot %u: %s", w.slot, what); };
    const uint32_t n = static_cast<uint32_t>(c.Below(1000));
    sm_string a = sm_create();
    sm_string b = sm_create();
    sm_strcat(a, "  Volume ");
    if (sm_sprintf(b, "%u", n) < 1) fail("sm_sprintf");
    sm_strcat(a, b->c_str());
    sm_strcat(a, "  ");
    const std::string expected = "  Volume " + std::to_string(n) + "  ";
    // With n = 7 the text is "  Volume 7  ", 12 characters long.
    if (sm_strlen(a) != expected.size() || *a != expected) fail("sm_strcat");
    StripLeadingTrailingSpaces2(a);
    if (*a != "Volume " + std::to_string(n)) fail("StripLeadingTrailingSpaces2");
    // The stripped text is "Volume 7", where "ume" starts at index 3. The result must point into
    // the handle's own buffer, not into a copy.
    if (sm_strstr(a, "ume") != a->c_str() + 3 || sm_strstr(a, "absent") != nullptr) fail("sm_strstr");
    sm_strcpy(b, a);
    if (sm_strcmp(a, b) != 0) fail("sm_strcmp of a copy");
    sm_strcat(b, "x");
    // The x went to b alone: "Volume 7" is a prefix of "Volume 7x" and so sorts before it. Shared
    // text would make the two equal.
    if (*a == *b || sm_strcmp(a, b) >= 0) fail("sm_strcpy shares the text");
    // The comparison below holds only if sm_sprintf replaces b's old text instead of adding to it.
    sm_sprintf(b, "VOLUME %u", n);
    if (sm_stricmp(a, b) != 0) fail("sm_stricmp");
    char text[32];
    std::snprintf(text, sizeof text, "  %u ", n);
    StripLeadingTrailingSpaces(text);
    if (std::to_string(n) != text) fail("StripLeadingTrailingSpaces");
    sm_destroy(a);
    sm_destroy(b);
}

void HostProbes(ThreadContext &c) {
    Worker &w = *c.worker;
    // The probes have no family of their own and are counted with the strings.
    w.Count(Family::kStrings);
    // The sandbox root holds neither release file, and this is Linux.
    if (IsCosEsx() != 0 || IsSuse() != 0 || IsiEsx() != 0)
        w.shared.Report(Violation::kStrings, "slot %u: a host probe changed its answer: %d %d %d", w.slot,
                        IsCosEsx(), IsSuse(), IsiEsx());
}

void SdoOps(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kSdo);
    // The code shown is that of the call under test, so "gave 0" means that it claimed success but
    // the value was wrong or did not arrive.
    auto fail = [&](const char *what, int32_t rc) {
        w.shared.Report(Violation::kSdo, "slot %u: %s gave %d", w.slot, what, rc);
    };
    const uint32_t from = SMSDOConfigAlloc();
    const uint32_t to = SMSDOConfigAlloc();
    const uint32_t size = static_cast<uint32_t>(c.random());
    const uint64_t capacity = c.random();
    SMSDOConfigAddData(from, kSizeId, 8, &size, sizeof size, 1);
    SMSDOConfigAddData(from, kCapacityId, 9, &capacity, sizeof capacity, 1);
    const uint32_t nexus[] = {kSizeId, kCapacityId};
    SMSDOConfigAddData(from, 24692, 8 | 0x10, nexus, sizeof nexus, 1);
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    int32_t rc = GetPropertyU32(from, kSizeId, &u32);
    if (rc != 0 || u32 != size) fail("GetPropertyU32", rc);
    rc = GetPropertyU64(from, kCapacityId, &u64);
    if (rc != 0 || u64 != capacity) fail("GetPropertyU64", rc);
    void *block = nullptr;
    uint32_t type = 0;
    uint32_t bytes = 0;
    rc = GetProperty2(from, kCapacityId, &block, &type, &bytes);
    // memcmp comes last, so the block is read only after a success with the expected 8 bytes.
    if (rc != 0 || type != 9 || bytes != sizeof capacity || std::memcmp(block, &capacity, bytes) != 0)
        fail("GetProperty2", rc);
    SMFreeMem(block);
    // Each turn tries one transfer into the still empty set, so a property found there can only
    // come from that call.
    switch (c.Below(3)) {
        case 0:
            rc = CopyNexus(from, to);
            if (rc != 0 || GetPropertyU32(to, kSizeId, &u32) != 0 || u32 != size) fail("CopyNexus", rc);
            break;
        case 1:
            // The value must arrive under the new id, kLabelId, not under the one it had in the
            // source.
            rc = MoveProperty2(from, to, kSizeId, kLabelId);
            if (rc != 0 || GetPropertyU32(to, kLabelId, &u32) != 0 || u32 != size) fail("MoveProperty2", rc);
            break;
        default:
            rc = CopyProperty(from, to, kCapacityId);
            if (rc != 0 || GetPropertyU64(to, kCapacityId, &u64) != 0 || u64 != capacity)
                fail("CopyProperty", rc);
            break;
    }
    sm_string name = sm_create();
    const char *shown = findPropertyName(kSizeId, name);
    // Compared before name is destroyed, in case the returned text lives in it.
    if (shown == nullptr || std::strcmp(shown, "Size") != 0) fail("findPropertyName of Size", 0);
    sm_destroy(name);
    SMSDOConfigFree(from);
    SMSDOConfigFree(to);
}

}  // namespace qlx::soak
