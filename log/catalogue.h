// The property-name catalogue (propsCfg) and its loader.
#ifndef QLX_LOG_CATALOGUE_H
#define QLX_LOG_CATALOGUE_H

#include <shared_mutex>
#include <string>

namespace qlx::log {

// Appends every token of the catalogue file, each followed by "\n", to
// propsCfg. A missing file adds nothing; when memory runs out, propsCfg
// keeps the text it had. The file is read first and the text appended in
// one step under the catalogue lock, so that a lookup on another thread
// never sees a half-grown text or one whose storage was just given back.
void LoadCatalogue() noexcept;

// A hold on propsCfg for reading: while one exists, no DebugInit changes the
// text. Lookups take one for the length of their search; it costs a shared
// lock, so readers never wait for one another. REQUIRES: the thread holds no
// other hold on the catalogue.
class CatalogueReader {
public:
    // Throws std::system_error when the lock cannot be taken.
    CatalogueReader();
    const std::string &text() const;

private:
    std::shared_lock<std::shared_mutex> hold_;
};

}  // namespace qlx::log

#endif  // QLX_LOG_CATALOGUE_H
