#include "core/engine/collections/index_upkeep.h"

namespace dravino::engine::index::vector {

// Rows of a collection holding such an index are refused until its upkeep
// is built, never written past it.
Result<void> maintain_vamana_index(collections::Database&, collections::IndexDescriptor&, const collections::RowChange&) {
  return std::unexpected(Error::unsupported("vamana graph index upkeep is not built yet"));
}

}  // namespace dravino::engine::index::vector
