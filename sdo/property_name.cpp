// Property names from the catalogue that DebugInit loads into propsCfg.
//
// The lookup is a plain substring search for the id's digits over the whole
// catalogue text, with no token boundaries: the digits of a longer number
// or of a name match as well. That is how the catalogue has always been
// read, and the service's catalogue files are written with it in mind.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "log/catalogue.h"
#include "qlx_log.h"
#include "qlx_sdo.h"
#include "sdo/property_name.h"

namespace qlx::sdo {

IdText::IdText(uint32_t id) {
    int n = std::snprintf(text, sizeof text, "%u", id);
    length = n > 0 ? static_cast<size_t>(n) : 0;
}

void SetUnknownName(uint32_t id, sm_string name) {
    IdText digits(id);
    try {
        name->assign(kUnknownPrefix).append(digits.text, digits.length);
    } catch (const std::exception &) {
        name->clear();  // no memory: an empty name rather than a stale one
    }
}

namespace {

constexpr const char kSecretWord[] = "passphrase";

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
    try {
        name->assign(catalogue, start, length);
    } catch (const std::exception &) {
        name->clear();
    }
    return name->c_str();
}

}  // namespace

bool ContainsSecretWord(const char *name) {
    return HoldsSecretWord(name, std::strlen(name));
}

const char *FindName(uint32_t id, sm_string name, bool *secret) {
    if (secret) *secret = false;
    try {
        // Held for the search and the copy: a DebugInit on another thread
        // appends to the catalogue only between two lookups.
        qlx::log::CatalogueReader reader;
        const std::string &catalogue = reader.text();
        if (catalogue.empty()) return nullptr;
        IdText digits(id);
        const char *shown = ShownName(catalogue, id, digits, name);
        if (secret) *secret = ContainsSecretWord(shown);
        return shown;
    } catch (const std::system_error &) {
        return nullptr;  // the catalogue cannot be read: as when it is empty
    }
}

}  // namespace qlx::sdo

extern "C" {

const char *findPropertyName(uint32_t id, sm_string name) {
    if (name == nullptr) return nullptr;
    return qlx::sdo::FindName(id, name, nullptr);
}

}  // extern "C"
