#include "util/token_reader.h"

namespace qlx::util {
namespace {

bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool ReadToken(std::FILE *file, std::string &token) {
    token.clear();
    int c;
    do {
        c = getc_unlocked(file);
    } while (c != EOF && IsBlank(c));
    if (c == EOF) return false;
    do {
        token.push_back(static_cast<char>(c));
        c = getc_unlocked(file);
    } while (c != EOF && !IsBlank(c));
    return true;
}

}  // namespace qlx::util
