// Reading one property: into a caller's 32-bit or 64-bit variable, or into
// a fresh block of exactly its size. Each read asks for the size first (the
// answer 16 carries it) and then fetches the value.
#include <cstdint>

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

const char *ReaderName(Reader reader) {
    return reader == Reader::kGetProperty ? "GetProperty" : "GetProperty2";
}

void LogNotInSdo(Reader reader, uint32_t id, int32_t rc) {
    DebugPrint2(kLogModule, kFailureLevel, "%s: exit, property %u is not in SDO, rc is %u",
                ReaderName(reader), id, static_cast<uint32_t>(rc));
}

enum class Width { k32, k64 };

// GetPropertyU32 needs exactly 4 bytes; GetPropertyU64 takes 0 to 8 and
// leaves the rest of the area as it was.
int32_t ReadNumber(Width width, uint32_t set, uint32_t id, void *area) {
    const bool is64 = width == Width::k64;
    uint32_t size = 0;
    int32_t rc = SMSDOConfigGetDataByID(set, WireId(id), nullptr, nullptr, &size);
    if (rc != SM_STATUS_DATA_OVERRUN) {
        if (is64) {
            DebugPrint2(kLogModule, kFailureLevel, "GetPropertyU64: exit, bad rc %u",
                        static_cast<uint32_t>(rc));
        } else {
            DebugPrint2(kLogModule, kFailureLevel,
                        "GetPropertyU32: exit, bad rc %u when retrieving prop id %u",
                        static_cast<uint32_t>(rc), id);
        }
        return QLX_FAILURE;
    }
    if (is64 ? size > sizeof(uint64_t) : size != sizeof(uint32_t)) {
        if (is64) {
            DebugPrint2(kLogModule, kFailureLevel, "GetPropertyU64: exit, bad size %u", size);
        } else {
            DebugPrint2(kLogModule, kFailureLevel,
                        "GetPropertyU32: exit, bad size %u when retrieving prop id %u", size, id);
        }
        return QLX_FAILURE;
    }
    uint32_t type = 0;
    rc = SMSDOConfigGetDataByID(set, WireId(id), &type, area, &size);
    if (rc != SM_STATUS_SUCCESS) {
        DebugPrint2(kLogModule, kFailureLevel, "%s: exit, failed to retrieve property %u, rc is %u",
                    is64 ? "GetPropertyU64" : "GetPropertyU32", id, static_cast<uint32_t>(rc));
    }
    return rc;
}

}  // namespace

namespace qlx::sdo {

int32_t ReadProperty(Reader reader, uint32_t set, uint32_t id, void **block, uint32_t *type, uint32_t *size) {
    *size = 0;
    *type = 0;
    int32_t rc = SMSDOConfigGetDataByID(set, WireId(id), nullptr, nullptr, size);
    if (rc != SM_STATUS_DATA_OVERRUN || *size == 0) {
        // An empty value (the answer 0) has no block to hand out; it fails
        // like an absent property, but with -1, as its answer means success.
        LogNotInSdo(reader, id, rc);
        return rc == SM_STATUS_SUCCESS || rc == SM_STATUS_DATA_OVERRUN ? QLX_FAILURE : rc;
    }
    void *fresh = SMAllocMem(*size);
    if (fresh == nullptr) {
        if (reader == Reader::kGetProperty) {
            DebugPrint2(kLogModule, kNoMemoryLevel, "GetProperty: exit, can't alloc memory");
            return QLX_NO_MEMORY;
        }
        DebugPrint2(kLogModule, kNoMemoryLevel, "GetProperty2: exit, failed to alloc memory");
        return QLX_FAILURE;
    }
    rc = SMSDOConfigGetDataByID(set, WireId(id), type, fresh, size);
    if (rc != SM_STATUS_SUCCESS) {
        SMFreeMem(fresh);
        LogNotInSdo(reader, id, rc);
        return rc;
    }
    *block = fresh;
    return QLX_SUCCESS;
}

}  // namespace qlx::sdo

extern "C" {

int32_t GetPropertyU64(uint32_t set, uint32_t id, uint64_t *area) noexcept {
    if (area == nullptr) return QLX_FAILURE;
    return ReadNumber(Width::k64, set, id, area);
}

int32_t GetPropertyU32(uint32_t set, uint32_t id, uint32_t *area) noexcept {
    if (area == nullptr) return QLX_FAILURE;
    return ReadNumber(Width::k32, set, id, area);
}

int32_t GetProperty(uint32_t set, uint32_t id, void **block) noexcept {
    if (block == nullptr) return QLX_FAILURE;
    uint32_t type = 0;
    uint32_t size = 0;
    return qlx::sdo::ReadProperty(Reader::kGetProperty, set, id, block, &type, &size);
}

int32_t GetProperty2(uint32_t set, uint32_t id, void **block, uint32_t *type, uint32_t *size) noexcept {
    if (block == nullptr || type == nullptr || size == nullptr) return QLX_FAILURE;
    return qlx::sdo::ReadProperty(Reader::kGetProperty2, set, id, block, type, size);
}

}  // extern "C"
