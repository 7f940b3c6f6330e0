// A small reader over a fuzzer's input: takes bytes, integers and strings
// from the front and never reads beyond the end.
#ifndef QLX_TESTS_FUZZ_FUZZ_INPUT_H
#define QLX_TESTS_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qlx::fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    size_t remaining() const { return size_ - pos_; }

    uint8_t Byte() { return empty() ? 0 : data_[pos_++]; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    // Up to max bytes, length taken from the input.
    std::string Bytes(size_t max) {
        size_t n = Byte() % (max + 1);
        if (n > remaining()) n = remaining();
        std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    // The same without zero bytes (for C texts).
    std::string Text(size_t max) {
        std::string s = Bytes(max);
        for (char &c : s)
            if (c == '\0') c = 'z';
        return s;
    }
    std::string Rest() {
        std::string s(reinterpret_cast<const char *>(data_ + pos_), remaining());
        pos_ = size_;
        return s;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace qlx::fuzz

#endif
