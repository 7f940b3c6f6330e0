// Property sets for the SDO tests: a set freed at scope exit, shortcuts to
// fill and inspect sets through the support library, and a catalogue text
// set for the length of a test.
#ifndef QLX_TESTS_SDO_SDO_SETS_H
#define QLX_TESTS_SDO_SDO_SETS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/log_fixture.h"
#include "qlx_log.h"
#include "varnex.h"

namespace qlx::test {

// The bytes of values in host order, one after the other.
template <typename T>
std::string BytesOf(std::initializer_list<T> values) {
    std::string out;
    for (const T &v : values) out.append(reinterpret_cast<const char *>(&v), sizeof v);
    return out;
}
template <typename T>
std::string BytesOf(const T &value) {
    return BytesOf<T>({value});
}

// The 4-byte handles of a nested-set value.
inline std::vector<uint32_t> HandlesIn(const std::string &bytes) {
    std::vector<uint32_t> out(bytes.size() / sizeof(uint32_t));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(uint32_t));
    return out;
}

// True while the handle names a set, owned or free-standing.
inline bool IsLiveSet(uint32_t set) {
    uint32_t size = 0;
    return SMSDOConfigGetDataByID(set, 0xFFFF, nullptr, nullptr, &size) != SM_STATUS_BAD_HANDLE;
}

// True when another set owns the set: SMSDOConfigFree refuses it then. A
// free-standing set is freed by the question, so ask only where the answer
// is expected to be yes.
inline bool OwnedByAnotherSet(uint32_t set) {
    return SMSDOConfigFree(set) == SM_STATUS_REFUSED;
}

// A set of the support library, freed at scope exit unless given away.
class Sdo {
public:
    Sdo() : handle_(SMSDOConfigAlloc()) { EXPECT_NE(handle_, 0u); }
    ~Sdo() {
        if (handle_ != 0) {
            EXPECT_EQ(SMSDOConfigFree(handle_), 0);
        }
    }
    Sdo(const Sdo &) = delete;
    Sdo &operator=(const Sdo &) = delete;

    uint32_t handle() const { return handle_; }
    // Hands the set over (into a nested-set value of another set).
    uint32_t Release() {
        uint32_t h = handle_;
        handle_ = 0;
        return h;
    }
    const Sdo &Add(uint16_t id, uint8_t type, const std::string &bytes) const {
        EXPECT_EQ(SMSDOConfigAddData(handle_, id, type, bytes.data(), static_cast<uint32_t>(bytes.size()), 1),
                  0)
            << "property " << id;
        return *this;
    }
    // A narrow text with its zero byte.
    const Sdo &AddText(uint16_t id, const std::string &text) const {
        return Add(id, 10, std::string(text.c_str(), text.size() + 1));
    }
    bool Has(uint16_t id) const {
        uint32_t size = 0;
        int32_t rc = SMSDOConfigGetDataByID(handle_, id, nullptr, nullptr, &size);
        return rc == SM_STATUS_DATA_OVERRUN || rc == SM_STATUS_SUCCESS;
    }
    // The value's bytes (empty when the property is absent).
    std::string Value(uint16_t id) const { return Fetch(id, nullptr); }
    uint32_t Type(uint16_t id) const {
        uint32_t type = 0;
        Fetch(id, &type);
        return type;
    }
    uint32_t Count() const { return SMSDOConfigGetCount(handle_); }

private:
    std::string Fetch(uint16_t id, uint32_t *type) const {
        uint32_t size = 0;
        if (SMSDOConfigGetDataByID(handle_, id, nullptr, nullptr, &size) != SM_STATUS_DATA_OVERRUN) return {};
        std::string bytes(size, '\0');
        uint32_t dummy = 0;
        EXPECT_EQ(SMSDOConfigGetDataByID(handle_, id, type ? type : &dummy, bytes.data(), &size), 0);
        return bytes;
    }
    uint32_t handle_;
};

// The catalogue text for the length of a scope; the old text comes back.
class CatalogueScope {
public:
    explicit CatalogueScope(const std::string &text) : saved_(propsCfg) { propsCfg = text; }
    ~CatalogueScope() { propsCfg = saved_; }
    CatalogueScope(const CatalogueScope &) = delete;
    CatalogueScope &operator=(const CatalogueScope &) = delete;

private:
    std::string saved_;
};

// The messages a log received since the last call.
class NewMessages {
public:
    explicit NewMessages(const LogCapture &log) : log_(log) {}
    std::vector<std::string> operator()() {
        std::vector<std::string> all = log_.Messages();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                     all.end());
        seen_ = all.size();
        return out;
    }

private:
    const LogCapture &log_;
    size_t seen_ = 0;
};

}  // namespace qlx::test

#endif  // QLX_TESTS_SDO_SDO_SETS_H
