// The library's exported data names (mask, mutex, events, installpath, ...)
// are its interface, and they are generic: a program, or another library
// loaded before this one, that defines an object of the same name takes its
// place, and the library's references bind to that object. A program whose
// unrelated file holds `char mask[64] = "x";` links without a warning; the
// log would then read "x" as the address of its level array.
//
// Each family asks here, before it first works on its objects, whether they
// are the library's own. An object is the library's own when it lies in the
// library, or when it is the program's copy of it (a copy relocation, which
// keeps the symbol's size); an object of another size in another file is a
// clash. The family then refuses to start, and one line on standard error
// names the clash: nothing of the foreign object is read or written.
#ifndef QLX_UTIL_EXPORTED_OBJECTS_H
#define QLX_UTIL_EXPORTED_OBJECTS_H

#include <cstddef>
#include <new>

namespace qlx::util {

// The families that work on exported objects, with the objects each one
// relies on (exported_objects.cpp lists them).
enum class ObjectUser {
    kLog,      // DebugFile, DebugPath, mask, mutex, propsCfg
    kQueue,    // QEventMutex; DebugFile, mask and mutex, through which it logs
    kEvents,   // events, QEventMutex
    kInstall,  // installpath; DebugFile, mask and mutex, through which it logs
};

// True when every object `user` relies on is the library's own. Worked out
// once per family; the first answer false writes the family's line.
bool OwnsItsObjects(ObjectUser user) noexcept;

// True when the object at `bound`, where the library's references to the
// exported name `name` lead, is the library's own object of `size` bytes:
// it lies in the library, or the object it lies in defines `name` there
// with that size.
bool IsOwnObject(const char *name, const void *bound, size_t size) noexcept;

// Storage for an exported object of class type that the library constructs
// itself: the compiler would construct and destroy a plain definition at
// load and unload through the reference, that is in a foreign object of the
// same name too. The library's symbol is an alias of the slot, so its size
// and address are the object's; ExportedObject constructs T at the bound
// address only when it is the library's own.
template <typename T>
union ExportedSlot {
    T object;
    ExportedSlot() noexcept {}  // NOLINT: constructed by ExportedObject
    ~ExportedSlot() {}          // NOLINT: destroyed by ExportedObject
    ExportedSlot(const ExportedSlot &) = delete;
    ExportedSlot &operator=(const ExportedSlot &) = delete;
};

// Constructs the object at `bound` at load and destroys it at unload, both
// only when it is the library's own. Defined after the slot in the same file,
// so it runs after the slot's (empty) construction.
template <typename T>
class ExportedObject {
public:
    ExportedObject(const char *name, T &bound) noexcept
        : bound_(&bound), own_(IsOwnObject(name, &bound, sizeof(T))) {
        if (own_) ::new (static_cast<void *>(bound_)) T();
    }
    ~ExportedObject() {
        if (own_) bound_->~T();
    }
    ExportedObject(const ExportedObject &) = delete;
    ExportedObject &operator=(const ExportedObject &) = delete;

private:
    T *bound_;
    bool own_;
};

}  // namespace qlx::util

// Defines the exported object `name` of class type `type` (declared in a
// public header) in an ExportedSlot, with its construction guarded.
#define QLX_DEFINE_EXPORTED_OBJECT(type, name)                                                      \
    extern "C" __attribute__((visibility("hidden"))) qlx::util::ExportedSlot<type> qlx_slot_##name; \
    qlx::util::ExportedSlot<type> qlx_slot_##name;                                                  \
    extern type name __attribute__((alias("qlx_slot_" #name)));                                     \
    static const qlx::util::ExportedObject<type> qlx_construct_##name(#name, name)

#endif  // QLX_UTIL_EXPORTED_OBJECTS_H
