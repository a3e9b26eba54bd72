// The upkeep step of each index family for one row change, called by
// Database::maintain_indexes for every index that is not being dropped, in
// index-id order. A step may record a new per-index tree root in the
// descriptor it is given. Each family keeps its step in its own folder.
#pragma once

#include "core/engine/collections/index_descriptor.h"
#include "core/engine/collections/row_change.h"

namespace dravino::engine::collections {
class Database;
}

namespace dravino::engine::index::text {
Result<void> maintain_text_index(collections::Database& db, collections::IndexDescriptor& descriptor,
                                 const collections::RowChange& change);
}

namespace dravino::engine::index::vector {
Result<void> maintain_exact_vector_index(collections::Database& db, collections::IndexDescriptor& descriptor,
                                         const collections::RowChange& change);
Result<void> maintain_quantized_vector_index(collections::Database& db, collections::IndexDescriptor& descriptor,
                                             const collections::RowChange& change);
Result<void> maintain_vamana_index(collections::Database& db, collections::IndexDescriptor& descriptor,
                                   const collections::RowChange& change);
}  // namespace dravino::engine::index::vector

namespace dravino::engine::index::spatial {
Result<void> maintain_point_index(collections::Database& db, collections::IndexDescriptor& descriptor,
                                  const collections::RowChange& change);
Result<void> maintain_geometry_index(collections::Database& db, collections::IndexDescriptor& descriptor,
                                     const collections::RowChange& change);
}  // namespace dravino::engine::index::spatial
