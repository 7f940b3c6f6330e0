// Memory of the plain platform: the C heap, nothing kept back.
#include <cstdlib>

#include "varnex.h"

extern "C" {

void *SMAllocMem(uint32_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);  // size 0 still gives a unique block
}

void SMFreeMem(void *block) noexcept {
    std::free(block);
}

}  // extern "C"
