// The demo: a small service module using the library end to end.
#include <cstdio>

#include "qlx_sm_queue.h"

int main() {
    sm_string s = sm_create();
    sm_sprintf(s, "host probes: IsCosEsx=%d IsSuse=%d IsiEsx=%d", IsCosEsx(), IsSuse(), IsiEsx());
    std::printf("%s\n", sm_strstr(s, ""));
    sm_destroy(s);
    return 0;
}
