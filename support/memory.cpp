// Memory blocks of the support library: the C heap. glibc's per-thread
// caches keep this scalable across threads without a pool of our own.
//
// Nothing inside the support library allocates through SMAllocMem itself,
// so a test that interposes it reaches only the callers above.
#include <cstdlib>

#include "varnex.h"

extern "C" {

VARNEX_API void *SMAllocMem(uint32_t size) {
    // malloc(0) may give null; a request for 0 bytes still gets its own block.
    return std::malloc(size != 0 ? size : 1);
}

VARNEX_API void SMFreeMem(void *block) {
    std::free(block);
}

}  // extern "C"
