/* A shared library of its own for the log benchmark: an exported function
 * with DebugPrint2's signature that does nothing, so that a call to it costs
 * what the caller's side of a DebugPrint2 call costs (argument registers,
 * %al, the PLT) with no check behind it. */
#include <stdint.h>

__attribute__((visibility("default"))) void BenchEmptyPrint2(uint32_t module_type, uint32_t level,
                                                             const char *format, ...) {
    (void)module_type;
    (void)level;
    (void)format;
}
