// Whether the exported objects the library works on are its own (see
// exported_objects.h).
#include "util/exported_objects.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qlx_config.h"
#include "qlx_events.h"
#include "qlx_log.h"
#include "qlx_queue.h"

namespace qlx::util {
namespace {

// An exported object as the library's references see it: the bound address
// and the size of the library's own definition.
struct Object {
    const char *name;
    const void *bound;
    size_t size;
};

#define QLX_OBJECT(name)                       \
    Object {                                   \
#name, &(name), sizeof(decltype(name)) \
    }

// Where the library itself is loaded.
void *OwnBase() noexcept {
    static void *const base = [] {
        Dl_info self{};
        return dladdr(reinterpret_cast<const void *>(&OwnBase), &self) != 0 ? self.dli_fbase : nullptr;
    }();
    return base;
}

struct Family {
    const char *refusal;  // what does not happen, for the line
    Object objects[5];
    size_t count;
};

// What each family relies on, in the order of ObjectUser.
const Family &FamilyOf(ObjectUser user) noexcept {
    static const Family families[] = {
        {"the log does not start",
         {QLX_OBJECT(DebugFile), QLX_OBJECT(DebugPath), QLX_OBJECT(mask), QLX_OBJECT(mutex),
          QLX_OBJECT(propsCfg)},
         5},
        {"no queue is made",
         {QLX_OBJECT(QEventMutex), QLX_OBJECT(DebugFile), QLX_OBJECT(mask), QLX_OBJECT(mutex)},
         4},
        {"the event map does not start", {QLX_OBJECT(events), QLX_OBJECT(QEventMutex)}, 2},
        {"the install directory is not looked up",
         {QLX_OBJECT(installpath), QLX_OBJECT(DebugFile), QLX_OBJECT(mask), QLX_OBJECT(mutex)},
         4},
    };
    return families[static_cast<size_t>(user)];
}

// The answer of each family, worked out once.
struct Answer {
    std::once_flag once;
    bool own = true;
};
Answer g_answers[4];

// An address of the object's dynamic section: relocated on most targets,
// an offset from the load address on the others.
template <typename T>
const T *DynamicPointer(const link_map *map, ElfW(Addr) value) {
    return reinterpret_cast<const T *>(value < map->l_addr ? value + map->l_addr : value);
}

uint32_t GnuHash(const char *name) {
    uint32_t h = 5381;
    for (const char *p = name; *p != '\0'; ++p) h = h * 33 + static_cast<unsigned char>(*p);
    return h;
}

uint32_t SysvHash(const char *name) {
    uint32_t h = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        h = (h << 4) + static_cast<unsigned char>(*p);
        h ^= (h >> 24) & 0xf0;
    }
    return h & 0x0fffffff;
}

// The dynamic symbol `name` of the loaded object `map`, looked up by name
// through its hash table as the dynamic linker does (an address may carry
// several names, such as __bss_start beside a copied object, so the symbol
// at the object's address is not enough). Null when it has none.
const ElfW(Sym) * FindSymbol(const link_map *map, const char *name) {
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    const uint32_t *gnu = nullptr;
    const uint32_t *sysv = nullptr;
    for (const ElfW(Dyn) *d = map->l_ld; d != nullptr && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_SYMTAB) symbols = DynamicPointer<ElfW(Sym)>(map, d->d_un.d_ptr);
        if (d->d_tag == DT_STRTAB) strings = DynamicPointer<char>(map, d->d_un.d_ptr);
        if (d->d_tag == DT_GNU_HASH) gnu = DynamicPointer<uint32_t>(map, d->d_un.d_ptr);
        if (d->d_tag == DT_HASH) sysv = DynamicPointer<uint32_t>(map, d->d_un.d_ptr);
    }
    if (symbols == nullptr || strings == nullptr) return nullptr;
    const auto named = [&](uint32_t i) { return std::strcmp(strings + symbols[i].st_name, name) == 0; };
    if (gnu != nullptr) {
        const uint32_t buckets = gnu[0], first = gnu[1], bloom_words = gnu[2];
        if (buckets == 0) return nullptr;
        const auto *bloom = reinterpret_cast<const ElfW(Addr) *>(gnu + 4);
        const auto *bucket = reinterpret_cast<const uint32_t *>(bloom + bloom_words);
        const uint32_t *chain = bucket + buckets;
        const uint32_t h = GnuHash(name);
        for (uint32_t i = bucket[h % buckets]; i >= first && i != 0; ++i) {
            const uint32_t link = chain[i - first];
            if ((link | 1) == (h | 1) && named(i)) return &symbols[i];
            if ((link & 1) != 0) break;
        }
        return nullptr;
    }
    if (sysv != nullptr) {
        const uint32_t buckets = sysv[0];
        if (buckets == 0) return nullptr;
        const uint32_t *bucket = sysv + 2, *chain = bucket + buckets;
        for (uint32_t i = bucket[SysvHash(name) % buckets]; i != STN_UNDEF; i = chain[i]) {
            if (named(i)) return &symbols[i];
        }
    }
    return nullptr;
}

// The loaded object that `bound` lies in; false when there is none.
bool ObjectAt(const void *bound, Dl_info *where, const link_map **map) noexcept {
    void *found = nullptr;
    if (dladdr1(bound, where, &found, RTLD_DL_LINKMAP) == 0 || found == nullptr) return false;
    *map = static_cast<const link_map *>(found);
    return true;
}

// The size of the symbol `name` at `bound` in the object `map`; -1 when the
// object has no such symbol there.
long SizeAt(const link_map *map, const char *name, const void *bound) {
    const ElfW(Sym) *symbol = FindSymbol(map, name);
    if (symbol == nullptr || symbol->st_shndx == SHN_UNDEF ||
        reinterpret_cast<const void *>(map->l_addr + symbol->st_value) != bound)
        return -1;
    return static_cast<long>(symbol->st_size);
}

// One line, written with a single call, so that it is not torn by other
// output of the process.
void ReportClash(const Family &family, const Object &object) noexcept {
    Dl_info where{};
    const link_map *map = nullptr;
    const char *file = "another object";
    long size = -1;
    if (ObjectAt(object.bound, &where, &map)) {
        if (where.dli_fname != nullptr && where.dli_fname[0] != '\0') file = where.dli_fname;
        size = SizeAt(map, object.name, object.bound);
    }
    std::fprintf(stderr,
                 "libqlx_sm_queue: '%s' is bound to an object of %ld bytes in %s, not to the library's own "
                 "(%zu bytes): a program must not define the names the library exports; %s\n",
                 object.name, size < 0 ? 0L : size, file, object.size, family.refusal);
}

}  // namespace

bool IsOwnObject(const char *name, const void *bound, size_t size) noexcept {
    Dl_info where{};
    const link_map *map = nullptr;
    // Nothing to go by (no loaded object there): the reference is taken as
    // it stands, as it was before this check existed.
    if (!ObjectAt(bound, &where, &map)) return true;
    if (where.dli_fbase == OwnBase()) return true;
    // A copy relocation moves the object into the program with its size.
    return SizeAt(map, name, bound) == static_cast<long>(size);
}

bool OwnsItsObjects(ObjectUser user) noexcept {
    const Family &family = FamilyOf(user);
    Answer &answer = g_answers[static_cast<size_t>(user)];
    try {
        std::call_once(answer.once, [&family, &answer] {
            for (size_t i = 0; i < family.count; ++i) {
                if (IsOwnObject(family.objects[i].name, family.objects[i].bound, family.objects[i].size))
                    continue;
                answer.own = false;
                ReportClash(family, family.objects[i]);
                return;
            }
        });
    } catch (...) {
        // call_once refused (no thread resources): nothing is refused, as
        // before this check existed.
        return true;
    }
    return answer.own;
}

}  // namespace qlx::util
