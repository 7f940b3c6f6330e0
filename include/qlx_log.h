/*
 * The process-wide diagnostic log: one file, a level for each of 13
 * modules, tagged and timestamped lines, rotation beyond 100 MiB and a fatal
 * print that reaches a default file while the log is off.
 *
 * Several processes may share one log file (any two that call DebugInit
 * with an empty directory do):
 * - Each line is one write(2) in append mode (threads printing at once may
 *   share one), so a line whose print returned lands whole at the end of
 *   the file whoever else appends. A line another process left unfinished
 *   (killed mid-write) is ended with a newline before the next one.
 * - Each process with the file open holds a shared flock on it. A rotation
 *   holds an exclusive flock on "<DebugPath>.lock" (mode 0600: only the
 *   service's own user can open it) and waits 50 ms at most for it; without
 *   it the rotation is tried again after another MiB, a switch-on appends
 *   instead of emptying the file, and a PushLog moves nothing and gives
 *   QLX_FAILURE.
 * - Backups are shifted only while DebugPath still names the file the
 *   process writes. A process whose file was moved or removed under it (a
 *   rotation or PushLog of any process, an operator's mv or rm) notices
 *   within a few milliseconds or 1024 of its lines and follows to the file
 *   at the path without shifting again. The rotation test reads the file's
 *   real size, all processes' lines included, as of the last such check.
 *
 * A caller that writes through DebugFile holds the log mutex meanwhile and
 * calls nothing of the library that prints (a print takes the log mutex,
 * and on a platform whose mutex blocks on a relock it would wait for its
 * own caller); the path getters never take it. Its bytes land at the end of
 * the file (append mode) even after a seek, which still moves the position
 * the rotation test reads; bytes left in the stream's buffer are flushed
 * before the next line, and ftell on the stream stays right.
 */
#ifndef QLX_LOG_H
#define QLX_LOG_H

#include <stdio.h>

#include "qlx_types.h"

/* The number of module types (0 to 12), each with its level and tag. */
#define QLX_MODULE_COUNT 13

/* Module types: the first argument of DebugPrint2, FatalErrorPrint and the
 * property-set dump, and the index of the module's level in DebugMask. Each
 * is named after the tag its lines carry (GetModuleName). */

#define QLX_MODULE_QUEUE 0u   /* "QUEUE": the library's own lines */
#define QLX_MODULE_MOR 1u     /* "MOR" */
#define QLX_MODULE_TEK 2u     /* "TEK" */
#define QLX_MODULE_BRANOX 3u  /* "BRANOX" */
#define QLX_MODULE_KELTUR 4u  /* "KELTUR" */
#define QLX_MODULE_PASMIN 5u  /* "PASMIN" */
#define QLX_MODULE_ZORT 6u    /* "ZORT" */
#define QLX_MODULE_FENBUR 7u  /* "FENBUR" */
#define QLX_MODULE_FENEBUR 8u /* "FENEBUR" */
#define QLX_MODULE_QIM 9u     /* "QIM" */
#define QLX_MODULE_NAV 10u    /* "NAV" */
#define QLX_MODULE_TOLMEX 11u /* "TOLMEX" */
#define QLX_MODULE_VARPEN 12u /* "VARPEN" */

/* Message levels in usual use: a line is written when its level is at most
 * its module's configured level (3 unless DebugLevels says otherwise), so
 * smaller numbers are more urgent. Any level up to 255 may be given. */

#define QLX_LEVEL_CRITICAL 0u /* written whenever the log is on; the library's out-of-memory lines */
#define QLX_LEVEL_ERROR 1u    /* a failed operation; the library's failure lines */
#define QLX_LEVEL_INFO 2u     /* normal operation, such as the queue's puts and takes */
#define QLX_LEVEL_DEBUG 3u    /* details; the highest level written by default */

/* Highest message level written for each module type (index). */
typedef struct DebugMask {
    uint8_t level[QLX_MODULE_COUNT]; /* indexed by module type */
} DebugMask;

QLX_EXTERN_C_BEGIN

/* The log's exported objects. A program must not define objects of these
 * names (qlx_sm_queue.h): the log refuses to start then. */

/* The open log file; null while the log is off. */
extern QLX_API FILE *DebugFile;
/* Full path of the log file, set by DebugInit (a caller may assign it as
 * well). The library reads a published copy of it, never the text another
 * thread may be replacing: a caller that reads it while another thread may
 * be in DebugInit uses GetDebugLogPath2. */
extern QLX_API qlx_string_object DebugPath;
/* The level array; null until DebugInit or SetDebugMask creates it. The
 * library never frees it, and DebugPrint2 reads it also while the log is
 * off: a caller that points mask elsewhere keeps that array alive. */
extern QLX_API DebugMask *mask;
/* The log mutex (support-library handle); 0 while none exists. */
extern QLX_API uint32_t mutex;
/* The property-name catalogue: tokens, each followed by "\n". DebugInit
 * appends to it under a lock of the library's own that findPropertyName
 * holds while it reads; a caller that reads it directly while another
 * thread may be in DebugInit uses findPropertyName instead. */
extern QLX_API qlx_string_object propsCfg;

/* Prepares the log without opening it: appends every token of the
 * catalogue file, each followed by "\n", to propsCfg; sets DebugPath to the
 * directory, "/" unless it ends with '/' or '\\', and "/pelmora.log" (an
 * empty or null directory means the default log directory); creates the log
 * mutex; sets every level to 3 and then applies "general"/"DebugLevels" of
 * the service INI file (comma-separated, empty fields skipped, each field
 * read as strtol base 10 and cut to its low 8 bits, fields beyond 13
 * ignored).
 * - The value is read with 128 bytes of room: thirteen fields of "255" and
 *   their commas need 52 with the zero byte, and a narrower buffer would
 *   refuse an operator's legitimate levels.
 * - The default "3,3,3,3,3,3,3" is written back only when the value is really
 *   absent (QLX_SM_NOT_FOUND, or QLX_FAILURE when the registration file is
 *   missing, where the write fails and reports it too). A value the file
 *   holds but that could not be delivered (too long, unreadable) is left as
 *   it is, and the levels stay 3: replacing it would lose the operator's
 *   setting.
 * - A repeated call keeps the log mutex that exists (mutex not 0) instead of
 *   making a second one: another thread may hold or wait on it, and two
 *   mutexes would let two writers at the log file at once. It also refills
 *   the level array that exists instead of allocating another (levels set
 *   by SetDebugMask are replaced all the same), so nothing is leaked and a
 *   pointer a reader took from mask stays valid.
 * - Out of memory: no level array means mask stays null and the levels are
 *   not read; no value buffer means the levels stay 3 and the INI file is
 *   neither read nor written; the catalogue or the path that cannot be
 *   built keeps its old text.
 * - Threads: any number of threads may call it at once, and again while
 *   others log, switch the log, dump property sets or ask for the path. One
 *   start-up runs at a time (a lock of its own, taken with no other lock
 *   held), so concurrent first calls make exactly one log mutex and each
 *   appends its catalogue whole. The path is replaced without the log mutex
 *   (the library's readers use its published copy), so a caller that holds
 *   the log mutex may call it, as long as the configuration is there: a
 *   missing registration file is reported through FatalErrorPrint, which
 *   takes the log mutex. The catalogue file is read without a lock and
 *   appended in one step under the catalogue lock that findPropertyName
 *   holds. The first call must still come before another thread switches the
 *   log on: until a log mutex exists, DebugToggle opens the file without a
 *   lock.
 * - When one of the log's objects is a program's (qlx_sm_queue.h), nothing
 *   is done but the line on standard error at the first such call. */
QLX_API void DebugInit(const char *directory) QLX_NOTHROW;
/* Opens DebugPath when the log is off, closes it when it is on, under the
 * log mutex, and hands back SMMutexUnLock's result. Switching on starts an
 * empty file, as the mode "w" does, only when no other process holds the
 * file open (see above); otherwise the lines follow the other process's,
 * which would otherwise be lost. The descriptor is opened close-on-exec, so
 * that a program the process starts does not keep the file held. A new file
 * is made 0664 less the umask (the mode "w" would give 0666, which a umask
 * of 0 leaves writable by every user). A symbolic link at the path is
 * refused (the log stays off) where the directory lets another user or a
 * group create entries, and followed elsewhere. A child
 * forked without exec keeps the inherited descriptor, and with it the
 * file's lock: while it lives, the parent's next switch-on finds the file
 * held and appends instead of emptying it. A child that logs itself
 * switches the inherited log off (DebugToggle, which closes its copy) and
 * on again, or starts with DebugExit and DebugInit. While
 * no log mutex exists (before DebugInit, after DebugExit) the file is still
 * opened or closed, without a lock, and the result is that of
 * SMMutexUnLock(0): QLX_SM_BAD_HANDLE. The log is then on, but only
 * FatalErrorPrint writes into it (the other prints need the mutex).
 * QLX_FAILURE, and nothing done, when the log's objects are a program's
 * (qlx_sm_queue.h). */
QLX_API int32_t DebugToggle(void) QLX_NOTHROW;
/* Tells whether the log is on: 1 while the log file is open, else 0;
 * takes no lock. */
QLX_API int32_t GetDebugState(void) QLX_NOTHROW;
/* Writes a line tagged with the module's tag into the log when the log is
 * on, a level array exists and level is at most the module's entry. The
 * line is DebugPrint's (below) with "<tag>: " after the time. A module type
 * above 12 has no entry: its lines are written at level 0 only (urgent
 * lines of an unknown module still reach the log, tagged "UNKNOWN"), and
 * the array is never read beyond its 13 entries. No thread cancellation is
 * acted on inside (nor in the other functions that hold the log mutex): a
 * thread cancelled while it prints is cancelled at its next cancellation
 * point after the print. */
QLX_API void DebugPrint2(uint32_t module_type, uint32_t level, const char *format, ...) QLX_NOTHROW
    QLX_PRINTF(3, 4);
/* Tells whether DebugPrint2 would write a line of this module type and
 * level now (the inline half of QLX_DEBUG_PRINT2). It reads DebugFile, mask
 * and the module's entry as DebugPrint2's own unlocked check does (atomic
 * loads, no lock), so it may race with a DebugToggle or SetDebugMask on
 * another thread exactly as that check does; DebugPrint2 tests again
 * anyway. */
static inline int QlxDebugPrint2Passes(uint32_t module_type, uint32_t level) QLX_NOTHROW {
#if defined(__GNUC__)
    const DebugMask *levels;
    if (__atomic_load_n(&DebugFile, __ATOMIC_RELAXED) == NULL) return 0;
    levels = __atomic_load_n(&mask, __ATOMIC_ACQUIRE);
    if (levels == NULL) return 0;
    if (module_type >= QLX_MODULE_COUNT) return level == 0;
    return level <= __atomic_load_n(&levels->level[module_type], __ATOMIC_RELAXED);
#else
    const DebugMask *levels = mask;
    if (DebugFile == NULL || levels == NULL) return 0;
    if (module_type >= QLX_MODULE_COUNT) return level == 0;
    return level <= levels->level[module_type];
#endif
}
/* QLX_DEBUG_PRINT2(module_type, level, format, ...) writes a line as
 * DebugPrint2 does, for callers that can accept that a filtered line
 * evaluates none of its arguments. The level is tested inline (a few loads
 * and a compare, no call), and only a line that passes calls DebugPrint2
 * with the same arguments, which writes it exactly as a direct call would.
 * module_type and level are evaluated exactly once; the format and the
 * values after it only when the line passes, so an argument with a side
 * effect the caller relies on belongs in a direct DebugPrint2 call. It is
 * one statement (use it with a semicolon, also in an if without braces). */
#define QLX_DEBUG_PRINT2(module_type, level, ...)                            \
    do {                                                                     \
        const uint32_t qlx_print2_module_ = (uint32_t)(module_type);         \
        const uint32_t qlx_print2_level_ = (uint32_t)(level);                \
        if (QlxDebugPrint2Passes(qlx_print2_module_, qlx_print2_level_))     \
            DebugPrint2(qlx_print2_module_, qlx_print2_level_, __VA_ARGS__); \
    } while (0)
/* Writes a line without a module tag into the log while it is on.
 * Lines are "(T:<thread>)[MM-DD hh:mm:ss:000] " (DebugPrint2 adds
 * "<tag>: "), the message, and "\n" unless the format itself holds a
 * newline. <thread> is the whole pthread_self() value in upper-case hex,
 * at least 8 digits and as many as the value needs (12 on x86-64 Linux,
 * where it is a user-space address; at most 16), so two live threads never
 * print the same field. Rotation beyond 100 MiB
 * keeps 8 backups for DebugPrint; for DebugPrint2, 2 on ESXi, else 8. When
 * the shift could not move the file (its backup names would be cut, which
 * happens from a 1022-byte DebugPath on, or a rename failed), the log is
 * written on instead of emptied, and the rotation is tried again once it has
 * grown by another MiB. A log on a pipe or a device (not a regular file) is
 * never rotated. A line is in the file whole or not at all: after a
 * write that a full disk cut short, the cut line's part is cut off the
 * file again while it is the file's end (when another process appended
 * since, it stays, and the next line starts on a line of its own); nothing
 * is retried, and whole lines resume when there is room. The time field
 * follows a change of TZ or of the zone file within a second (tzset at the
 * once-per-second refresh).
 * Without a log mutex (before DebugInit, after DebugExit, or when the lock
 * cannot be taken) the line is dropped. A print on a thread that is inside
 * the log already (a signal handler that interrupted the thread's own
 * print, or a DebugToggle, DebugExit or FatalErrorPrint) is dropped at
 * once: it would wait for the log its own thread holds. The test is a
 * thread-local count, safe to read in a signal handler. */
QLX_API void DebugPrint(const char *format, ...) QLX_NOTHROW QLX_PRINTF(1, 2);
/* Writes a fatal line, "FATAL ERROR in <tag>: ", the message and "\n",
 * whatever the levels and without a timestamp: into the log file when it is
 * open, else into the default log file "<default log dir>/pelmora.log",
 * emptied each time, so it holds only the latest fatal line; but while
 * another process has that file open as its log (one started with the
 * default directory), it is not emptied and the fatal line follows that
 * process's lines. Takes the log mutex when one exists and releases it only
 * when it was taken; without one it works unlocked. On a thread that is
 * inside the log already (a crash handler that runs while its thread
 * prints) the line is dropped, as DebugPrint's is. */
QLX_API void FatalErrorPrint(uint32_t module_type, const char *format, ...) QLX_NOTHROW QLX_PRINTF(2, 3);
/* Copies 13 levels into the level array, creating it (SMAllocMem) when
 * none exists; null levels, or no memory for the array, change nothing, and
 * so do the log's objects when they are a program's (qlx_sm_queue.h). */
QLX_API void SetDebugMask(const uint8_t *levels) QLX_NOTHROW;
/* Hands out a new 13-byte copy of the level array (free it with
 * SMFreeMem); null
 * when no array exists, no memory is left or the log's objects are a
 * program's (qlx_sm_queue.h). */
QLX_API uint8_t *GetDebugMask(void) QLX_NOTHROW;
/* Gives the constant tag of a module type ("QUEUE" for 0 ... "VARPEN" for
 * 12); "UNKNOWN" for any other value. */
QLX_API const char *GetModuleName(uint32_t module_type) QLX_NOTHROW;
/* Copies DebugPath into the handle: QLX_SUCCESS; QLX_FAILURE when DebugPath
 * is empty (the handle is not touched); QLX_NO_MEMORY when no memory is left
 * (the handle keeps its old text); QLX_FAILURE for a null handle, as its
 * siblings GetInstallPath2 and GetIniFilePath give. Reads the path as
 * GetDebugLogPath does. */
QLX_API int32_t GetDebugLogPath2(sm_string handle) QLX_NOTHROW;
/* Copies the log path and its zero byte into the buffer and sets *size to the
 * path's length plus one; the result is QLX_SUCCESS. *size is only written,
 * never read: the caller gives a buffer that holds the path, and a buffer of
 * PATH_MAX bytes always does, because the library never uses a log path of
 * PATH_MAX bytes or more (DebugInit keeps the path it had rather than set a
 * longer one, and a longer DebugPath that a caller assigned reads as no
 * path). Before DebugInit the buffer receives an empty text and *size 1. A
 * null buffer or size pointer gives QLX_FAILURE and touches nothing. Reads
 * the path's published copy without the log mutex, so a DebugInit on another
 * thread never frees the text under the copy, and a caller holding the log
 * mutex may ask. */
QLX_API int32_t GetDebugLogPath(char *buffer, uint32_t *size) QLX_NOTHROW;
/* Shifts the file named by the text into count numbered backups, as
 * PushLog2 does; QLX_FAILURE for null, QLX_NO_MEMORY when the string cannot
 * be made. */
QLX_API int32_t PushLog(const char *name, uint32_t count) QLX_NOTHROW;
/* Shifts the file into count numbered backups "<name>.<n>" (1 newest): from n
 * = count - 1 down to 0, an existing (readable) file n replaces file n + 1.
 * Gaps stay gaps. Results: QLX_SUCCESS; QLX_NO_MEMORY when the name table
 * cannot be allocated; QLX_FAILURE when the name is empty, when one or more
 * renames failed (the other steps are still made), when count is above 1000
 * (no file is touched; the library itself passes 2 or 8), and when a backup
 * name would be cut at 1023 bytes (no file is touched: cut names would fall
 * together and the shift would remove the wrong file).
 * - Shifts are serialised with each other and with the log's rotation: in
 *   the process by a mutex, across processes by an exclusive flock on
 *   "<name>.lock", made beside the name with mode 0600 (so that only the
 *   service's own user can hold it; without a writable directory only the
 *   process is serialised). The wait for either is 50 ms at most; a shift
 *   that cannot have them moves nothing and gives QLX_FAILURE.
 * - A step that throws away a file that it did not mean to (one that
 *   appeared at a name the step above had emptied) makes the result
 *   QLX_FAILURE.
 * - The backup names are built, all of them, before any file moves, as
 *   strings that report a lack of memory (string handles cannot: sm_create
 *   aborts once its reserve is used up): without memory the result is
 *   QLX_NO_MEMORY
 *   and no file has moved. */
QLX_API int32_t PushLog2(sm_string name, uint32_t count) QLX_NOTHROW;
/* Closes the log file, destroys the log mutex and sets mutex to 0; hands
 * back SMMutexDestroy's result (QLX_SM_BAD_HANDLE when no mutex
 * existed). DebugPath and the level array stay. mutex is set to 0 while the
 * log mutex is still held, before its release: a print that was waiting
 * for it and gets it after the release (a late print, from a thread that
 * should have ended its log calls) finds it is no longer the log's mutex
 * and drops its line, instead of writing on while a DebugInit's new mutex
 * lets DebugToggle close the file under it. QLX_FAILURE, and nothing done, when
 * the log's objects are a program's (qlx_sm_queue.h). */
QLX_API int32_t DebugExit(void) QLX_NOTHROW;

QLX_EXTERN_C_END

#endif /* QLX_LOG_H */
