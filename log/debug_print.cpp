// The print entry points. The filtered checks come first and touch only
// relaxed loads, so a line that is not written costs no lock and no system
// call; everything else happens in WriteLine.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "log/log_state.h"
#include "log/log_writer.h"
#include "qlx_log.h"
#include "util/paths.h"
#include "varnex.h"

using qlx::log::Backups;

namespace {

void WriteFatal(FILE *file, const char *tag, const char *format, va_list args) {
    flockfile(file);
    std::fprintf(file, "FATAL ERROR in %s: ", tag);
    std::vfprintf(file, format, args);
    putc_unlocked('\n', file);
    qlx::log::FlushLine(file);
    funlockfile(file);
}

// The default log file: the default log directory followed by
// "/pelmora.log", built without allocating.
struct DefaultLogPath {
    char text[sizeof qlx::paths::kDefaultLogDir + sizeof qlx::paths::kLogFileName - 1];
    DefaultLogPath() {
        std::memcpy(text, qlx::paths::kDefaultLogDir, sizeof qlx::paths::kDefaultLogDir - 1);
        std::memcpy(text + sizeof qlx::paths::kDefaultLogDir - 1, qlx::paths::kLogFileName,
                    sizeof qlx::paths::kLogFileName);
    }
};

}  // namespace

// DebugPrint2's unlocked checks run on every call, also for the many lines
// that are filtered out, so they must cost next to nothing. A variadic C++
// function saves its argument registers before its first statement; on
// x86-64 an entry stub makes the checks instead, touching only the scratch
// registers r10 and r11, and jumps to the variadic writer with every argument
// register (and %al, the vector-argument count) as the caller left them:
// qlx_log_print2_checked, which lives with the writer (log_writer.cpp).
// Other targets use the same checks in C++.

// QLX_PORTABLE_LOG_ENTRY selects the C++ entry on x86-64 too (to test it).
#if defined(__x86_64__) && defined(__ELF__) && !defined(QLX_PORTABLE_LOG_ENTRY)

// The stub reads the level bytes at offset 0 of DebugMask and knows the
// number of modules.
static_assert(offsetof(DebugMask, level) == 0 && QLX_MODULE_COUNT == 13, "update the DebugPrint2 stub");

#if defined(__CET__)
#define QLX_ENDBR "endbr64\n"
#else
#define QLX_ENDBR ""
#endif

// DebugPrint2(module_type: %edi, level: %esi, format: %rdx, ...):
// return unless mask is set, level is at most the module's entry (0 for a
// module type above 12) and DebugFile is set; then tail-jump.
// The filtered line of a known module, the case a caller pays for most
// often, reads one pointer through the GOT and one level byte, and falls
// straight through to the ret: no branch on that path is taken, so the
// stub costs about what an empty exported function does. DebugFile is
// tested only for a line that passes its level. Reading the levels while
// the log is off is safe: the array, once made, is never freed (DebugInit
// and SetDebugMask write into it whether the log is on or off).
asm(".text\n"
    ".globl DebugPrint2\n"
    ".type DebugPrint2, @function\n"
    ".p2align 4\n"
    "DebugPrint2:\n"
    ".cfi_startproc\n" QLX_ENDBR
    "    movq mask@GOTPCREL(%rip), %r10\n"
    "    movq (%r10), %r10\n"
    "    testq %r10, %r10\n"
    "    je 1f\n"
    "    cmpl $12, %edi\n"
    "    ja 3f\n"
    "    movl %edi, %r11d\n"
    "    movzbl (%r10,%r11), %r11d\n"
    "    cmpl %r11d, %esi\n"
    "    jbe 2f\n"
    "1:  ret\n"
    "3:  testl %esi, %esi\n"
    "    jne 1b\n"
    "2:  movq DebugFile@GOTPCREL(%rip), %r10\n"
    "    cmpq $0, (%r10)\n"
    "    je 1b\n"
    "    jmp qlx_log_print2_checked\n"
    ".cfi_endproc\n"
    ".size DebugPrint2, .-DebugPrint2\n");

#undef QLX_ENDBR

#else

// The highest level written for a module type; a type beyond the level
// array admits only level 0.
static inline uint32_t AllowedLevel(const DebugMask *levels, uint32_t module_type) {
    return module_type < QLX_MODULE_COUNT ? qlx::log::LoadLevel(levels, module_type) : 0;
}

extern "C" void DebugPrint2(uint32_t module_type, uint32_t level, const char *format, ...) noexcept {
    // The same order as the stub: the levels first (the array is never
    // freed), then the file.
    const DebugMask *levels = qlx::log::LoadMask();
    if (levels == nullptr || level > AllowedLevel(levels, module_type)) return;
    if (qlx::log::LoadFile() == nullptr) return;
    va_list args;
    va_start(args, format);
    qlx::log::WriteLine(Backups::kHostRule, qlx::log::ModuleTag(module_type), format, args);
    va_end(args);
}

#endif

extern "C" {

void DebugPrint(const char *format, ...) noexcept {
    if (qlx::log::LoadFile() == nullptr) return;
    va_list args;
    va_start(args, format);
    qlx::log::WriteLine(Backups::kAlways8, nullptr, format, args);
    va_end(args);
}

void FatalErrorPrint(uint32_t module_type, const char *format, ...) noexcept {
    qlx::log::LogLock lock;  // the line is written also when it cannot be taken
    const char *tag = qlx::log::ModuleTag(module_type);
    va_list args;
    va_start(args, format);
    if (FILE *file = qlx::log::LoadFile()) {
        WriteFatal(file, tag, format, args);
    } else {
        DefaultLogPath path;
        if (FILE *fallback = qlx::log::OpenFatalFile(path.text)) {
            WriteFatal(fallback, tag, format, args);
            std::fclose(fallback);
        }
    }
    va_end(args);
}

}  // extern "C"
