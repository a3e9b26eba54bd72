// The geometry index's cell entries kept in step with the rows: for one
// changed row by maintain_geometry_index (index_upkeep.h), for one stored row
// of an index build by geometry_entries_of_row. A row has entries exactly
// when its indexed field holds a geometry; each carries the geometry's arc
// box as last written.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/collections/database.h"
#include "core/engine/collections/index_descriptor.h"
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
store::Result<GeometryCover> geometry_entries_of_row(collections::Database& db,
                                                     const collections::IndexDescriptor& descriptor,
                                                     uint64_t sequence, std::span<const uint8_t> row);

}  // namespace dravino::engine::index::spatial
