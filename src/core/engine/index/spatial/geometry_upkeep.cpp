#include "core/engine/collections/index_upkeep.h"

namespace dravino::engine::index::spatial {

// Rows of a collection holding such an index are refused until its upkeep
// is built, never written past it.
Result<void> maintain_geometry_index(collections::Database&, collections::IndexDescriptor&, const collections::RowChange&) {
  return std::unexpected(Error::unsupported("spatial geometry index upkeep is not built yet"));
}

}  // namespace dravino::engine::index::spatial
