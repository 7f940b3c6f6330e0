// The exported INI entry points: argument checks, the buffer protocol and
// the status mapping around the core in ini_file.cpp.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "guard.h"
#include "ini_file.h"
#include "varnex.h"

namespace {

// The buffer protocol: the value and its zero byte when they fit in *size
// bytes, otherwise only the needed size (a value that no 32-bit size can
// hold asks for the largest one).
int32_t CopyOut(const std::string &value, void *buffer, uint32_t *size) {
    const uint64_t needed = static_cast<uint64_t>(value.size()) + 1;
    if (needed > *size) {
        *size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
        return SM_STATUS_DATA_OVERRUN;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *size = static_cast<uint32_t>(needed);
    return SM_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

int32_t SMReadINIPathFileValue(const char *section, const char *key, int32_t /*type*/, void *buffer,
                               uint32_t *size, const void * /*def*/, uint32_t /*def_size*/, const char *path,
                               int32_t /*flags*/) noexcept {
    if (!section || !key || !buffer || !size || !path) return SM_STATUS_BAD_PARAMETER;
    return varnex::NoThrowStatus(SM_STATUS_IO_ERROR, [&] {
        std::string value;
        const int32_t rc = varnex::ini::ReadValue(path, section, key, &value);
        return rc == SM_STATUS_SUCCESS ? CopyOut(value, buffer, size) : rc;
    });
}

int32_t SMWriteINIPathFileValue(const char *section, const char *key, int32_t /*type*/, const void *value,
                                uint32_t size, const char *path, int32_t /*flags*/) noexcept {
    if (!section || !key || !value || !path) return SM_STATUS_BAD_PARAMETER;
    // The value must be exactly size - 1 bytes and its zero byte; nothing
    // past `size` is looked at.
    const char *text = static_cast<const char *>(value);
    if (size == 0 || std::memchr(text, '\0', size) != text + size - 1) return SM_STATUS_REFUSED;
    const std::string_view v(text, size - 1);
    if (!varnex::ini::IsWritableSection(section) || !varnex::ini::IsWritableKey(key) ||
        !varnex::ini::IsWritableValue(v)) {
        return SM_STATUS_REFUSED;
    }
    return varnex::NoThrowStatus(SM_STATUS_IO_ERROR,
                                 [&] { return varnex::ini::WriteValue(path, section, key, v); });
}

}  // extern "C"
