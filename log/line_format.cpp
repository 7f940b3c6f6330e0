#include "log/line_format.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

// How the output stays vsnprintf's: the conversions formatted here follow the
// C rules that glibc implements, and the first one that is not goes, with
// the rest of the format, to vsnprintf, whose output is appended where this
// one stopped. That is exact because glibc formats a format's conversions one
// after the other, each from its own arguments; the two exceptions are %n,
// which counts from the start of the whole output, and positional arguments,
// which index the whole argument list. A rest that holds either is formatted
// whole by vsnprintf instead, from a copy of the arguments taken on entry.
// A conversion is formatted here only once the whole of it has been read and
// found to be one of ours, so the arguments are still untouched when it is
// not; a width or precision given by * is the one case where the argument
// must be read first, and there a copy taken before it serves vsnprintf.

namespace qlx::log {
namespace {

// Fields wider than this are left to vsnprintf, which has its own answers
// for huge fields (allocation, overflow).
constexpr int kMaxField = 4096;

// Copies and fills of the few bytes a field or a short literal has, without
// a call into the C library: two overlapping fixed-size moves cover any
// length up to twice their size. Longer ones take memcpy and memset.
inline void CopyShort(char *to, const char *from, size_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        *to = *from;
    }
}

// The literal text between conversions: mostly shorter than 64 bytes,
// which two overlapping moves of 16 or 32 bytes cover without a call into
// the C library's memcpy (its stub, its entry and its code lines all run
// from cold caches after the previous line's write(2)).
inline void CopyText(char *to, const char *from, size_t n) {
    if (n >= 32) {
        std::memcpy(to, from, 32);
        std::memcpy(to + n - 32, from + n - 32, 32);
    } else if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else {
        CopyShort(to, from, n);
    }
}

inline void FillShort(char *to, char c, size_t n) {
    if (n >= 8) {
        std::memset(to, c, 8);
        std::memset(to + n - 8, c, 8);
    } else {
        for (size_t i = 0; i < n; ++i) to[i] = c;
    }
}

// Where the output goes: the bytes that fit before the terminator are stored,
// and every byte is counted.
class Sink {
public:
    Sink(char *buf, size_t size) : buf_(buf), room_(size == 0 ? 0 : size - 1) {}

    void Put(const char *s, size_t n) { Store<CopyShort, 16>(s, n); }
    // The format's literal text.
    void PutLiteral(const char *s, size_t n) { Store<CopyText, 64>(s, n); }
    void Put(char c) {
        if (pos_ < room_) buf_[pos_] = c;
        ++pos_;
    }
    void Fill(char c, size_t n) {
        if (pos_ < room_) {
            size_t k = room_ - pos_ < n ? room_ - pos_ : n;
            if (k <= 16) {
                FillShort(buf_ + pos_, c, k);
            } else {
                std::memset(buf_ + pos_, c, k);
            }
        }
        pos_ += n;
    }
    size_t pos() const { return pos_; }

private:
    // Stores the bytes that fit: up to kInline of them with Copy, more
    // with memcpy.
    template <void (*Copy)(char *, const char *, size_t), size_t kInline>
    void Store(const char *s, size_t n) {
        if (pos_ < room_) {
            const size_t k = room_ - pos_ < n ? room_ - pos_ : n;
            if (k <= kInline) {
                Copy(buf_ + pos_, s, k);
            } else {
                std::memcpy(buf_ + pos_, s, k);
            }
        }
        pos_ += n;
    }

    char *buf_;
    size_t room_;
    size_t pos_ = 0;
};

// The next '%' or the terminator. A conversion often follows another or ends
// the format, which needs no call.
inline const char *NextPercent(const char *p) {
    if (*p == '%' || *p == '\0') return p;
    return strchrnul(p + 1, '%');
}

enum class Length { kNone, kLong, kLongLong, kSize };

struct Conversion {
    bool minus = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool hash = false;
    bool star_width = false;
    bool star_precision = false;
    int width = 0;
    int precision = -1;  // none
    Length length = Length::kNone;
    char conversion = 0;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads decimal digits; a value beyond kMaxField reads as kMaxField + 1.
int ReadNumber(const char *&p) {
    int v = 0;
    while (IsDigit(*p)) {
        if (v <= kMaxField) v = v * 10 + (*p - '0');
        ++p;
    }
    return v > kMaxField ? kMaxField + 1 : v;
}

// Reads the conversion that starts after a '%' and leaves p after it. False
// when it is not one formatted here (p is then meaningless).
bool ParseConversion(const char *&p, Conversion &conv) {
    for (;; ++p) {
        switch (*p) {
            case '-':
                conv.minus = true;
                continue;
            case '0':
                conv.zero = true;
                continue;
            case '+':
                conv.plus = true;
                continue;
            case ' ':
                conv.space = true;
                continue;
            case '#':
                conv.hash = true;
                continue;
            default:
                break;
        }
        break;
    }
    if (*p == '*') {
        conv.star_width = true;
        ++p;
    } else {
        conv.width = ReadNumber(p);  // "%1$d" stops at the '$', which is no conversion of ours
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            conv.star_precision = true;
            ++p;
        } else {
            conv.precision = ReadNumber(p);
        }
    }
    if (conv.width > kMaxField || conv.precision > kMaxField) return false;
    if (*p == 'l') {
        ++p;
        conv.length = Length::kLong;
        if (*p == 'l') {
            ++p;
            conv.length = Length::kLongLong;
        }
    } else if (*p == 'z') {
        ++p;
        conv.length = Length::kSize;
    }
    conv.conversion = *p++;
    bool sized = conv.length != Length::kNone;
    bool flags = conv.zero || conv.plus || conv.space || conv.hash;
    switch (conv.conversion) {
        case 'd':
        case 'i':
            return !conv.hash;
        case 'u':
            return !conv.plus && !conv.space && !conv.hash;
        case 'x':
        case 'X':
            return !conv.plus && !conv.space;
        case 's':
            return !sized && !flags;
        case 'c':
        case 'p':
            return !sized && !flags && conv.precision < 0 && !conv.star_precision;
        case '%':
            return !sized && !flags && !conv.minus && !conv.star_width && !conv.star_precision &&
                   conv.width == 0 && conv.precision < 0;
        default:
            return false;
    }
}

// True when the rest of a format cannot be formatted apart from what went
// before it: it holds a positional argument or a %n. Reads the conversions
// as glibc does; reading one too many as such only costs time.
bool NeedsWholeFormat(const char *p) {
    static constexpr char kInside[] = "0123456789.*$-+ #'IhlLqjzZt";
    while ((p = std::strchr(p, '%')) != nullptr) {
        ++p;
        for (; *p != '\0' && std::strchr(kInside, *p) != nullptr; ++p)
            if (*p == '$') return true;
        if (*p == 'n') return true;
        if (*p == '\0') break;
        ++p;
    }
    return false;
}

int Total(size_t pos) {
    if (pos > static_cast<size_t>(INT_MAX)) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int>(pos);
}

// Hands the rest of the format, from `rest` on, to vsnprintf (see above).
int FinishWithVsnprintf(const Sink &out, char *buf, size_t size, const char *format, const char *rest,
                        va_list rest_args, va_list entry_args) {
    if (NeedsWholeFormat(rest)) return std::vsnprintf(buf, size, format, entry_args);
    size_t pos = out.pos();
    int n;
    if (pos < size) {
        n = std::vsnprintf(buf + pos, size - pos, rest, rest_args);
    } else {
        if (size > 0) buf[size - 1] = '\0';
        n = std::vsnprintf(nullptr, 0, rest, rest_args);
    }
    if (n < 0) return n;
    return Total(pos + static_cast<size_t>(n));
}

// Pads a field of `len` bytes to the conv's width: before it, or after it
// with '-'.
struct Padding {
    Padding(Sink &out, const Conversion &conv, size_t len)
        : out_(out), pad_(static_cast<size_t>(conv.width) > len ? conv.width - len : 0), minus_(conv.minus) {
        if (!minus_) out_.Fill(' ', pad_);
    }
    ~Padding() {
        if (minus_) out_.Fill(' ', pad_);
    }
    Padding(const Padding &) = delete;
    Padding &operator=(const Padding &) = delete;

    Sink &out_;
    size_t pad_;
    bool minus_;
};

void PutText(Sink &out, const Conversion &conv, const char *s) {
    size_t len;
    if (s == nullptr) {
        // glibc's text for a null string, or nothing when the precision
        // leaves no room for all of it.
        s = "(null)";
        len = conv.precision >= 0 && conv.precision < 6 ? 0 : 6;
    } else {
        len = conv.precision >= 0 ? strnlen(s, static_cast<size_t>(conv.precision)) : std::strlen(s);
    }
    Padding pad(out, conv, len);
    out.Put(s, len);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of v to the end of `end` backwards; gives the first.
template <typename T>
char *DecimalOf(char *end, T v) {
    while (v >= 100) {
        unsigned i = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--end = kDigitPairs[i + 1];
        *--end = kDigitPairs[i];
    }
    if (v >= 10) {
        unsigned i = static_cast<unsigned>(v) * 2;
        *--end = kDigitPairs[i + 1];
        *--end = kDigitPairs[i];
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Writes the digits of v backwards, ending at `end`; gives the first. Most
// values fit in 32 bits, whose divisions are the cheaper ones.
char *Decimal(char *end, unsigned long long v) {
    if (v <= UINT32_MAX) return DecimalOf(end, static_cast<uint32_t>(v));
    return DecimalOf(end, v);
}

char *Hex(char *end, unsigned long long v, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--end = digits[v & 15];
        v >>= 4;
    } while (v != 0);
    return end;
}

// An integer conversion: sign or prefix, the zeros the precision or the '0'
// flag asks for, the digits, and the padding of the width.
void PutInteger(Sink &out, const Conversion &conv, bool negative, unsigned long long magnitude) {
    char buf[24];
    char *end = buf + sizeof buf;
    bool hex = conv.conversion == 'x' || conv.conversion == 'X';
    char *digits = hex ? Hex(end, magnitude, conv.conversion == 'X') : Decimal(end, magnitude);
    size_t ndigits = static_cast<size_t>(end - digits);
    if (conv.precision == 0 && magnitude == 0) ndigits = 0;

    char prefix[2];
    size_t nprefix = 0;
    if (negative) {
        prefix[nprefix++] = '-';
    } else if (conv.plus) {
        prefix[nprefix++] = '+';
    } else if (conv.space) {
        prefix[nprefix++] = ' ';
    } else if (conv.hash && magnitude != 0) {
        prefix[nprefix++] = '0';
        prefix[nprefix++] = conv.conversion;
    }
    size_t zeros =
        conv.precision > 0 && static_cast<size_t>(conv.precision) > ndigits ? conv.precision - ndigits : 0;
    size_t len = nprefix + zeros + ndigits;
    size_t width = static_cast<size_t>(conv.width);
    if (conv.zero && !conv.minus && conv.precision < 0 && width > len) {
        zeros += width - len;
        len = width;
    }
    Padding pad(out, conv, len);
    out.Put(prefix, nprefix);
    out.Fill('0', zeros);
    out.Put(end - ndigits, ndigits);
}

void PutPointer(Sink &out, const Conversion &conv, const void *p) {
    if (p == nullptr) {
        Padding pad(out, conv, 5);
        out.Put("(nil)", 5);
        return;
    }
    char buf[24];
    char *end = buf + sizeof buf;
    char *digits = Hex(end, reinterpret_cast<uintptr_t>(p), false);
    *--digits = 'x';
    *--digits = '0';
    Padding pad(out, conv, static_cast<size_t>(end - digits));
    out.Put(digits, static_cast<size_t>(end - digits));
}

using SignedSize = std::make_signed_t<size_t>;

// The helpers read the arguments through a reference to the one list that
// the whole format reads (whatever type va_list and a va_list parameter have
// on the ABI), so that each of them advances that list.
// The branches of a length are the same code where two of its types are one
// (size_t and unsigned long here), not on every ABI.
// NOLINTBEGIN(bugprone-branch-clone)
template <typename Args>
long long ReadSigned(Args &args, Length length) {
    switch (length) {
        case Length::kNone:
            return va_arg(args, int);
        case Length::kLong:
            return va_arg(args, long);
        case Length::kLongLong:
            return va_arg(args, long long);
        case Length::kSize:
            break;
    }
    return va_arg(args, SignedSize);
}

template <typename Args>
unsigned long long ReadUnsigned(Args &args, Length length) {
    switch (length) {
        case Length::kNone:
            return va_arg(args, unsigned);
        case Length::kLong:
            return va_arg(args, unsigned long);
        case Length::kLongLong:
            return va_arg(args, unsigned long long);
        case Length::kSize:
            break;
    }
    return va_arg(args, size_t);
}
// NOLINTEND(bugprone-branch-clone)

void PutDecimal(Sink &out, bool negative, unsigned long long magnitude) {
    char buf[24];
    char *end = buf + sizeof buf;
    char *digits = Decimal(end, magnitude);
    if (negative) *--digits = '-';
    out.Put(digits, static_cast<size_t>(end - digits));
}

void PutHex(Sink &out, unsigned long long v, bool upper) {
    char buf[24];
    char *end = buf + sizeof buf;
    char *digits = Hex(end, v, upper);
    out.Put(digits, static_cast<size_t>(end - digits));
}

unsigned long long Magnitude(long long v) {
    auto bits = static_cast<unsigned long long>(v);
    return v < 0 ? 0 - bits : bits;
}

// The conversions that log lines use most, without flags, width or
// precision ("%d", "%s", "%lu", "%zu", ...), written without reading a
// whole conv. False (and nothing read) for any other; p is left after the
// conversion when it is one of these.
template <typename Args>
bool PutPlain(Sink &out, const char *&p, Args &args) {
    const char *q = p;
    Length length = Length::kNone;
    if (*q == 'l') {
        ++q;
        length = Length::kLong;
        if (*q == 'l') {
            ++q;
            length = Length::kLongLong;
        }
    } else if (*q == 'z') {
        ++q;
        length = Length::kSize;
    }
    char conversion = *q;
    bool sized = length != Length::kNone;
    switch (conversion) {
        case 'd':
        case 'i': {
            long long v = ReadSigned(args, length);
            PutDecimal(out, v < 0, Magnitude(v));
            break;
        }
        case 'u':
            PutDecimal(out, false, ReadUnsigned(args, length));
            break;
        case 'x':
        case 'X':
            PutHex(out, ReadUnsigned(args, length), conversion == 'X');
            break;
        case 's': {
            if (sized) return false;
            const char *text = va_arg(args, const char *);
            if (text == nullptr) text = "(null)";
            out.Put(text, std::strlen(text));
            break;
        }
        case 'p':
            if (sized) return false;
            PutPointer(out, Conversion(), va_arg(args, const void *));
            break;
        case 'c':
            if (sized) return false;
            out.Put(static_cast<char>(static_cast<unsigned char>(va_arg(args, int))));
            break;
        case '%':
            if (sized) return false;
            out.Put('%');
            break;
        default:
            return false;
    }
    p = q + 1;
    return true;
}

// Reads the arguments of a width or precision given by *. False when the
// value is one to leave to vsnprintf.
template <typename Args>
bool ReadStars(Conversion &conv, Args &args) {
    bool ours = true;
    if (conv.star_width) {
        int w = va_arg(args, int);
        if (w < -kMaxField || w > kMaxField) {
            ours = false;
        } else if (w < 0) {
            conv.minus = true;
            conv.width = -w;
        } else {
            conv.width = w;
        }
    }
    if (conv.star_precision) {
        int v = va_arg(args, int);
        conv.precision = v < 0 ? -1 : v;
        // A text's precision only bounds what is read of it.
        if (v > kMaxField && conv.conversion != 's') ours = false;
    }
    return ours;
}

// A conversion with flags, width or precision (ParseConversion has read it).
template <typename Args>
void PutConversion(Sink &out, const Conversion &conv, Args &args) {
    switch (conv.conversion) {
        case 'd':
        case 'i': {
            long long v = ReadSigned(args, conv.length);
            PutInteger(out, conv, v < 0, Magnitude(v));
            break;
        }
        case 'u':
        case 'x':
        case 'X':
            PutInteger(out, conv, false, ReadUnsigned(args, conv.length));
            break;
        case 's':
            PutText(out, conv, va_arg(args, const char *));
            break;
        case 'p':
            PutPointer(out, conv, va_arg(args, const void *));
            break;
        case 'c': {
            char c = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
            Padding pad(out, conv, 1);
            out.Put(c);
            break;
        }
        default:
            out.Put('%');
            break;
    }
}

// Terminates what was written and gives the full length.
int Finish(const Sink &out, char *buf, size_t size) {
    if (size > 0) buf[out.pos() < size ? out.pos() : size - 1] = '\0';
    return Total(out.pos());
}

// The format from its first conversion (`percent`) on, reading `args`;
// `entry` holds the arguments as they were on entry, for the cases
// vsnprintf must format whole.
int FormatConversions(Sink &out, char *buf, size_t size, const char *format, const char *percent,
                      va_list args, va_list entry) {
    for (;;) {
        const char *p = percent + 1;
        if (!PutPlain(out, p, args)) {
            Conversion conv;
            if (!ParseConversion(p, conv))
                return FinishWithVsnprintf(out, buf, size, format, percent, args, entry);
            if (conv.star_width || conv.star_precision) {
                va_list before;
                va_copy(before, args);
                if (!ReadStars(conv, args)) {
                    int n = FinishWithVsnprintf(out, buf, size, format, percent, before, entry);
                    va_end(before);
                    return n;
                }
                va_end(before);
            }
            PutConversion(out, conv, args);
        }
        const char *literal = p;
        percent = NextPercent(literal);
        out.PutLiteral(literal, static_cast<size_t>(percent - literal));
        if (*percent == '\0') return Finish(out, buf, size);
    }
}

}  // namespace

int FormatLine(char *buf, size_t size, const char *format, va_list args) noexcept {
    Sink out(buf, size);
    const char *percent = NextPercent(format);
    out.PutLiteral(format, static_cast<size_t>(percent - format));
    if (*percent == '\0') return Finish(out, buf, size);
    // The conversions read `args`; the copy keeps the list as it came, for a
    // format that vsnprintf must format whole. It is taken after the leading
    // text, and nothing waits for it: the caller has only just written the
    // list, and reading it whole at once stalls until those writes are done.
    va_list entry;
    va_copy(entry, args);
    int n = FormatConversions(out, buf, size, format, percent, args, entry);
    va_end(entry);
    return n;
}

}  // namespace qlx::log
