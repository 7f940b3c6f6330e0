// The log's line formatter against vsnprintf: formats built from conversions,
// flags, widths, precisions, lengths and literal bytes, with argument values
// from the input, give the same result and the same bytes at several buffer
// sizes. Each conversion's arguments are passed with the exact types the
// conversion reads (a dispatcher builds the call slot by slot), so both
// formatters see a well-defined argument list.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "log/line_format.h"

namespace {

// The types a conversion reads. size_t, ptrdiff_t and intmax_t are longs
// here; the dispatcher passes them as such.
static_assert(std::is_same_v<size_t, unsigned long> && std::is_same_v<ptrdiff_t, long> &&
              std::is_same_v<intmax_t, long> && std::is_same_v<wint_t, unsigned>);
enum class Kind {
    kInt,
    kUnsigned,
    kLong,
    kUnsignedLong,
    kLongLong,
    kUnsignedLongLong,
    kPointer,
    kDouble,
    kCount,  // where %n stores its count: one of `counts`
};

struct Slot {
    Kind kind;
    unsigned long long bits;
    const void *pointer;
    double real;
};

// Arguments of one call: enough for two conversions that take a width, a
// precision and a value, or four plain ones.
constexpr size_t kMaxSlots = 4;

struct Case {
    std::string format;
    std::vector<Slot> slots;
    std::vector<size_t> sizes;
};

const Case *current = nullptr;
int counts[kMaxSlots];

struct Outcome {
    int result;
    std::string bytes;
    std::vector<int> counts;
};

constexpr size_t kGuard = 4;

Outcome Run(bool ours, size_t size, va_list args) {
    std::string buf(size + kGuard, '\x5A');
    char *at = size == 0 ? nullptr : &buf[0];
    const char *format = current->format.c_str();
    std::fill(std::begin(counts), std::end(counts), -1);
    int result = ours ? qlx::log::FormatLine(at, size, format, args) : std::vsnprintf(at, size, format, args);
    return {result, buf, std::vector<int>(std::begin(counts), std::end(counts))};
}

void Fail(const char *what, size_t size, const Outcome &ours, const Outcome &theirs) {
    std::fprintf(stderr, "%s differs at size %zu for format \"%s\": ours %d \"%s\", vsnprintf %d \"%s\"\n",
                 what, size, current->format.c_str(), ours.result, ours.bytes.c_str(), theirs.result,
                 theirs.bytes.c_str());
    std::abort();
}

void Compare(int dummy, ...) {
    va_list args;
    va_start(args, dummy);
    std::vector<size_t> sizes = current->sizes;
    {
        va_list copy;
        va_copy(copy, args);
        int full = std::vsnprintf(nullptr, 0, current->format.c_str(), copy);
        va_end(copy);
        if (full >= 0) {
            for (size_t &size : sizes) size %= static_cast<size_t>(full) + 2;
            sizes.push_back(static_cast<size_t>(full));
            sizes.push_back(static_cast<size_t>(full) + 1);
        }
    }
    for (size_t size : sizes) {
        va_list a;
        va_list b;
        va_copy(a, args);
        va_copy(b, args);
        Outcome theirs = Run(false, size, a);
        Outcome ours = Run(true, size, b);
        va_end(a);
        va_end(b);
        if (ours.result != theirs.result) Fail("result", size, ours, theirs);
        if (theirs.result >= 0 && ours.bytes != theirs.bytes) Fail("output", size, ours, theirs);
        if (theirs.result >= 0 && ours.counts != theirs.counts) Fail("count of %n", size, ours, theirs);
    }
    va_end(args);
}

// Adds the next slot's argument with its own type, up to kMaxSlots, then
// makes the call.
template <typename... A>
void Dispatch(A... args) {
    constexpr size_t k = sizeof...(A);
    if constexpr (k < kMaxSlots) {
        if (k < current->slots.size()) {
            const Slot &s = current->slots[k];
            switch (s.kind) {
                case Kind::kInt:
                    return Dispatch(args..., static_cast<int>(s.bits));
                case Kind::kUnsigned:
                    return Dispatch(args..., static_cast<unsigned>(s.bits));
                case Kind::kLong:
                    return Dispatch(args..., static_cast<long>(s.bits));
                case Kind::kUnsignedLong:
                    return Dispatch(args..., static_cast<unsigned long>(s.bits));
                case Kind::kLongLong:
                    return Dispatch(args..., static_cast<long long>(s.bits));
                case Kind::kUnsignedLongLong:
                    return Dispatch(args..., static_cast<unsigned long long>(s.bits));
                case Kind::kPointer:
                    return Dispatch(args..., s.pointer);
                case Kind::kCount:
                    return Dispatch(args..., &counts[k]);
                case Kind::kDouble:
                    return Dispatch(args..., s.real);
            }
        }
    }
    Compare(0, args...);
}

// Builds the case from the input. Conversions whose argument would not fit
// in the slots left are dropped, so that every conversion has its argument.
class Builder {
public:
    explicit Builder(qlx::fuzz::Input &in) : in_(in) {}

    Case Build() {
        uint8_t mode = in_.Byte();
        // Positional conversions from the first on, or after a few plain
        // ones (a mix C leaves undefined, which glibc numbers in order).
        if ((mode & 7) == 0) positional_from_ = 0;
        if ((mode & 7) == 1) positional_from_ = 1 + (mode >> 3) % 3;
        for (int i = 0; i < 4; ++i) c_.sizes.push_back(in_.Byte());
        texts_.reserve(kMaxSlots);
        while (!in_.empty() && c_.format.size() < 200) {
            uint8_t piece = in_.Byte();
            if (piece % 4 == 0) {
                Literal();
            } else if (piece == 0xff && in_.empty()) {
                c_.format += '%';  // a format that ends in '%'
            } else {
                Conversion();
            }
        }
        return std::move(c_);
    }

private:
    void Literal() {
        std::string text = in_.Text(16);
        for (char &ch : text)
            if (ch == '%') ch = 'P';
        c_.format += text;
    }

    // A width or precision: mostly small, sometimes near the largest that
    // the formatter takes itself (4096).
    int Field() {
        uint8_t b = in_.Byte();
        if (b < 0xf0) return b % 24;
        return 4090 + b % 12;
    }

    bool Room(size_t n) const { return c_.slots.size() + n <= kMaxSlots; }

    void Add(Kind kind, unsigned long long bits, const void *pointer = nullptr, double real = 0) {
        c_.slots.push_back(Slot{kind, bits, pointer, real});
    }

    unsigned long long Value() {
        unsigned long long v = in_.U32();
        v = (v << 32) | in_.U32();
        // Edges more often than the uniform draw would give them.
        switch (in_.Byte() % 8) {
            case 0:
                return v & 0xff;
            case 1:
                return ~0ULL - (v & 3);
            case 2:
                return (1ULL << 63) + (v & 3) - 2;
            case 3:
                return 0x80000000ULL + (v & 3) - 2;
            default:
                return v;
        }
    }

    void Conversion() {
        static constexpr char kConversions[] = "diuxXspc%diuxXspcdsdoeEfgGaAyn";
        uint8_t flags = in_.Byte();
        uint8_t shape = in_.Byte();
        char conversion = kConversions[in_.Byte() % (sizeof kConversions - 1)];
        bool positional = positional_from_ >= 0 && conversions_++ >= positional_from_;
        static constexpr const char *kLengths[] = {"", "", "", "l", "ll", "z", "h", "hh", "j", "t", "L"};
        const char *length = kLengths[in_.Byte() % (sizeof kLengths / sizeof kLengths[0])];
        bool takes_no_argument = conversion == '%' || conversion == 'y';
        bool integer = std::strchr("diuxXo", conversion) != nullptr;
        bool real = std::strchr("eEfgGaA", conversion) != nullptr;
        // Lengths only where they are defined (and no %ls, %Lf: the dispatcher
        // has no wide text or long double); %lc reads a wint_t.
        if (!integer && !(conversion == 'c' && std::strcmp(length, "l") == 0)) length = "";
        if (integer && std::strcmp(length, "L") == 0) length = "";
        bool star_width = !positional && !takes_no_argument && (shape & 3) == 3;
        bool star_precision = !positional && !takes_no_argument && (shape & 12) == 12;

        std::string conv = "%";
        if (positional && !takes_no_argument) conv += std::to_string(c_.slots.size() + 1) + "$";
        if (flags & 1) conv += '-';
        if (flags & 2) conv += '0';
        if (flags & 4) conv += '+';
        if (flags & 8) conv += ' ';
        if (flags & 16) conv += '#';
        if ((flags & 0xe0) == 0xe0) conv += '\'';
        size_t needed = 1 + star_width + star_precision;
        if (takes_no_argument) needed = 0;
        if (!Room(needed)) return;
        if (star_width) {
            conv += '*';
            int w = Field();
            Add(Kind::kInt, static_cast<unsigned long long>(in_.Byte() & 1 ? -w : w));
        } else if ((shape & 3) != 0) {
            conv += std::to_string(Field());
        }
        if (star_precision) {
            conv += ".*";
            int p = Field();
            Add(Kind::kInt, static_cast<unsigned long long>(in_.Byte() & 1 ? -p : p));
        } else if ((shape & 12) == 4) {
            conv += '.';
        } else if ((shape & 12) == 8) {
            conv += '.' + std::to_string(Field());
        }
        conv += length;
        conv += conversion;
        c_.format += conv;
        if (takes_no_argument) return;

        bool wide = std::strcmp(length, "l") == 0 || std::strcmp(length, "z") == 0 ||
                    std::strcmp(length, "j") == 0 || std::strcmp(length, "t") == 0;
        bool signed_conversion = conversion == 'd' || conversion == 'i';
        if (integer) {
            Kind kind = signed_conversion ? Kind::kInt : Kind::kUnsigned;
            if (wide) kind = signed_conversion ? Kind::kLong : Kind::kUnsignedLong;
            if (std::strcmp(length, "ll") == 0)
                kind = signed_conversion ? Kind::kLongLong : Kind::kUnsignedLongLong;
            Add(kind, Value());
        } else if (real) {
            unsigned long long bits = Value();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            Add(Kind::kDouble, 0, nullptr, d);
        } else if (conversion == 'c') {
            Add(*length != '\0' ? Kind::kUnsigned : Kind::kInt, Value());
        } else if (conversion == 'p') {
            unsigned long long v = Value();
            Add(Kind::kPointer, 0, reinterpret_cast<const void *>(static_cast<uintptr_t>(v)));
        } else if (conversion == 'n') {
            Add(Kind::kCount, 0);
        } else {  // 's'
            if (in_.Byte() % 8 == 0) {
                Add(Kind::kPointer, 0, nullptr);
            } else {
                texts_.push_back(in_.Text(24));
                Add(Kind::kPointer, 0, texts_.back().c_str());
            }
        }
    }

    qlx::fuzz::Input &in_;
    Case c_;
    std::vector<std::string> texts_;  // reserved: the slots point into it
    int positional_from_ = -1;        // the first positional conversion, if any
    int conversions_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qlx::fuzz::Input in(data, size);
    Builder builder(in);  // holds the texts the case points to
    Case c = builder.Build();
    current = &c;
    Dispatch();
    current = nullptr;
    return 0;
}
