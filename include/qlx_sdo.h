/*
 * SDO property helpers: dump a property set into the log, read properties,
 * copy and move them between sets. Sets are 32-bit support-library handles.
 */
#ifndef QLX_SDO_H
#define QLX_SDO_H

#include "qlx_types.h"

/* Property that lists the ids making up an object's nexus. */
#define QLX_NEXUS_LIST_ID 24692u

QLX_EXTERN_C_BEGIN

/* Property access and transfer. A property id reaches the support library
 * as its low 16 bits (65541 names property 5); the log lines show the
 * number as given. Failures are logged under module type 0 at level 1
 * (level 0 when memory ran out); success writes nothing. No lock is taken:
 * the caller keeps the sets unchanged meanwhile. */

/* Reads a property of 0 to 8 bytes into the area; a shorter value fills only
 * the first bytes and the rest keep what they held. QLX_SUCCESS; QLX_FAILURE
 * when the size query does not answer QLX_BUFFER_TOO_SMALL (an empty value
 * included) or the value is longer than 8 bytes; the fetch's code when the
 * fetch fails. A null area gives QLX_FAILURE at once, without a line. */
QLX_API int32_t GetPropertyU64(uint32_t set, uint32_t id, uint64_t *area) QLX_NOTHROW;
/* Reads a property of exactly 4 bytes into the area, as GetPropertyU64
 * does. */
QLX_API int32_t GetPropertyU32(uint32_t set, uint32_t id, uint32_t *area) QLX_NOTHROW;
/* Reads a property into a fresh block of exactly its size (from SMAllocMem;
 * the caller frees it with SMFreeMem). QLX_SUCCESS with *block set;
 * QLX_NO_MEMORY when no block can be had; the support library's answer when
 * the property is absent or the fetch fails. An empty value (the size query
 * answers 0) has no block to hand out: the "not in SDO" line shows the answer
 * 0 and the result is QLX_FAILURE, since QLX_SUCCESS would claim a block. On
 * failure *block is not touched; a null block pointer gives QLX_FAILURE at
 * once. A type-13 value holds the set's own nested-set handles: use them, do
 * not free them. */
QLX_API int32_t GetProperty(uint32_t set, uint32_t id, void **block) QLX_NOTHROW;
/* Reads a property into a fresh block as GetProperty does, and hands out its
 * type word and size too (both set to 0 first); no memory gives QLX_FAILURE,
 * with *size holding the property's size. An empty value gives QLX_FAILURE as
 * in GetProperty. A null pointer among the three gives QLX_FAILURE at once,
 * without a line. */
QLX_API int32_t GetProperty2(uint32_t set, uint32_t id, void **block, uint32_t *type,
                             uint32_t *size) QLX_NOTHROW;
/* Copies a property to the destination under the same id, as
 * CopyProperty2 does, with its own lines. */
QLX_API int32_t CopyProperty(uint32_t source, uint32_t destination, uint32_t id) QLX_NOTHROW;
/* Copies a property to the destination under new_id: QLX_SUCCESS, or the code
 * of the failed read or addition. The nested sets of a type-13 value are
 * cloned, and the destination owns the clones; a clone that fails leaves
 * handle 0, which the addition refuses. When the addition fails, the clones
 * made for it are freed. */
QLX_API int32_t CopyProperty2(uint32_t source, uint32_t destination, uint32_t id,
                              uint32_t new_id) QLX_NOTHROW;
/* Copies the nexus list property (QLX_NEXUS_LIST_ID) and then each
 * property whose id it lists (4-byte ids in host order), one CopyProperty
 * each; failures leave their lines and the next one follows. Always
 * QLX_SUCCESS. */
QLX_API int32_t CopyNexus(uint32_t source, uint32_t destination) QLX_NOTHROW;
/* Moves a property to the destination under the same id, as MoveProperty2
 * does, with its own lines. */
QLX_API int32_t MoveProperty(uint32_t source, uint32_t destination, uint32_t id) QLX_NOTHROW;
/* Moves a property to the destination under new_id: QLX_SUCCESS, or the code
 * of the step that failed, with the lines of a failed read, removal or
 * addition. A move never loses the property:
 * - Any type but 13: read, add to the destination, remove from the source.
 *   A failed addition leaves the source as it was. A failed removal
 *   leaves the value in both sets (the addition is not undone, since it
 *   may have replaced an earlier value of the destination).
 * - Type 13 (nested sets), which must hand the destination the source's
 *   own nested sets: the destination can only take sets that nothing owns,
 *   so: read, remove from the source (the sets are then free-standing),
 *   add to the destination. A failed addition (a destination inside the
 *   moved sets is refused, too) puts the same value back into the source
 *   under the old id. Only if that fails as well is the property lost;
 *   its nested sets are then freed, as nothing owns them.
 * - A move onto itself (same set, same 16-bit id) reads the property and
 *   returns QLX_SUCCESS without changing anything. */
QLX_API int32_t MoveProperty2(uint32_t source, uint32_t destination, uint32_t id,
                              uint32_t new_id) QLX_NOTHROW;

/* The property-set dump. */

/* Writes the whole set into the log as PrintPropertySet2 does with an
 * empty prefix, only while the log is on: with
 * the log off it returns before any call into the support library. */
QLX_API void PrintPropertySet(uint32_t module_type, uint32_t level, uint32_t set) QLX_NOTHROW;
/* Writes the whole set into the log through DebugPrint2 under the given
 * module type and level, every line beginning with the prefix's text: an
 * entry line, a summary, one line per value, an exit line; a nested set
 * (type code 13) is dumped after its "sdoc" line with the prefix seven
 * spaces longer, and the prefix is back to its old text at return. A null
 * prefix counts as empty. It walks the set whether the log is on or not.
 *
 * Decisions on the values:
 * - "bool" (type code 1): one byte per element, the support library's
 *   representation; one line per byte.
 * - Text arrays (codes 10 and 11 with the array flag 0x10) hold addresses,
 *   one per sizeof(void *) bytes (8 on 64-bit hosts), so a line per whole
 *   address; a null address is shown as "(null)". Nested-set handles (13)
 *   and "sdob" (12) stay 4 bytes.
 * - A single text (10 or 11 without the array flag) is shown up to its
 *   zero or the end of its data, whichever comes first; nothing beyond the
 *   property's data is read. A wide text is bounded by size /
 *   sizeof(wchar_t) units.
 * - Secrets: a text (narrow or wide, single or array) is shown as
 *   "**********" (a wide array keeps its "ustr" tag) when the property's
 *   own catalogue entry names a secret, or the name shown does: either
 *   holds "passphrase" in any letter case. The name shown comes from the
 *   first place the id's digits occur, which may lie inside another entry
 *   ("7 Raid10Level" before "10 Passphrase" shows id 10 as "evel"), so the
 *   decision does not rest on it alone. An entry of the id is where its
 *   digits begin a token and no digit follows them: the token "<id>" with
 *   the next token as its name, or "<id><separator><name>", the separator
 *   tested along with the name. Every entry of the id counts, not only
 *   the first. A separator that is itself a digit cannot be told from a
 *   longer id: "105Passphrase" is the entry of 105 (masked), not of 10.
 *   The name shown is never changed by this. With an empty catalogue no
 *   name is known: the line shows "Unknown<id>" and nothing is masked.
 * - The 4096-byte data buffer of a level is zeroed once when it is made,
 *   so no heap contents reach the log; after that it is never cleared, and
 *   an "undf" value, always shown as the buffer's first four bytes, can
 *   show what an earlier property of the level left there.
 * - A set cannot contain itself or an ancestor (the support library
 *   refuses such additions), so the walk always ends. The nested levels
 *   are kept on a stack of the dump's own, not on the call stack, so any
 *   depth can be dumped; each open level holds its data buffer. A nested
 *   level that gets no buffer ends after its summary line, and the walk
 *   goes on with the next element. */
QLX_API void PrintPropertySet2(uint32_t module_type, uint32_t level, uint32_t set,
                               sm_string prefix) QLX_NOTHROW;
/* Looks up the name of a property in the catalogue in propsCfg: the first
 * occurrence of the id's "%u" digits anywhere in the text (also inside a
 * longer number or a name), then exactly one character skipped, then the
 * name up to the next "\n" or the end. An id not found gives
 * "Unknown<id>". Returns the handle's text (valid until the handle next
 * changes); null, with the handle untouched, when the catalogue is empty
 * or the handle is null. Should memory run out, the name is empty. The
 * catalogue is read under a reader hold that a DebugInit waits out before
 * it appends (and new lookups wait for the append), so a lookup may run on
 * any thread, also during a DebugInit; lookups never wait for one another
 * and share no written cache line. */
QLX_API const char *findPropertyName(uint32_t id, sm_string name) QLX_NOTHROW;

QLX_EXTERN_C_END

#endif /* QLX_SDO_H */
