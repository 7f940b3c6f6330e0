// SDO property sets: a generation-checked handle table of sets, one lock
// for all of them, and tree walks that need neither recursion nor memory.
//
// The walks (free, clone, binary size) keep their position in each set's
// scratch fields instead of on a stack, so a deep chain of nested sets
// cannot overflow the stack, and freeing a tree works even when memory has
// run out.
#include "sdo_set.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "guard.h"
#include "handle_table.h"
#include "thread_safety.h"
#include "varnex.h"

namespace varnex {
namespace {

// One lock for the table and every set's contents: each Find, Create and
// Destroy on g_sets, and so every touch of a set, needs it.
Mutex g_lock;
HandleTable<SdoSet> g_sets VARNEX_GUARDED_BY(g_lock)(HandleKind::SdoSet);
uint64_t g_mark_epoch VARNEX_GUARDED_BY(g_lock) = 0;

// A child of fork() would find g_lock held for good if another thread held
// it at the fork: the fork waits for it and holds it, and parent and child
// each give it back. Every use of the sets' table is made under g_lock, so
// the table's own lock is free then too.
void HoldSetsForFork() VARNEX_NO_THREAD_SAFETY_ANALYSIS {
    g_lock.Lock();
}
void ReleaseSetsAfterFork() VARNEX_NO_THREAD_SAFETY_ANALYSIS {
    g_lock.Unlock();
}
// Registered at load, before any thread can hold g_lock.
[[maybe_unused]] const bool g_fork_registered =
    pthread_atfork(HoldSetsForFork, ReleaseSetsAfterFork, ReleaseSetsAfterFork) == 0;

constexpr uint32_t kHandleBytes = 4;

uint32_t HandleAt(const std::vector<uint8_t> &data, uint32_t off) {
    uint32_t h;
    std::memcpy(&h, data.data() + off, kHandleBytes);
    return h;
}

// Calls fn(handle) for each whole 4-byte element of a nested-set value.
template <typename Fn>
void ForEachNested(const std::vector<uint8_t> &data, Fn &&fn) VARNEX_REQUIRES(g_lock) {
    for (uint32_t off = 0; off + kHandleBytes <= data.size(); off += kHandleBytes) fn(HandleAt(data, off));
}

// The next nested handle of `s` from its walk cursor, with the place where
// it stands; false when the set has none left.
bool NextNested(SdoSet &s, uint32_t *child, uint32_t *prop, uint32_t *off) {
    while (s.walk_prop < s.props.size()) {
        const SdoProperty &p = s.props[s.walk_prop];
        if (HoldsNestedSets(p.type) && s.walk_off + kHandleBytes <= p.data.size()) {
            *child = HandleAt(p.data, s.walk_off);
            *prop = s.walk_prop;
            *off = s.walk_off;
            s.walk_off += kHandleBytes;
            return true;
        }
        ++s.walk_prop;
        s.walk_off = 0;
    }
    return false;
}

// Depth-first walk of the tree below `root` (root included), following
// only nested sets that the set at hand really owns. The visitor's
// Enter(handle, set, parent set or null, property index, offset) runs
// before a set's children and may stop the walk by returning false;
// Leave(handle, set, parent set or null) runs after them and may destroy
// the set. Returns false when Enter stopped it.
template <typename Visitor>
bool Walk(uint32_t root, Visitor &v) VARNEX_REQUIRES(g_lock) {
    uint32_t cur = root;
    SdoSet *s = g_sets.Find(root);
    s->walk_prop = s->walk_off = 0;
    if (!v.Enter(root, *s, nullptr, 0, 0)) return false;
    for (;;) {
        uint32_t child, prop, off;
        if (NextNested(*s, &child, &prop, &off)) {
            SdoSet *c = g_sets.Find(child);
            if (c == nullptr || c->parent != cur) continue;
            c->walk_prop = c->walk_off = 0;
            if (!v.Enter(child, *c, s, prop, off)) return false;
            cur = child;
            s = c;
            continue;
        }
        const bool at_root = cur == root;
        const uint32_t parent = s->parent;
        SdoSet *parent_set = at_root ? nullptr : g_sets.Find(parent);
        v.Leave(cur, *s, parent_set);
        if (at_root) return true;
        cur = parent;
        s = parent_set;
    }
}

// ---- Tree operations (all under g_lock) --------------------------------

struct FreeVisitor {
    bool Enter(uint32_t, SdoSet &, SdoSet *, uint32_t, uint32_t) { return true; }
    void Leave(uint32_t handle, SdoSet &, SdoSet *) VARNEX_REQUIRES(g_lock) {
        g_sets.Destroy(handle, [](SdoSet &s) {
            std::vector<SdoProperty>().swap(s.props);
            s.parent = 0;
        });
    }
};

void FreeTree(uint32_t root) VARNEX_REQUIRES(g_lock) {
    FreeVisitor v;
    Walk(root, v);
}

struct SizeVisitor {
    bool Enter(uint32_t, SdoSet &s, SdoSet *, uint32_t, uint32_t) {
        uint64_t size = 8;
        for (const SdoProperty &p : s.props) {
            size += 8 + p.data.size();
            // Nested sets count with their own size instead of their handle.
            if (HoldsNestedSets(p.type)) size -= p.data.size() / kHandleBytes * kHandleBytes;
        }
        s.walk_size = size;
        return true;
    }
    void Leave(uint32_t, SdoSet &s, SdoSet *parent) {
        if (parent != nullptr) parent->walk_size += s.walk_size;
    }
};

uint32_t BinarySize(uint32_t root) VARNEX_REQUIRES(g_lock) {
    SizeVisitor v;
    Walk(root, v);
    uint64_t size = g_sets.Find(root)->walk_size;
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

struct CloneVisitor {
    uint32_t root_copy = 0;

    bool Enter(uint32_t, SdoSet &s, SdoSet *parent, uint32_t prop, uint32_t off) VARNEX_REQUIRES(g_lock) {
        std::vector<SdoProperty> props;
        if (!NoThrow(false, [&] {
                props = s.props;
                return true;
            }))
            return false;
        const uint32_t copy_parent = parent != nullptr ? parent->walk_copy : 0;
        uint32_t copy = g_sets.Create([&](SdoSet &n) {
            n.props = std::move(props);
            n.parent = copy_parent;
        });
        if (copy == 0) return false;
        s.walk_copy = copy;
        if (parent == nullptr) {
            root_copy = copy;
        } else {
            // The parent's copy still names the original here: point it at
            // the copy, which it now owns.
            SdoSet *parent_copy = g_sets.Find(copy_parent);
            std::memcpy(parent_copy->props[prop].data.data() + off, &copy, kHandleBytes);
        }
        return true;
    }
    void Leave(uint32_t, SdoSet &, SdoSet *) {}
};

uint32_t CloneTree(uint32_t root) VARNEX_REQUIRES(g_lock) {
    CloneVisitor v;
    if (Walk(root, v)) return v.root_copy;
    // Elements of the partial copy that were not yet redirected still name
    // the originals, which the copy does not own: the free skips them.
    if (v.root_copy != 0) FreeTree(v.root_copy);
    return 0;
}

// 0 when every whole element of a nested-set value names a live,
// free-standing set that is not the root of `set`'s tree and appears only
// once; otherwise SM_STATUS_BAD_HANDLE or SM_STATUS_REFUSED.
int32_t CheckNewChildren(uint32_t set, const std::vector<uint8_t> &data) VARNEX_REQUIRES(g_lock) {
    uint32_t root = set;
    for (uint32_t up = g_sets.Find(root)->parent; up != 0; up = g_sets.Find(root)->parent) root = up;
    const uint64_t epoch = ++g_mark_epoch;
    int32_t rc = SM_STATUS_SUCCESS;
    ForEachNested(data, [&](uint32_t h) VARNEX_REQUIRES(g_lock) {
        if (rc != SM_STATUS_SUCCESS) return;
        SdoSet *c = g_sets.Find(h);
        if (c == nullptr) {
            rc = SM_STATUS_BAD_HANDLE;
        } else if (c->parent != 0 || h == root || c->mark == epoch) {
            rc = SM_STATUS_REFUSED;  // owned elsewhere, a cycle, or repeated
        } else {
            c->mark = epoch;
        }
    });
    return rc;
}

// Sets the owner of every nested set a value names (and that `from` owns,
// when `from` is not 0) to `to`.
void Reparent(const std::vector<uint8_t> &data, uint32_t from, uint32_t to) VARNEX_REQUIRES(g_lock) {
    ForEachNested(data, [&](uint32_t h) VARNEX_REQUIRES(g_lock) {
        SdoSet *c = g_sets.Find(h);
        if (c != nullptr && c->parent == from) c->parent = to;
    });
}

void FreeOwnedChildren(uint32_t owner, const std::vector<uint8_t> &data) VARNEX_REQUIRES(g_lock) {
    ForEachNested(data, [&](uint32_t h) VARNEX_REQUIRES(g_lock) {
        SdoSet *c = g_sets.Find(h);
        if (c != nullptr && c->parent == owner) FreeTree(h);
    });
}

SdoProperty *FindProperty(SdoSet &s, uint16_t id) {
    auto it = std::lower_bound(s.props.begin(), s.props.end(), id,
                               [](const SdoProperty &p, uint16_t key) { return p.id < key; });
    return it != s.props.end() && it->id == id ? &*it : nullptr;
}

// The two-step fetch shared by the lookups by id and by index.
int32_t Fetch(const SdoProperty &p, uint32_t *type, void *buffer, uint32_t *size) {
    const uint32_t value_size = static_cast<uint32_t>(p.data.size());
    if (*size < value_size) {
        *size = value_size;
        return SM_STATUS_DATA_OVERRUN;
    }
    if (value_size > 0 && buffer == nullptr) return SM_STATUS_BAD_PARAMETER;
    if (value_size > 0) std::memcpy(buffer, p.data.data(), value_size);
    if (type != nullptr) *type = p.type;
    *size = value_size;
    return SM_STATUS_SUCCESS;
}

// ---- Operations behind the C functions --------------------------------

uint32_t Alloc() {
    MutexLock guard(g_lock);
    return g_sets.Create([](SdoSet &s) {
        s.props.clear();
        s.parent = 0;
    });
}

int32_t Free(uint32_t set) {
    MutexLock guard(g_lock);
    SdoSet *s = g_sets.Find(set);
    if (s == nullptr) return SM_STATUS_BAD_HANDLE;
    if (s->parent != 0) return SM_STATUS_REFUSED;
    FreeTree(set);
    return SM_STATUS_SUCCESS;
}

int32_t GetById(uint32_t set, uint16_t id, uint32_t *type, void *buffer, uint32_t *size) {
    MutexLock guard(g_lock);
    SdoSet *s = g_sets.Find(set);
    if (s == nullptr) return SM_STATUS_BAD_HANDLE;
    if (size == nullptr) return SM_STATUS_BAD_PARAMETER;
    const SdoProperty *p = FindProperty(*s, id);
    if (p == nullptr) return SM_STATUS_NOT_FOUND;
    return Fetch(*p, type, buffer, size);
}

int32_t GetByIndex(uint32_t set, uint32_t index, uint32_t *id, uint32_t *type, void *buffer, uint32_t *size) {
    MutexLock guard(g_lock);
    SdoSet *s = g_sets.Find(set);
    if (s == nullptr) return SM_STATUS_BAD_HANDLE;
    if (size == nullptr) return SM_STATUS_BAD_PARAMETER;
    if (index >= s->props.size()) return SM_STATUS_NO_MORE_DATA;
    const SdoProperty &p = s->props[index];
    int32_t rc = Fetch(p, type, buffer, size);
    if (rc == SM_STATUS_SUCCESS && id != nullptr) *id = p.id;
    return rc;
}

uint32_t Count(uint32_t set) {
    MutexLock guard(g_lock);
    SdoSet *s = g_sets.Find(set);
    return s == nullptr ? 0 : static_cast<uint32_t>(s->props.size());
}

uint32_t Size(uint32_t set) {
    MutexLock guard(g_lock);
    return g_sets.Find(set) == nullptr ? 0 : BinarySize(set);
}

int32_t Add(uint32_t set, uint16_t id, uint8_t type, const void *value, uint32_t size, int32_t replace) {
    MutexLock guard(g_lock);
    SdoSet *s = g_sets.Find(set);
    if (s == nullptr) return SM_STATUS_BAD_HANDLE;
    if (size > 0 && value == nullptr) return SM_STATUS_BAD_PARAMETER;
    auto it = std::lower_bound(s->props.begin(), s->props.end(), id,
                               [](const SdoProperty &p, uint16_t key) { return p.id < key; });
    const bool exists = it != s->props.end() && it->id == id;
    if (exists && replace != 1) return SM_STATUS_REFUSED;

    const uint8_t *bytes = static_cast<const uint8_t *>(value);
    std::vector<uint8_t> data;
    if (!NoThrow(false, [&] {
            data.assign(bytes, bytes + size);
            return true;
        }))
        return SM_STATUS_NO_MEMORY;
    if (HoldsNestedSets(type)) {
        int32_t rc = CheckNewChildren(set, data);
        if (rc != SM_STATUS_SUCCESS) return rc;
    }

    std::vector<uint8_t> old;
    uint8_t old_type = 0;
    if (exists) {
        old = std::move(it->data);
        old_type = it->type;
        it->data = std::move(data);
        it->type = type;
    } else {
        SdoProperty p;
        p.id = id;
        p.type = type;
        p.data = std::move(data);
        if (!NoThrow(false, [&] {
                it = s->props.insert(it, std::move(p));
                return true;
            }))
            return SM_STATUS_NO_MEMORY;
    }
    // From here on nothing can fail: hand over the new nested sets, then
    // release those of the replaced value.
    if (HoldsNestedSets(type)) Reparent(it->data, 0, set);
    if (exists && HoldsNestedSets(old_type)) FreeOwnedChildren(set, old);
    return SM_STATUS_SUCCESS;
}

int32_t Remove(uint32_t set, uint16_t id) {
    MutexLock guard(g_lock);
    SdoSet *s = g_sets.Find(set);
    if (s == nullptr) return SM_STATUS_BAD_HANDLE;
    SdoProperty *p = FindProperty(*s, id);
    if (p == nullptr) return SM_STATUS_NOT_FOUND;
    if (HoldsNestedSets(p->type)) Reparent(p->data, set, 0);
    s->props.erase(s->props.begin() + (p - s->props.data()));
    return SM_STATUS_SUCCESS;
}

uint32_t Clone(uint32_t set) {
    MutexLock guard(g_lock);
    if (g_sets.Find(set) == nullptr) return 0;
    return CloneTree(set);
}

}  // namespace
}  // namespace varnex

// ---- C interface: argument passing and the no-throw boundary ----------

using varnex::NoThrow;

extern "C" {

uint32_t SMSDOConfigAlloc(void) noexcept {
    return NoThrow(0u, [] { return varnex::Alloc(); });
}

int32_t SMSDOConfigFree(uint32_t set) noexcept {
    return NoThrow(SM_STATUS_NO_MEMORY, [&] { return varnex::Free(set); });
}

int32_t SMSDOConfigGetDataByID(uint32_t set, uint16_t id, uint32_t *type, void *buffer,
                               uint32_t *size) noexcept {
    return NoThrow(SM_STATUS_NO_MEMORY, [&] { return varnex::GetById(set, id, type, buffer, size); });
}

int32_t SMSDOConfigGetDataByIndex(uint32_t set, uint32_t index, uint32_t *id, uint32_t *type, void *buffer,
                                  uint32_t *size) noexcept {
    return NoThrow(SM_STATUS_NO_MEMORY,
                   [&] { return varnex::GetByIndex(set, index, id, type, buffer, size); });
}

uint32_t SMSDOConfigGetCount(uint32_t set) noexcept {
    return NoThrow(0u, [&] { return varnex::Count(set); });
}

uint32_t SMSDOConfigGetBinarySize(uint32_t set) noexcept {
    return NoThrow(0u, [&] { return varnex::Size(set); });
}

int32_t SMSDOConfigAddData(uint32_t set, uint16_t id, uint8_t type, const void *value, uint32_t size,
                           int32_t replace) noexcept {
    return NoThrow(SM_STATUS_NO_MEMORY, [&] { return varnex::Add(set, id, type, value, size, replace); });
}

int32_t SMSDOConfigRemoveData(uint32_t set, uint16_t id, uint32_t, uint32_t) noexcept {
    return NoThrow(SM_STATUS_NO_MEMORY, [&] { return varnex::Remove(set, id); });
}

uint32_t SMSDOConfigClone(uint32_t set) noexcept {
    return NoThrow(0u, [&] { return varnex::Clone(set); });
}

}  // extern "C"
