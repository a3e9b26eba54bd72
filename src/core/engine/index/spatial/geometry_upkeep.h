// The geometry index's cell entries kept in step with the rows: for one
// changed row by maintain_geometry_index, for one stored row
// of an index build by geometry_entries_of_row. A row has entries exactly
// when its indexed field holds a geometry; each carries the geometry's arc
// box as last written.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::spatial {

// The cell entries of one stored row of the index's collection (perhaps
// written under an older layout), sorted by key; none when its field holds
// no geometry. Corrupt "spatial geometry descriptor family/options";
// InvalidInput "historical indexed geometry field changed kind" when the
// row's layout declares the field with another kind than Geo; the row
// reader's texts as Corrupt; the indexed geometry's refusals. Writes
// nothing: the build sorts the entries in.
store::Result<GeometryCover> geometry_entries_of_row(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                                     uint64_t sequence, std::span<const uint8_t> row);

// The upkeep step of one row change, called by Database::maintain_indexes;
// it may record a new per-index tree root in `descriptor`.
Result<void> maintain_geometry_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                     const database::RowChange& change);

}  // namespace dravino::engine::index::spatial
