// Property names from the catalogue that DebugInit loads into propsCfg.
//
// The lookup is a plain substring search for the id's digits over the whole
// catalogue text, with no token boundaries: the digits of a longer number
// or of a name match as well. That is how the catalogue has always been
// read, and the service's catalogue files are written with it in mind.
#include <cstdio>
#include <exception>
#include <string>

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

}  // namespace qlx::sdo

extern "C" {

const char *findPropertyName(uint32_t id, sm_string name) {
    const std::string &catalogue = propsCfg;
    if (name == nullptr || catalogue.empty()) return nullptr;
    qlx::sdo::IdText digits(id);
    size_t found = catalogue.find(digits.text, 0, digits.length);
    if (found == std::string::npos) {
        qlx::sdo::SetUnknownName(id, name);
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

}  // extern "C"
