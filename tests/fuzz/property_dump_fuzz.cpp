// The property-set dump over random property sets: random types, array
// flags, sizes, contents and nesting. Text arrays get real addresses of
// texts owned here (the dump follows them); every other value is raw input.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "qlx_sm_queue.h"
#include "varnex.h"

namespace {

// Builds a random, possibly nested property set from the fuzzer's input, dumps it once through
// PrintPropertySet2 and frees it. Text arrays hold raw addresses into the strings kept here, so
// this object has to outlive the dump. Apart from the prefix check, a run fails only by crashing.
struct Texts {
    std::vector<std::string> narrow;
    std::vector<std::wstring> wide;
};

uint32_t BuildSet(qlx::fuzz::Input &in, Texts &texts, int depth) {
    uint32_t set = SMSDOConfigAlloc();
    if (!set) return 0;
    int count = in.Byte() % 8;
    for (int i = 0; i < count && !in.empty(); ++i) {
        // U32 takes four bytes and the cast keeps the last two: 00 01 00 02 gives id 2.
        uint16_t id = static_cast<uint16_t>(in.U32());
        // The low four bits are the type code and 0x10 the array flag, so 0x1A is an array of
        // narrow texts.
        uint8_t type = in.Byte() & 0x1F;
        std::string value;
        uint8_t code = type & 0x0F;
        if (code == 13) {
            // Sets nest down to depth 3, where a code 13 property gets an empty value.
            int n = depth < 3 ? in.Byte() % 3 : 0;
            for (int k = 0; k < n; ++k) {
                uint32_t child = BuildSet(in, texts, depth + 1);
                value.append(reinterpret_cast<const char *>(&child), sizeof child);
            }
        } else if ((code == 10 || code == 11) && (type & 0x10)) {
            int n = in.Byte() % 4;
            for (int k = 0; k < n; ++k) {
                const void *p;
                if (code == 10) {
                    texts.narrow.push_back(in.Text(16));
                    p = texts.narrow.back().c_str();
                } else {
                    std::string t = in.Text(16);
                    texts.wide.emplace_back(t.begin(), t.end());
                    p = texts.wide.back().c_str();
                }
                value.append(reinterpret_cast<const char *>(&p), sizeof p);
            }
        } else {
            // The length, 0 to 64, is drawn independently of the type, so a number may come with
            // too few or too many bytes.
            value = in.Bytes(64);
        }
        SMSDOConfigAddData(set, id, type, value.data(), static_cast<uint32_t>(value.size()), 1);
    }
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        DebugPath = "/dev/null";
        mutex = SMMutexCreate(0);
        uint8_t levels[QLX_MODULE_COUNT];
        for (auto &l : levels) l = 255;
        SetDebugMask(levels);
        propsCfg = "1\nPassphrase\n2\nname\n300=other\n";
        DebugToggle();
        return true;
    }();
    (void)ready;
    qlx::fuzz::Input in(data, size);
    Texts texts;
    // Short texts can live inside the string object, so a reallocation would leave addresses
    // already stored in the set dangling.
    texts.narrow.reserve(4096);
    texts.wide.reserve(4096);
    uint32_t set = BuildSet(in, texts, 0);
    std::string prefix = "> ";
    PrintPropertySet2(in.Byte() % 14, 3, set, &prefix);
    if (prefix != "> ") std::abort();  // the prefix is restored
    SMSDOConfigFree(set);
    return 0;
}
