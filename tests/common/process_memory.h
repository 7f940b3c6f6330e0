// The resident memory of the test process, for the tests that bound how much
// memory a pattern of use may keep.
#ifndef QLX_TESTS_COMMON_PROCESS_MEMORY_H
#define QLX_TESTS_COMMON_PROCESS_MEMORY_H

#include <unistd.h>

#include <cstddef>
#include <cstdio>

// Under a sanitizer resident memory says nothing about the library: ASan
// keeps freed blocks in quarantine (and the support library's small-block
// pool is left out there), TSan adds shadow memory for every page touched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QLX_TEST_RSS_MEANINGLESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QLX_TEST_RSS_MEANINGLESS 1
#endif
#endif

namespace qlx::test {

#ifdef QLX_TEST_RSS_MEANINGLESS
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif

constexpr size_t kMiB = size_t{1} << 20;

// Resident bytes of this process now (the second field of
// /proc/self/statm), 0 when it cannot be read.
inline size_t ResidentBytes() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    if (read != 2) return 0;
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace qlx::test

#endif
