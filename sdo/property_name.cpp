// Property names from the catalogue that DebugInit loads into propsCfg.
//
// The lookup is a plain substring search for the id's digits over the whole
// catalogue text, with no token boundaries: the digits of a longer number
// or of a name match as well. That is how the catalogue has always been
// read, and the service's catalogue files are written with it in mind. The
// name it finds may belong to another entry, so the decision to mask a
// secret does not rest on it alone but also on the property's own entries,
// found with token boundaries.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "log/catalogue.h"
#include "qlx_log.h"
#include "qlx_sdo.h"
#include "sdo/property_name.h"
#include "util/guard.h"

namespace qlx::sdo {

IdText::IdText(uint32_t id) {
    int n = std::snprintf(text, sizeof text, "%u", id);
    length = n > 0 ? static_cast<size_t>(n) : 0;
}

void SetUnknownName(uint32_t id, sm_string name) {
    IdText digits(id);
    if (!util::NoThrow(false, [&] {
            name->assign(kUnknownPrefix).append(digits.text, digits.length);
            return true;
        }))
        name->clear();  // no memory: an empty name rather than a stale one
}

namespace {

constexpr const char kSecretWord[] = "passphrase";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when text[0, length) holds the secret word in any letter case.
bool HoldsSecretWord(const char *text, size_t length) {
    const size_t word = sizeof kSecretWord - 1;
    for (size_t at = 0; at + word <= length; ++at) {
        size_t i = 0;
        while (i < word && (text[at + i] | 0x20) == kSecretWord[i]) ++i;
        if (i == word) return true;
    }
    return false;
}

// True when an entry of the id itself names a secret. An entry of the id
// begins where its digits begin a token and no further digit follows them:
// the token is the id alone (the name is the next token) or the id, one
// separator and the name. The separator is tested with the name, so that
// even "105Passphrase" hides property 105. Every such entry counts, not
// only the first, since a name may itself be a number that equals the id.
bool EntryIsSecret(const std::string &catalogue, const IdText &digits) {
    const size_t size = catalogue.size();
    for (size_t at = catalogue.find(digits.text, 0, digits.length); at != std::string::npos;
         at = catalogue.find(digits.text, at + 1, digits.length)) {
        if (at > 0 && !IsBlank(catalogue[at - 1])) continue;  // inside a token
        size_t from = at + digits.length;
        if (from < size && IsDigit(catalogue[from])) continue;  // a longer id
        while (from < size && IsBlank(catalogue[from])) ++from;
        size_t end = catalogue.find('\n', from);
        if (end == std::string::npos) end = size;
        if (HoldsSecretWord(catalogue.data() + from, end - from)) return true;
    }
    return false;
}

// The name by the plain search: the first occurrence of the digits, one
// character skipped, then up to the next "\n".
const char *ShownName(const std::string &catalogue, uint32_t id, const IdText &digits, sm_string name) {
    size_t found = catalogue.find(digits.text, 0, digits.length);
    if (found == std::string::npos) {
        SetUnknownName(id, name);
        return name->c_str();
    }
    // Skip the digits and exactly one character after them: the "\n" after
    // an id token, or the separator of an "id=name" token.
    size_t start = found + digits.length + 1;
    if (start >= catalogue.size()) {
        name->clear();
        return name->c_str();
    }
    size_t end = catalogue.find('\n', start);
    size_t length = (end == std::string::npos ? catalogue.size() : end) - start;
    if (!util::NoThrow(false, [&] {
            name->assign(catalogue, start, length);
            return true;
        }))
        name->clear();
    return name->c_str();
}

}  // namespace

bool ContainsSecretWord(const char *name) {
    return HoldsSecretWord(name, std::strlen(name));
}

const char *FindName(uint32_t id, sm_string name, bool *secret) {
    if (secret) *secret = false;
    // Held for the search and the copy: a DebugInit on another thread
    // appends to the catalogue only between two lookups.
    qlx::log::CatalogueReader reader;
    const std::string &catalogue = reader.text();
    if (catalogue.empty()) return nullptr;
    IdText digits(id);
    const char *shown = ShownName(catalogue, id, digits, name);
    if (secret) *secret = ContainsSecretWord(shown) || EntryIsSecret(catalogue, digits);
    return shown;
}

}  // namespace qlx::sdo

extern "C" {

const char *findPropertyName(uint32_t id, sm_string name) noexcept {
    if (name == nullptr) return nullptr;
    return qlx::sdo::FindName(id, name, nullptr);
}

}  // extern "C"
