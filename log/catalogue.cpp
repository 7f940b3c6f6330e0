#include "log/catalogue.h"

#include <mutex>
#include <string>

#include "config/token_reader.h"
#include "qlx_log.h"
#include "util/paths.h"

extern "C" {
QLX_API qlx_string_object propsCfg;
}

namespace qlx::log {
namespace {

// Guards the library's own accesses to propsCfg: DebugInit appends under it
// alone, lookups read under it together.
std::shared_mutex g_catalogue_lock;

}  // namespace

CatalogueReader::CatalogueReader() : hold_(g_catalogue_lock) {}

const std::string &CatalogueReader::text() const {
    return propsCfg;
}

void LoadCatalogue() noexcept {
    config::TextFile file = config::OpenForReading(paths::kCatalogueFile);
    if (!file) return;
    try {
        // Collected first and appended in one step, so that running out of
        // memory half-way leaves the catalogue as it was, and the lock is
        // not held while the file is read.
        std::string text;
        std::string token;
        while (config::ReadToken(file.get(), token)) {
            text += token;
            text += '\n';
        }
        std::unique_lock<std::shared_mutex> alone(g_catalogue_lock);
        propsCfg += text;
    } catch (...) {
    }
}

}  // namespace qlx::log
