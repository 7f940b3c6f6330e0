// Whether the exported objects the library works on are its own (see
// exported_objects.h).
#include "util/exported_objects.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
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

// The dynamic symbol that `bound` lies in; false when there is none.
bool SymbolAt(const void *bound, Dl_info *where, const ElfW(Sym) * *symbol) noexcept {
    void *found = nullptr;
    if (dladdr1(bound, where, &found, RTLD_DL_SYMENT) == 0) return false;
    *symbol = static_cast<const ElfW(Sym) *>(found);
    return true;
}

// One line, written with a single call, so that it is not torn by other
// output of the process.
void ReportClash(const Family &family, const Object &object) noexcept {
    Dl_info where{};
    const ElfW(Sym) *symbol = nullptr;
    const char *file = "another object";
    unsigned long size = 0;
    if (SymbolAt(object.bound, &where, &symbol)) {
        if (where.dli_fname != nullptr && where.dli_fname[0] != '\0') file = where.dli_fname;
        if (symbol != nullptr) size = static_cast<unsigned long>(symbol->st_size);
    }
    std::fprintf(stderr,
                 "libqlx_sm_queue: '%s' is bound to an object of %lu bytes in %s, not to the library's own "
                 "(%zu bytes): a program must not define the names the library exports; %s\n",
                 object.name, size, file, object.size, family.refusal);
}

}  // namespace

bool IsOwnObject(const void *bound, size_t size) noexcept {
    Dl_info where{};
    const ElfW(Sym) *symbol = nullptr;
    // Nothing to go by (no dynamic symbol there): the reference is taken as
    // it stands, as it was before this check existed.
    if (!SymbolAt(bound, &where, &symbol)) return true;
    if (where.dli_fbase == OwnBase()) return true;
    // A copy relocation moves the object into the program with its size.
    return symbol != nullptr && symbol->st_size == size;
}

bool OwnsItsObjects(ObjectUser user) noexcept {
    const Family &family = FamilyOf(user);
    Answer &answer = g_answers[static_cast<size_t>(user)];
    try {
        std::call_once(answer.once, [&family, &answer] {
            for (size_t i = 0; i < family.count; ++i) {
                if (IsOwnObject(family.objects[i].bound, family.objects[i].size)) continue;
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
