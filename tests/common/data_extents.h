// The data of a file without its holes: a log grown sparsely past the
// rotation threshold holds 100 MiB of them, which a reader should not read.
#ifndef QLX_TESTS_COMMON_DATA_EXTENTS_H
#define QLX_TESTS_COMMON_DATA_EXTENTS_H

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qlx::test {

// Calls append(from, to) for each run of data of the open file, in order,
// up to `end`; where the file system tells no extents, once for all of it.
template <typename Append>
void ForEachDataExtent(int fd, off_t end, Append &&append) {
    off_t at = 0;
    while (at < end) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            append(at, end);            // no extent information: read it all
            break;
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = end;
        append(data, hole);
        at = hole;
    }
}

}  // namespace qlx::test

#endif
