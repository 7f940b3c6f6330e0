// A passphrase never reaches the log: random catalogues (ids whose digits
// recur inside other ids and names, both entry forms, any separator that is
// neither white space nor a digit) hold one entry whose name holds the word
// in some letter case, and a set gives that property a text value, narrow
// or wide, single or array, among properties of the other entries. The dump
// must show the property masked and never its value.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "qlx_sm_queue.h"
#include "varnex.h"

namespace {

// The value of the secret property. Its '#' occurs in no name, separator
// or other value, so it can only reach the log through the secret itself.
const char kSecret[] = "#hunter2#";
const wchar_t kWideSecret[] = L"#hunter2#";
const char kOther[] = "plain";
const char kLog[] = QLX_FUZZ_TMP "/passphrase_mask.log";

// Small ids, so that the digits of one show up inside others and in names.
uint32_t Id(qlx::fuzz::Input &in) {
    static const uint32_t kPool[] = {1, 5, 7, 10, 12, 15, 51, 70, 100, 101, 105, 110, 510, 1010, 1105, 65535};
    uint8_t b = in.Byte();
    return b < 128 ? kPool[b % (sizeof kPool / sizeof kPool[0])] : in.U32() & 0xFFFF;
}

// A name without white space and without '#': letters, digits and
// punctuation, so that ids can be found inside names.
std::string Name(qlx::fuzz::Input &in) {
    static const char kChars[] = "aeLvRdPhs0123456789=-:._";
    std::string out;
    size_t n = in.Byte() % 8;
    for (size_t i = 0; i < n; ++i) out.push_back(kChars[in.Byte() % (sizeof kChars - 1)]);
    return out;
}

// The word in a letter case chosen by the input.
std::string SecretWord(qlx::fuzz::Input &in) {
    std::string word = "Passphrase";
    uint8_t flips = in.Byte();
    for (size_t i = 0; i < word.size() && i < 8; ++i)
        if (flips & (1u << i)) word[i] = static_cast<char>(word[i] ^ 0x20);
    return word;
}

// One entry as the loader writes it: "id<sep>name\n" or "id\nname\n" (a
// lone "id\n" when the name is empty, as the loader keeps no empty line).
std::string Entry(qlx::fuzz::Input &in, uint32_t id, const std::string &name) {
    static const char kSeparators[] = "=:-_.,;|/aZ";
    std::string out = std::to_string(id);
    uint8_t form = in.Byte();
    if (form & 1) {
        out.push_back(kSeparators[(form >> 1) % (sizeof kSeparators - 1)]);
    } else if (!name.empty()) {
        out.push_back('\n');
    }
    return out + name + "\n";
}

std::string LogText() {
    std::ifstream file(kLog, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        DebugPath = kLog;
        mutex = SMMutexCreate(0);
        uint8_t levels[QLX_MODULE_COUNT];
        for (auto &l : levels) l = 255;
        SetDebugMask(levels);
        return true;
    }();
    (void)ready;
    qlx::fuzz::Input in(data, size);

    // The catalogue: other entries around the one passphrase entry.
    const uint32_t secret_id = Id(in);
    const size_t entries = in.Byte() % 12;
    const size_t secret_at = entries == 0 ? 0 : in.Byte() % (entries + 1);
    std::vector<uint32_t> ids;
    std::string catalogue;
    for (size_t i = 0; i <= entries; ++i) {
        // The input is read in a fixed order, one statement at a time.
        if (i == secret_at) {
            std::string name = Name(in);
            name += SecretWord(in);
            name += Name(in);
            catalogue += Entry(in, secret_id, name);
            continue;
        }
        uint32_t id = Id(in);
        ids.push_back(id);
        std::string name = Name(in);
        catalogue += Entry(in, id, name);
    }
    propsCfg = catalogue;

    // The secret as text of some form, and plain texts for the others.
    const char *narrow[] = {kSecret, kSecret, kSecret};
    const wchar_t *wide[] = {kWideSecret, kWideSecret};
    uint32_t set = SMSDOConfigAlloc();
    if (set == 0) return 0;
    switch (in.Byte() % 4) {
        case 0:
            SMSDOConfigAddData(set, static_cast<uint16_t>(secret_id), 10, kSecret, sizeof kSecret, 1);
            break;
        case 1:
            SMSDOConfigAddData(set, static_cast<uint16_t>(secret_id), 0x1a, narrow,
                               static_cast<uint32_t>(sizeof(void *) * (1 + in.Byte() % 3)), 1);
            break;
        case 2:
            SMSDOConfigAddData(set, static_cast<uint16_t>(secret_id), 11, kWideSecret, sizeof kWideSecret, 1);
            break;
        default:
            SMSDOConfigAddData(set, static_cast<uint16_t>(secret_id), 0x1b, wide,
                               static_cast<uint32_t>(sizeof(void *) * (1 + in.Byte() % 2)), 1);
            break;
    }
    for (uint32_t id : ids) {
        if (static_cast<uint16_t>(id) == static_cast<uint16_t>(secret_id)) continue;  // one value per id
        SMSDOConfigAddData(set, static_cast<uint16_t>(id), 10, kOther, sizeof kOther, 1);
    }

    if (GetDebugState() == 1) DebugToggle();
    DebugToggle();  // a fresh, empty log
    std::string prefix = "> ";
    PrintPropertySet2(0, 3, set, &prefix);
    DebugToggle();
    SMSDOConfigFree(set);

    const std::string log = LogText();
    if (log.find("hunter2") != std::string::npos) {
        std::fprintf(stderr, "passphrase in clear; catalogue:\n%s\nlog:\n%s\n", catalogue.c_str(),
                     log.c_str());
        std::abort();
    }
    if (log.find("**********") == std::string::npos) {
        std::fprintf(stderr, "the secret property was not shown masked; log:\n%s\n", log.c_str());
        std::abort();
    }
    return 0;
}
