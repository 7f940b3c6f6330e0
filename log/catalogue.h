// The property-name catalogue (propsCfg) and its loader.
#ifndef QLX_LOG_CATALOGUE_H
#define QLX_LOG_CATALOGUE_H

#include <atomic>
#include <string>

namespace qlx::log {

// Appends every token of the catalogue file, each followed by "\n", to
// propsCfg. A missing file adds nothing; when memory runs out, propsCfg
// keeps the text it had. The file is read first and the text appended in
// one step while no lookup reads the catalogue, so that a lookup on another
// thread never sees a half-grown text or one whose storage was given back.
void LoadCatalogue() noexcept;

// A hold on propsCfg for reading: while one exists, no DebugInit changes the
// text. Lookups take one for the length of their search. Readers never wait
// for one another and share no written cache line: each thread counts
// itself in a counter of its own line. REQUIRES: the thread holds no other
// hold on the catalogue (a second hold would wait for a DebugInit that
// waits for the first).
class CatalogueReader {
public:
    CatalogueReader() noexcept;
    ~CatalogueReader();
    CatalogueReader(const CatalogueReader &) = delete;
    CatalogueReader &operator=(const CatalogueReader &) = delete;
    const std::string &text() const;

private:
    std::atomic<long> &count_;
};

}  // namespace qlx::log

#endif  // QLX_LOG_CATALOGUE_H
