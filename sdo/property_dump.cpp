// The property-set dump: every value of a set as one log line, nested sets
// dumped in place with a longer prefix.
//
// One dump level owns a 4096-byte data buffer that receives each property
// in turn and a scratch string for the names; nothing else is allocated for
// a property. Lines go through DebugPrint2 under the caller's module type
// and level, so the calling module's level decides whether they are written.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>
#include <vector>

#include "log/log_state.h"
#include "qlx_log.h"
#include "qlx_sdo.h"
#include "qlx_string.h"
#include "sdo/property_name.h"
#include "varnex.h"
#include "util/guard.h"

namespace {

constexpr uint32_t kDataBufferSize = 4096;
// Added to the prefix for each nesting level.
constexpr const char kIndent[] = "       ";

// The head of every property line: prefix, tag column, index, id, name.
#define QLX_PROPERTY_LINE "%s   %s (property #%i - %u, %s) "

struct Context {
    uint32_t module_type;
    uint32_t level;
    sm_string prefix;
    const char *Prefix() const { return prefix->c_str(); }
};

// The type codes shown other than as numbers (the support library names
// only SM_SDO_TYPE_SDOC). The codes above SM_SDO_TYPE_SDOC, 14 and 15, are
// undefined and show nothing.
constexpr uint32_t kTypeUndefined = 0;    // "undf": one 32-bit value
constexpr uint32_t kTypeNarrowText = 10;  // "astr"
constexpr uint32_t kTypeWideText = 11;    // "ustr"

// How the numeric type codes are shown.
struct NumberKind {
    const char *tag;  // padded to the width of the tag column
    uint32_t width;   // bytes of one element
    bool is_signed;
    bool hex;  // the value is shown in hexadecimal too
};

const NumberKind *FindNumberKind(uint32_t code) {
    static const NumberKind kKinds[] = {
        {nullptr, 0, false, false}, {"bool", 1, false, false},  {"s8  ", 1, true, true},
        {"s16 ", 2, true, true},    {"s32 ", 4, true, true},    {"s64 ", 8, true, true},
        {"u8  ", 1, false, true},   {"u16 ", 2, false, true},   {"u32 ", 4, false, true},
        {"u64 ", 8, false, true},   {nullptr, 0, false, false}, {nullptr, 0, false, false},
        {"sdob", 4, false, true},   {"sdoc", 4, false, true},
    };
    if (code >= sizeof kKinds / sizeof kKinds[0] || kKinds[code].tag == nullptr) return nullptr;
    return &kKinds[code];
}

template <typename Signed, typename Unsigned>
uint64_t LoadAs(const unsigned char *at, bool is_signed) {
    Unsigned raw;
    std::memcpy(&raw, at, sizeof raw);
    if (!is_signed) return raw;
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<Signed>(raw)));
}

// One element in host order, extended to 64 bits by its sign or by zeros.
uint64_t LoadElement(const unsigned char *at, const NumberKind &kind) {
    switch (kind.width) {
        case 1:
            return LoadAs<int8_t, uint8_t>(at, kind.is_signed);
        case 2:
            return LoadAs<int16_t, uint16_t>(at, kind.is_signed);
        case 4:
            return LoadAs<int32_t, uint32_t>(at, kind.is_signed);
        default:
            return LoadAs<int64_t, uint64_t>(at, kind.is_signed);
    }
}

// One delivered property; its data lie in the level's data buffer.
struct Property {
    const Context &ctx;
    sm_string name;  // the level's scratch name
    int index;
    uint32_t id;
    uint32_t type;
    const unsigned char *data;
    uint32_t size;

    // The name, looked up afresh for each line. *secret: a text of this
    // property is masked (by the name shown or by the property's own
    // catalogue entry). Without a catalogue no name is known: the line
    // shows "Unknown<id>" and nothing is masked.
    const char *Name(bool *secret = nullptr) const {
        const char *found = qlx::sdo::FindName(id, name, secret);
        if (found == nullptr) qlx::sdo::SetUnknownName(id, name);
        return name->c_str();
    }
};

// The line of the element that begins `at` bytes into the data.
void PrintElement(const Property &p, const NumberKind &kind, uint32_t at) {
    const Context &c = p.ctx;
    uint64_t v = LoadElement(p.data + at, kind);
    auto v32 = static_cast<uint32_t>(v);
    if (kind.width == 8 && kind.is_signed) {
        DebugPrint2(c.module_type, c.level, QLX_PROPERTY_LINE "%lli (0x%llx)", c.Prefix(), kind.tag, p.index,
                    p.id, p.Name(), static_cast<long long>(v), static_cast<unsigned long long>(v));
    } else if (kind.width == 8) {
        DebugPrint2(c.module_type, c.level, QLX_PROPERTY_LINE "%llu (0x%llx)", c.Prefix(), kind.tag, p.index,
                    p.id, p.Name(), static_cast<unsigned long long>(v), static_cast<unsigned long long>(v));
    } else if (!kind.hex) {
        DebugPrint2(c.module_type, c.level, QLX_PROPERTY_LINE "%u", c.Prefix(), kind.tag, p.index, p.id,
                    p.Name(), v32);
    } else {
        DebugPrint2(c.module_type, c.level, QLX_PROPERTY_LINE "%u (0x%08x)", c.Prefix(), kind.tag, p.index,
                    p.id, p.Name(), v32, v32);
    }
}

void PrintMasked(const Property &p, const char *tag, const char *name) {
    DebugPrint2(p.ctx.module_type, p.ctx.level, QLX_PROPERTY_LINE "**********", p.ctx.Prefix(), tag, p.index,
                p.id, name);
}

// A text array: one address per element, each shown on its own line.
template <typename Char>
void PrintTextArray(const Property &p, const char *tag) {
    for (uint32_t at = 0; at + sizeof(const Char *) <= p.size; at += sizeof(const Char *)) {
        bool secret = false;
        const char *name = p.Name(&secret);
        if (secret) {
            PrintMasked(p, tag, name);
            continue;
        }
        const Char *text;
        std::memcpy(&text, p.data + at, sizeof text);
        if constexpr (sizeof(Char) == 1) {
            DebugPrint2(p.ctx.module_type, p.ctx.level, QLX_PROPERTY_LINE "%s", p.ctx.Prefix(), tag, p.index,
                        p.id, name, text ? text : "(null)");
        } else {
            DebugPrint2(p.ctx.module_type, p.ctx.level, QLX_PROPERTY_LINE "%ls", p.ctx.Prefix(), tag, p.index,
                        p.id, name, text ? text : L"(null)");
        }
    }
}

void PrintNarrowText(const Property &p) {
    bool secret = false;
    const char *name = p.Name(&secret);
    if (secret) return PrintMasked(p, "astr", name);
    // A text without its zero byte is shown up to the end of its block.
    const char *text = reinterpret_cast<const char *>(p.data);
    auto length = static_cast<int>(strnlen(text, p.size));
    DebugPrint2(p.ctx.module_type, p.ctx.level, QLX_PROPERTY_LINE "%.*s", p.ctx.Prefix(), "astr", p.index,
                p.id, name, length, text);
}

void PrintWideText(const Property &p) {
    bool secret = false;
    const char *name = p.Name(&secret);
    if (secret) return PrintMasked(p, "astr", name);
    // Copied out with a zero of its own, so that a text without its zero
    // is shown up to the end of its block and never read beyond it.
    wchar_t text[kDataBufferSize / sizeof(wchar_t) + 1];
    size_t units = p.size / sizeof(wchar_t);
    std::memcpy(text, p.data, units * sizeof(wchar_t));
    text[units] = L'\0';
    DebugPrint2(p.ctx.module_type, p.ctx.level, QLX_PROPERTY_LINE "%ls", p.ctx.Prefix(), "astr", p.index,
                p.id, name, text);
}

void PrintProperty(const Property &p) {
    uint32_t code = p.type & SM_SDO_TYPE_MASK;
    bool array = (p.type & SM_SDO_ARRAY_FLAG) != 0;
    if (const NumberKind *kind = FindNumberKind(code)) {
        for (uint32_t at = 0; at + kind->width <= p.size; at += kind->width) PrintElement(p, *kind, at);
        return;
    }
    switch (code) {
        case kTypeUndefined: {
            // One line whatever the size: the buffer's first four bytes,
            // left there by this property or an earlier one.
            uint32_t v;
            std::memcpy(&v, p.data, sizeof v);
            DebugPrint2(p.ctx.module_type, p.ctx.level, QLX_PROPERTY_LINE "%u", p.ctx.Prefix(), "undf",
                        p.index, p.id, p.Name(), v);
            break;
        }
        case kTypeNarrowText:
            array ? PrintTextArray<char>(p, "astr") : PrintNarrowText(p);
            break;
        case kTypeWideText:
            array ? PrintTextArray<wchar_t>(p, "ustr") : PrintWideText(p);
            break;
        default:
            break;  // the undefined codes above SM_SDO_TYPE_SDOC
    }
}

// One level of the dump: a set being walked, with its own data buffer and
// name string.
struct Level {
    uint32_t set;
    uint32_t count;
    unsigned char *data;
    sm_string name;
    size_t prefix_length;  // the prefix's length on this level's lines
    uint32_t next_index = 0;
    // The "sdoc" property being shown: one element line, then the dump of
    // that element's set, then the next element.
    bool in_sdoc = false;
    int sdoc_index = 0;
    uint32_t sdoc_id = 0;
    uint32_t sdoc_type = 0;
    uint32_t sdoc_size = 0;
    uint32_t next_element_at = 0;
};

// The walk over a set and, depth first, its nested sets. The levels stand
// on a stack of their own rather than on the call stack, so a long chain of
// nested sets cannot overflow the thread's stack.
class Walk {
public:
    explicit Walk(const Context &ctx) : ctx_(ctx) {}
    ~Walk() {
        for (Level &level : levels_) {  // only if a walk was cut short
            SMFreeMem(level.data);
            sm_destroy(level.name);
        }
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    void Run(uint32_t set) {
        Enter(set);
        while (!levels_.empty()) Step();
    }

private:
    // Writes the entry and summary lines of a level and starts it; without
    // a data buffer the level ends there, without its exit line (false).
    bool Enter(uint32_t set) {
        sm_string name = sm_create();
        DebugPrint2(ctx_.module_type, ctx_.level, "%sPrintPropertySet: entry", ctx_.Prefix());
        uint32_t count = SMSDOConfigGetCount(set);
        uint32_t bytes = SMSDOConfigGetBinarySize(set);
        DebugPrint2(ctx_.module_type, ctx_.level,
                    "%sPrintPropertySet: there are %u elements in the property set, it is %u bytes long",
                    ctx_.Prefix(), count, bytes);
        auto *data = static_cast<unsigned char *>(SMAllocMem(kDataBufferSize));
        if (data != nullptr) {
            // Zeroed once, so that no heap contents reach the log; from then
            // on it keeps whatever the properties before left in it.
            std::memset(data, 0, kDataBufferSize);
            if (qlx::util::NoThrow(false, [&] {
                    levels_.push_back(Level{set, count, data, name, ctx_.prefix->size()});
                    return true;
                }))
                return true;
            SMFreeMem(data);  // no room for the level: as without a buffer
        }
        sm_destroy(name);
        return false;
    }

    // Ends the innermost level with its exit line; the prefix goes back to
    // the level around it.
    void Leave() {
        Level &level = levels_.back();
        SMFreeMem(level.data);
        sm_destroy(level.name);
        DebugPrint2(ctx_.module_type, ctx_.level, "%sPrintPropertySet: exit", ctx_.Prefix());
        levels_.pop_back();
        if (!levels_.empty()) CutPrefix(levels_.back().prefix_length);
    }

    void CutPrefix(size_t length) {
        if (ctx_.prefix->size() > length) ctx_.prefix->erase(length);
    }

    // One line (or one nested level begun, or the level ended).
    void Step() {
        Level &level = levels_.back();
        if (level.in_sdoc && level.next_element_at + sizeof(uint32_t) <= level.sdoc_size) {
            Property p{ctx_,       level.name,     level.sdoc_index, level.sdoc_id, level.sdoc_type,
                       level.data, level.sdoc_size};
            uint32_t at = level.next_element_at;
            level.next_element_at += sizeof(uint32_t);
            PrintElement(p, *FindNumberKind(SM_SDO_TYPE_SDOC), at);
            uint32_t nested;
            std::memcpy(&nested, level.data + at, sizeof nested);
            const size_t length = level.prefix_length;
            sm_strcat(ctx_.prefix, kIndent);
            if (!Enter(nested)) CutPrefix(length);  // `level` may be gone: the stack can have grown
            return;
        }
        level.in_sdoc = false;
        if (level.next_index >= level.count) return Leave();
        uint32_t index = level.next_index++;
        uint32_t id = 0;
        uint32_t type = 0;
        uint32_t size = kDataBufferSize;
        int32_t rc = SMSDOConfigGetDataByIndex(level.set, index, &id, &type, level.data, &size);
        if (rc != SM_STATUS_SUCCESS) {
            DebugPrint2(ctx_.module_type, ctx_.level,
                        "%sPrintPropertySet: failed to get property, rc=%u, skipping...", ctx_.Prefix(),
                        static_cast<uint32_t>(rc));
            if (rc == SM_STATUS_NO_MORE_DATA) level.next_index = level.count;
            return;
        }
        size = std::min(size, kDataBufferSize);
        if ((type & SM_SDO_TYPE_MASK) == SM_SDO_TYPE_SDOC) {
            level.in_sdoc = true;
            level.sdoc_index = static_cast<int>(index);
            level.sdoc_id = id;
            level.sdoc_type = type;
            level.sdoc_size = size;
            level.next_element_at = 0;
            return;
        }
        PrintProperty(Property{ctx_, level.name, static_cast<int>(index), id, type, level.data, size});
    }

    const Context &ctx_;
    std::vector<Level> levels_;
};

}  // namespace

extern "C" {

void PrintPropertySet2(uint32_t module_type, uint32_t level, uint32_t set, sm_string prefix) noexcept {
    std::string empty;
    Context ctx{module_type, level, prefix != nullptr ? prefix : &empty};
    Walk(ctx).Run(set);
}

void PrintPropertySet(uint32_t module_type, uint32_t level, uint32_t set) noexcept {
    if (qlx::log::LoadFile() == nullptr) return;
    sm_string prefix = sm_create();
    PrintPropertySet2(module_type, level, set, prefix);
    sm_destroy(prefix);
}

}  // extern "C"
