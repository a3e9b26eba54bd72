// The point index's entries kept in step with the rows: for one changed row
// by maintain_point_index, for one stored row of an index
// build by build_point_postings. A row has a posting exactly when its
// indexed field holds a point.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/spatial/index_entry.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::spatial {

// The posting of one stored row of the index's collection (perhaps written
// under an older layout), none when its field holds no point. Corrupt
// "spatial point descriptor family/options"; InvalidInput "historical
// indexed point field changed kind" when the row's layout declares the
// field with another kind than Point; the row reader's texts as Corrupt;
// the indexed point's refusals. Writes nothing: the build sorts the
// posting in.
store::Result<std::optional<IndexEntry>> build_point_postings(database::Database& db,
                                                              const catalog::IndexDescriptor& descriptor,
                                                              uint64_t sequence, std::span<const uint8_t> row);

// The upkeep step of one row change, called by Database::maintain_indexes;
// it may record a new per-index tree root in `descriptor`.
Result<void> maintain_point_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                  const database::RowChange& change);

}  // namespace dravino::engine::index::spatial
