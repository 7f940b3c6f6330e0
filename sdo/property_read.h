// The read that GetProperty2 makes, shared with the transfers.
#ifndef QLX_SDO_PROPERTY_READ_H
#define QLX_SDO_PROPERTY_READ_H

#include <cstdint>

namespace qlx::sdo {

// Every failure line of these operations is written under module type 0,
// at level 1, or at level 0 when memory ran out.
inline constexpr uint32_t kLogModule = 0;
inline constexpr uint32_t kFailureLevel = 1;
inline constexpr uint32_t kNoMemoryLevel = 0;

// The support library's property ids are 16 bits wide; a caller's larger
// number reaches it as its low 16 bits (the log lines keep the number).
inline uint16_t WireId(uint32_t id) {
    return static_cast<uint16_t>(id & 0xFFFFu);
}

// Which operation's lines a read writes on failure.
enum class Reader { kGetProperty, kGetProperty2 };

// Reads the property into a fresh block of exactly its size; on 0 *block
// holds it (the caller frees it with SMFreeMem), on failure no block is
// handed out and the reader's line has been written. None of the pointers
// may be null.
int32_t ReadProperty(Reader reader, uint32_t set, uint32_t id, void **block, uint32_t *type, uint32_t *size);

}  // namespace qlx::sdo

#endif  // QLX_SDO_PROPERTY_READ_H
