#include "log/catalogue.h"

#include <string>

#include "util/token_reader.h"
#include "qlx_log.h"
#include "util/paths.h"

extern "C" {
QLX_API qlx_string_object propsCfg;
}

namespace qlx::log {

void LoadCatalogue() noexcept {
    config::TextFile file = config::OpenForReading(paths::kCatalogueFile);
    if (!file) return;
    try {
        // Collected first and appended in one step, so that running out of
        // memory half-way leaves the catalogue as it was.
        std::string text;
        std::string token;
        while (config::ReadToken(file.get(), token)) {
            text += token;
            text += '\n';
        }
        propsCfg += text;
    } catch (...) {
    }
}

}  // namespace qlx::log
