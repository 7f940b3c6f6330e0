// The property-name catalogue (propsCfg) and its loader.
#ifndef QLX_LOG_CATALOGUE_H
#define QLX_LOG_CATALOGUE_H

namespace qlx::log {

// Appends every token of the catalogue file, each followed by "\n", to
// propsCfg. A missing file adds nothing; when memory runs out, propsCfg
// keeps the text it had.
void LoadCatalogue() noexcept;

}  // namespace qlx::log

#endif  // QLX_LOG_CATALOGUE_H
