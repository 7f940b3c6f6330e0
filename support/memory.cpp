// Placeholder, being replaced.
#include <cstdlib>

#include "varnex.h"

extern "C" {
void *SMAllocMem(uint32_t size) { return std::malloc(size ? size : 1); }
void SMFreeMem(void *block) { std::free(block); }
}
