#include "soak/line_code.h"

namespace qlx::soak {
namespace {

// The longest fatal message that, behind "FATAL ERROR in FENEBUR: " and
// with its newline, fits a 4096-byte stream buffer.
constexpr uint32_t kShortFatal = 4000;

uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";

size_t Base32Digits(uint64_t value) {
    size_t n = 1;
    while (value >>= 5) ++n;
    return n;
}

void AppendBase32(std::string &out, uint64_t value) {
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = kDigits[value & 31];
        value >>= 5;
    } while (value != 0);
    while (n > 0) out.push_back(buffer[--n]);
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'v') return c - 'a' + 10;
    return -1;
}

// Lengths from 1 byte to 64 KiB, most of them short as a service's are.
uint32_t LengthOf(uint64_t h) {
    const uint32_t pick = static_cast<uint32_t>(h % 1000);
    const uint64_t r = Mix(h);
    if (pick < 20) return 1 + static_cast<uint32_t>(r % 8);
    if (pick < 720) return 12 + static_cast<uint32_t>(r % 109);
    if (pick < 950) return 121 + static_cast<uint32_t>(r % 1928);
    if (pick < 995) return 2049 + static_cast<uint32_t>(r % 14336);
    return 16385 + static_cast<uint32_t>(r % 49152);
}

}  // namespace

Item DescribeItem(const RunConfig &config, uint32_t record, uint64_t number) {
    const uint64_t h = Mix(config.seed ^ Mix((static_cast<uint64_t>(record) << 40) ^ number));
    Item item{};
    item.hash = h;
    const uint32_t kind = static_cast<uint32_t>(h % 1000);
    if (kind < 190) {
        item.kind = ItemKind::kPrint;
    } else if (kind < 960) {
        item.kind = ItemKind::kPrint2;
    } else if (kind < 990) {
        item.kind = ItemKind::kFatal;
    } else {
        item.kind = ItemKind::kDump;
    }
    const uint64_t h2 = Mix(h);
    const uint32_t module = static_cast<uint32_t>(h2 % 100);
    // A few lines of module types the log does not know: level 0 only.
    item.module = module < 97 ? module % 13 : (module == 99 ? 0xFFFFFFFFu : 13 + module % 3);
    static constexpr uint32_t kLevels[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5};
    item.level = kLevels[(h2 >> 8) % (sizeof kLevels / sizeof kLevels[0])];
    item.length = LengthOf(h2 >> 16);
    // A fatal line longer than a stream's buffer (4096 bytes) once reached
    // the file in several write(2)s, between which other processes' lines
    // landed (found by this soak). Such lines come with --long-fatal-lines
    // (on by default).
    if (item.kind == ItemKind::kFatal && config.long_fatal_lines == 0 && item.length > kShortFatal)
        item.length = 12 + item.length % (kShortFatal - 12);
    item.newline_in_format = ((h2 >> 40) & 3) == 0;
    item.plain_dump = ((h2 >> 42) & 3) == 0;
    return item;
}

std::string ItemMessage(const Item &item, uint32_t record, uint64_t number) {
    std::string out;
    out.reserve(item.length);
    std::string mark = "~";
    AppendBase32(mark, record);
    mark.push_back('.');
    AppendBase32(mark, number);
    mark.push_back('.');
    uint64_t state = item.hash;
    const bool marked = item.length > mark.size();
    if (marked) out = mark;
    while (out.size() < item.length) {
        state = Mix(state);
        for (int i = 0; i < 8 && out.size() < item.length; ++i) {
            const unsigned v = static_cast<unsigned>((state >> (i * 8)) & 0xFF) % 26;
            out.push_back(static_cast<char>((marked ? 'a' : 'A') + v));
        }
    }
    return out;
}

bool CarriesMark(const Item &item, uint32_t record, uint64_t number) {
    if (item.kind == ItemKind::kDump) return !item.plain_dump;
    return item.length > 3 + Base32Digits(record) + Base32Digits(number);
}

std::string DumpPrefix(uint32_t record, uint64_t number) {
    std::string out = "~";
    AppendBase32(out, record);
    out.push_back('.');
    AppendBase32(out, number);
    out.push_back(':');
    return out;
}

bool Passes(const Item &item, const uint8_t *levels) {
    if (item.kind == ItemKind::kPrint || item.kind == ItemKind::kFatal) return true;
    if (item.module >= 13) return item.level == 0;
    return item.level <= levels[item.module];
}

bool ReadMark(const char *text, size_t size, uint32_t *record, uint64_t *item, char *separator,
              size_t *used) {
    size_t i = 0;
    uint64_t r = 0;
    uint64_t n = 0;
    int digits = 0;
    for (; i < size && DigitValue(text[i]) >= 0 && digits < 5; ++i, ++digits)
        r = r * 32 + DigitValue(text[i]);
    if (digits == 0 || i >= size || text[i] != '.') return false;
    ++i;
    digits = 0;
    for (; i < size && DigitValue(text[i]) >= 0 && digits < 12; ++i, ++digits)
        n = n * 32 + DigitValue(text[i]);
    if (digits == 0 || i >= size || (text[i] != '.' && text[i] != ':')) return false;
    if (r > 0xFFFFFFFFull) return false;
    *record = static_cast<uint32_t>(r);
    *item = n;
    *separator = text[i];
    *used = i + 1;
    return true;
}

const char *TagOf(uint32_t module) {
    static constexpr const char *kTags[] = {
        "QUEUE",  "MOR",     "TEK", "BRANOX", "KELTUR", "PASMIN", "ZORT",
        "FENBUR", "FENEBUR", "QIM", "NAV",    "TOLMEX", "VARPEN",
    };
    return module < 13 ? kTags[module] : "UNKNOWN";
}

}  // namespace qlx::soak
