/*
 * libvarnex.so.7 - the platform support library (local stand-in).
 *
 * Memory, mutexes, events, SDO property sets and INI-file access for the
 * storage-management modules. Every function is safe to call from any
 * thread. Handles (mutex, event, set) are 32-bit values taken from
 * generation-checked tables: 0 is never a valid handle, and a handle that
 * was destroyed (or never made) is refused with SM_STATUS_BAD_HANDLE, also
 * after its slot has been reused.
 *
 * A handle packs a kind tag (mutex, event or set), a 10-bit generation and a
 * 20-bit slot index, so a handle of one kind given to another kind's
 * functions is refused too, and each kind holds at most 2^20 live objects.
 * Freed slots are reused oldest first: a stale handle can only ever match a
 * new object after its slot went round 1024 times, each time behind every
 * other free slot. Lookups take no lock. A call racing the destruction of
 * its own handle touches only valid memory and ends with a result of its
 * own (usually SM_STATUS_BAD_HANDLE), never a crash.
 *
 * Result codes: 0 is success; everything else is one of the SM_STATUS_*
 * values below.
 *
 * fork(): a child of a process whose other threads are inside this library
 * can use it at once. The fork waits for the library's own locks (the
 * handle tables', the property sets', the pool's depot) and the child finds
 * them free; a descriptor that holds the flock of an INI writer is closed in
 * the child, so the lock ends with the parent's writer and not with the
 * child. A mutex or event that another thread held or waited on at the fork
 * is the caller's object and stays as the fork found it.
 */
#ifndef VARNEX_H
#define VARNEX_H

#include <stdint.h>

#if defined(VARNEX_BUILD)
#define VARNEX_API __attribute__((visibility("default")))
#else
#define VARNEX_API
#endif

/* Marks a function that never lets an exception out: noexcept in C++ (the
 * stand-in's definitions say so too), nothing in C. */
#ifdef __cplusplus
#define VARNEX_NOTHROW noexcept
#else
#define VARNEX_NOTHROW
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define SM_STATUS_SUCCESS 0
#define SM_STATUS_BAD_PARAMETER 2  /* null pointer, zero size where one is needed */
#define SM_STATUS_DATA_OVERRUN 16  /* buffer too small; the needed size was stored */
#define SM_STATUS_NOT_FOUND 256    /* no such property / section / key / file */
#define SM_STATUS_BAD_HANDLE 257   /* 0, stale or destroyed handle */
#define SM_STATUS_TIMEOUT 258      /* a timed lock or wait ran out */
#define SM_STATUS_IO_ERROR 259     /* a file could not be read or written */
#define SM_STATUS_REFUSED 260      /* input that would corrupt the structure */
#define SM_STATUS_NOT_OWNER 261    /* unlock of a mutex the caller does not hold */
#define SM_STATUS_DEADLOCK 262     /* the caller already holds this mutex */
#define SM_STATUS_NO_MORE_DATA 271 /* no property at that index */
#define SM_STATUS_NO_MEMORY 272    /* out of memory */

/* Timeout meaning "wait without limit". */
#define SM_INFINITE (-1)

/* ---- Memory ---------------------------------------------------------- */
/* A new block of `size` bytes (size 0 gives a valid unique block), or null.
 * Blocks of up to 32 bytes come from per-thread caches of a pool that is
 * never handed back to the system (so that one thread can free what another
 * allocated without both contending for the C heap); larger blocks are the C
 * heap's. Either kind is released only with SMFreeMem. The support library
 * never allocates through this function itself.
 * Every freed small block is reusable by every thread: a thread's cache goes
 * back to the shared pool when the thread ends, also blocks freed by its
 * later thread_local destructors, so the pool holds at most as much as was
 * ever in use at once (a queue filled and drained over and over keeps its
 * largest fill, short-lived threads keep nothing). Once the pool's 256 MiB
 * are all in use, small blocks come from the C heap too. */
VARNEX_API void *SMAllocMem(uint32_t size) VARNEX_NOTHROW;
/* Releases a block from SMAllocMem; null is ignored. */
VARNEX_API void SMFreeMem(void *block) VARNEX_NOTHROW;

/* ---- Mutexes --------------------------------------------------------- */
/* Non-recursive, owned by the locking thread. `flags` must be 0 (any other
 * value makes no mutex). Returns 0 when no mutex could be made. An
 * uncontended lock and unlock make no system call; a contended locker spins
 * briefly, then sleeps. */
VARNEX_API uint32_t SMMutexCreate(uint32_t flags) VARNEX_NOTHROW;
/* 0 once held. timeout_ms: SM_INFINITE (any negative value) for no limit,
 * 0 for a single try, or a limit in milliseconds on the monotonic clock
 * (SM_STATUS_TIMEOUT when it runs out). Relocking by the holder gives
 * SM_STATUS_DEADLOCK at once instead of hanging (there is no recursion
 * count: the mutex stays held once). SM_STATUS_BAD_HANDLE for a stale
 * handle, also for a locker that was blocked when the mutex was destroyed. */
VARNEX_API int32_t SMMutexLock(uint32_t mutex, int32_t timeout_ms) VARNEX_NOTHROW;
/* 0 on success; SM_STATUS_NOT_OWNER when the calling thread does not hold
 * it (nobody does, or another thread does: the mutex is left as it is).
 * A thread that ends while holding a mutex leaves it held. */
VARNEX_API int32_t SMMutexUnLock(uint32_t mutex) VARNEX_NOTHROW;
/* Accepts a mutex that the caller holds, that nobody holds, or that
 * another thread holds (whose unlock then gives SM_STATUS_BAD_HANDLE).
 * Blocked lockers wake with SM_STATUS_BAD_HANDLE. SM_STATUS_BAD_HANDLE for
 * a stale handle (a second destroy). */
VARNEX_API int32_t SMMutexDestroy(uint32_t mutex) VARNEX_NOTHROW;

/* ---- Events ---------------------------------------------------------- */
/* SMEventCreate(0, 1, 0): manual-reset event, not signalled. The second
 * argument selects manual reset (non-zero) or auto reset (0), the third the
 * initial state (non-zero: signalled). `flags` must be 0 (any other value
 * makes no event). Returns 0 when no event could be made. */
VARNEX_API uint32_t SMEventCreate(uint32_t flags, uint32_t manual_reset,
                                  uint32_t initial_state) VARNEX_NOTHROW;
/* Signals the event. Setting an event that is already signalled, or that
 * nobody waits on, makes no system call; sets do not count up (a second set
 * of a signalled event changes nothing). A manual-reset event lets every
 * waiter through until it is reset, and also releases the threads that were
 * waiting when it was set even if a reset follows at once. An auto-reset
 * event lets exactly one waiter through per set and is then clear again;
 * set with nobody waiting, it stays signalled for the next wait. */
VARNEX_API int32_t SMEventSet(uint32_t event) VARNEX_NOTHROW;
/* Clears the event (no effect when it is clear). */
VARNEX_API int32_t SMEventReset(uint32_t event) VARNEX_NOTHROW;
/* 0 once signalled (an auto-reset event is cleared by the wait that passes);
 * SM_STATUS_TIMEOUT after timeout_ms (negative: no limit, 0: a single test,
 * as for SMMutexLock); SM_STATUS_BAD_HANDLE when the event is destroyed
 * while waiting. Waiters spin briefly before they sleep. */
VARNEX_API int32_t SMEventWait(uint32_t event, int32_t timeout_ms) VARNEX_NOTHROW;
/* Waiters wake with SM_STATUS_BAD_HANDLE. */
VARNEX_API int32_t SMEventDestroy(uint32_t event) VARNEX_NOTHROW;

/* ---- SDO property sets ----------------------------------------------- */
/* Type word: type code in the low 4 bits, array flag 0x10. */
#define SM_SDO_TYPE_MASK 0x0Fu
#define SM_SDO_ARRAY_FLAG 0x10u
#define SM_SDO_TYPE_SDOC 13u /* value: 32-bit nested-set handles */
/* Values are stored as raw bytes in host order. A "bool" (type code 1)
 * element is one byte, 0 or 1; text arrays (codes 10 and 11 with the array
 * flag) hold one pointer-sized address per element. */

/* Ownership: a property of type code 13 (with or without the array flag)
 * holds nested-set handles in its whole 4-byte elements; bytes after the
 * last whole element are kept verbatim and name nothing. The set owns the
 * nested sets its properties name, so sets always form trees: a set has at
 * most one owner and never owns itself or one of its owners. Every
 * function below takes one lock shared by all sets; none recurses, so trees
 * of any depth are safe. Out of memory inside the stand-in gives
 * SM_STATUS_NO_MEMORY with nothing changed. */

/* A new, empty, free-standing set; 0 when none could be made. */
VARNEX_API uint32_t SMSDOConfigAlloc(void) VARNEX_NOTHROW;
/* Frees the set and every nested set it owns. SM_STATUS_REFUSED for a set
 * that another set owns (its owner still names it: remove the property
 * first, or free the owner). */
VARNEX_API int32_t SMSDOConfigFree(uint32_t set) VARNEX_NOTHROW;

/* Asked with buffer null and *size 0: SM_STATUS_DATA_OVERRUN (16) with the
 * value's size stored. With a buffer: 0 with the value, type word (when
 * type is not null) and size; 16 with the size stored when *size is too
 * small. SM_STATUS_NOT_FOUND when the set has no such property.
 * In full, checked in this order: SM_STATUS_BAD_HANDLE for a stale set;
 * SM_STATUS_BAD_PARAMETER when size is null; SM_STATUS_NOT_FOUND; 16 when
 * *size is below the value's size (only *size is written); then
 * SM_STATUS_BAD_PARAMETER when buffer is null and the value is not empty;
 * else 0 (an empty value answers 0 with *size 0, also to the size query).
 * Type-13 values hand out the owner's own handles: the reader must not free
 * them. */
VARNEX_API int32_t SMSDOConfigGetDataByID(uint32_t set, uint16_t id, uint32_t *type, void *buffer,
                                          uint32_t *size) VARNEX_NOTHROW;
/* Properties in ascending id order. 0 with id, type, value and size;
 * SM_STATUS_NO_MORE_DATA (271) past the end; 16 when the buffer is too small
 * (the needed size is stored). The other answers as for
 * SMSDOConfigGetDataByID; id and type (each may be null) are written only
 * with 0. */
VARNEX_API int32_t SMSDOConfigGetDataByIndex(uint32_t set, uint32_t index, uint32_t *id, uint32_t *type,
                                             void *buffer, uint32_t *size) VARNEX_NOTHROW;
/* Number of properties; 0 for a stale set. */
VARNEX_API uint32_t SMSDOConfigGetCount(uint32_t set) VARNEX_NOTHROW;
/* Deterministic serialized size: 8 bytes of header, then for each property
 * 8 bytes (id, type, size) plus its data size, where a type-13 value counts
 * the binary size of each nested set instead of its 4-byte handle (leftover
 * bytes after the last whole element count as they are). An empty set is 8
 * bytes. Sizes beyond 32 bits give 0xFFFFFFFF; a stale set gives 0. */
VARNEX_API uint32_t SMSDOConfigGetBinarySize(uint32_t set) VARNEX_NOTHROW;
/* Copies the value; replaces a property with the same id when `replace` is
 * 1 (otherwise SM_STATUS_REFUSED for an existing id). A type-13 value holds
 * nested-set handles whose ownership passes to the set; a handle that is not
 * a free-standing set (already owned elsewhere, or the set itself or one of
 * its ancestors) is refused with SM_STATUS_REFUSED and nothing changes.
 * The type byte is stored and given back as it is. Also refused, with
 * nothing changed: a null value with a size above 0 (BAD_PARAMETER), a
 * type-13 element that is not a live set (SM_STATUS_BAD_HANDLE) and a
 * handle repeated within the value (SM_STATUS_REFUSED). Handles of the
 * value being replaced are still owned, so they cannot be added again in
 * the replacement. A replaced type-13 value frees the nested sets it
 * owned. */
VARNEX_API int32_t SMSDOConfigAddData(uint32_t set, uint16_t id, uint8_t type, const void *value,
                                      uint32_t size, int32_t replace) VARNEX_NOTHROW;
/* Removes a property (0; SM_STATUS_NOT_FOUND when absent). The nested sets
 * of a removed type-13 value stay valid and become free-standing, owned by
 * the caller. The two reserved arguments are ignored (callers pass 0). */
VARNEX_API int32_t SMSDOConfigRemoveData(uint32_t set, uint16_t id, uint32_t reserved1,
                                         uint32_t reserved2) VARNEX_NOTHROW;
/* Deep copy (nested sets are cloned too, and the copy's type-13 values
 * hold the new handles); the copy is free-standing, also when the original
 * is a nested set. 0 on failure, with nothing left behind. */
VARNEX_API uint32_t SMSDOConfigClone(uint32_t set) VARNEX_NOTHROW;

/* ---- INI files ------------------------------------------------------- */
/* Lines "[section]", "key=value", comments starting with ';' or '#', blank
 * lines. Section and key names compare without regard to letter case;
 * blanks around names and values are trimmed. CRLF line ends, a missing
 * final newline, very long lines and binary bytes are all tolerated.
 *
 * The file's text: a line ends at "\n"; a "\r" right before it, or at the
 * very end of the file, belongs to the line end. Blanks are space and tab.
 * After its leading blanks a line whose first byte is '[' is a section
 * header if a ']' follows (the name is what stands between them, anything
 * after the ']' is ignored); any other line holding '=' is a key line (name
 * before the first '=', value after it); a ';' or '#' first makes a
 * comment; everything else is ignored. Key lines before the first header
 * belong to no section and are never found. A section may occur more than
 * once; the first matching key line in the file wins. The caller's names
 * are compared as given (ASCII letter case aside): they are not trimmed, and
 * an empty name is never found. No size limit applies beyond memory.
 *
 * Read: 0 with the value zero-terminated in `buffer` and *size set to its
 * length plus one. SM_STATUS_NOT_FOUND when the file, section or key does
 * not exist; SM_STATUS_DATA_OVERRUN (16) with the needed size stored when the
 * value does not fit (never a cut value); SM_STATUS_IO_ERROR when the file
 * exists but cannot be read. `type` 1 is text; `def`/`def_size` name a
 * default, which this library never applies (a missing value is reported).
 * Decisions:
 *   - a NUL byte ends a value (blanks before it are trimmed too);
 *   - section, key, buffer, size or path null: SM_STATUS_BAD_PARAMETER (the
 *     needed size can be asked with a buffer and *size 0);
 *   - a path through a missing directory or through a plain file is
 *     SM_STATUS_NOT_FOUND; a directory, FIFO or device is SM_STATUS_IO_ERROR
 *     (and never blocks);
 *   - a value of 4 GiB or more gives 16 with *size UINT32_MAX;
 *   - `type` and `flags` are not looked at: every value is text;
 *   - reads take no lock: a write replaces the file by rename, so a reader
 *     sees the whole old file or the whole new one;
 *   - out of memory: SM_STATUS_NO_MEMORY, the buffer untouched.
 *
 * Write: atomic and durable (temporary file beside it, fsync, rename, fsync
 * of the directory), keeping every other line byte for byte and the file's
 * permission bits and owner; serialised across threads and processes with
 * an flock on "<path>.lock". `size` is the value's length plus one. Names
 * holding a line end, '[', ']' or '=' and values holding a line end are
 * refused with SM_STATUS_REFUSED and nothing is written.
 * Decisions:
 *   - also refused: an empty name, a name with a blank at either end (it
 *     could never be read back), a key starting with ';' or '#' (its line
 *     would be a comment), and a `size` that does not match the value (0, or
 *     no zero byte exactly at size - 1); nothing past `size` bytes is read;
 *   - the value is stored as given; blanks around it stay in the file and
 *     a read trims them;
 *   - an existing key: only the old value's bytes (first to last non-blank)
 *     are replaced; the line's blanks, its line end and every other byte
 *     stay. A missing key: a line "key=value" after the last key line of
 *     the section's first occurrence (after its header when it has none). A
 *     missing section: "[section]" and the key line at the end of the file,
 *     after a line end for a last line that lacks one. New lines take the
 *     line end of the file's first line ("\n" when it has none). Names are
 *     written as the caller gives them; the file's own spelling of a
 *     matched name stays;
 *   - a value that already stands in the file leaves the file untouched;
 *   - a missing file is created with mode 0644 less the umask; a missing
 *     directory, an empty path, a path ending in '/' or naming anything but
 *     a regular file, and a dangling symbolic link give SM_STATUS_IO_ERROR;
 *   - a symbolic link is followed: the file it names is replaced (locked
 *     through "<that file>.lock") and the link stays; but not in a directory
 *     where a user other than the writer's (root aside) may create entries
 *     (group or world writable, or another user's): there anyone could
 *     plant the link to have a file of the writer's replaced, so such a
 *     link gives SM_STATUS_IO_ERROR and nothing is written. Reads follow
 *     links everywhere (whoever can plant a link can as well plant a file);
 *   - the temporary is "<file>.tmp"; only the lock holder uses that name,
 *     so whatever is found there was left by a writer that died (or put
 *     there by hand) and is removed, whatever it is: a file, a FIFO, a
 *     symbolic link (never the file it names) or a directory with all it
 *     holds (up to 32 levels deep; links inside are not followed);
 *   - the lock file is created 0644 less the umask (opened read-only when it
 *     may not be written) and never removed: removing it would let two
 *     writers hold locks on different files. It is never opened through a
 *     symbolic link: a link, directory or FIFO at its name is removed and a
 *     new lock file made, under an flock on the directory that every such
 *     repair takes, so two repairing writers still lock one file;
 *   - a file whose owner cannot be kept (an unprivileged writer replacing
 *     another user's file) is not replaced: SM_STATUS_IO_ERROR;
 *   - any failure before the rename removes the temporary, leaves the file
 *     untouched and gives SM_STATUS_IO_ERROR (SM_STATUS_NO_MEMORY when memory
 *     ran out); a failed directory sync after the rename still gives
 *     SM_STATUS_IO_ERROR, though the new text is then in place, because it
 *     may not survive a crash;
 *   - `type` and `flags` are not looked at. */
VARNEX_API int32_t SMReadINIPathFileValue(const char *section, const char *key, int32_t type, void *buffer,
                                          uint32_t *size, const void *def, uint32_t def_size,
                                          const char *path, int32_t flags) VARNEX_NOTHROW;
VARNEX_API int32_t SMWriteINIPathFileValue(const char *section, const char *key, int32_t type,
                                           const void *value, uint32_t size, const char *path,
                                           int32_t flags) VARNEX_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif /* VARNEX_H */
