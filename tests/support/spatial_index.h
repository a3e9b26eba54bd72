// The spatial indexes over a real database for tests: registering them as
// CREATE INDEX does, reading back what their trees hold, and the cells and
// box a geometry filter reads, derived as the planner derives them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/geometry/shape.h"
#include "core/engine/index/spatial/float_box.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/store/error.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::testing {

// A spatial point index on `field`, in a tree of its own or in the shared
// primary tree; the new index's id.
engine::Result<uint64_t> add_point_index(engine::database::Database& db, uint32_t collection, const std::string& name,
                                         const std::string& field, bool own_tree);
engine::Result<uint64_t> add_geometry_index(engine::database::Database& db, uint32_t collection,
                                            const std::string& name, const std::string& field);

// Every entry of the index's tree whose key lies in [from, to), in key
// order.
engine::Result<std::vector<kernel::TreeEntry>> index_entries_between(engine::database::Database& db,
                                                                     const engine::catalog::IndexDescriptor& index,
                                                                     std::span<const uint8_t> from,
                                                                     std::span<const uint8_t> to);
// Every entry under the index's prefix (scalar, spatial, exact and
// quantized vector indexes).
engine::Result<std::vector<kernel::TreeEntry>> all_index_entries(engine::database::Database& db,
                                                                 const engine::catalog::IndexDescriptor& index);

// What a geometry filter reads (query::prepare_geometry_filter of a DWithin
// of `metres`, which every predicate's box equals at 0): the box rounded
// outward to binary32, and the cell ranges at the levels 0, 8 and 12.
struct GeometryFilterCover {
  engine::index::spatial::FloatBox box;
  std::vector<std::pair<uint8_t, std::vector<engine::index::spatial::HilbertRange>>> levels;
};
GeometryFilterCover geometry_filter_cover(const engine::geometry::Shape& query, double metres);

// Whether a filter with that cover reads the entry and keeps it.
bool filter_admits(const GeometryFilterCover& filter, const engine::index::spatial::GeometryPosting& entry);

}  // namespace dravino::testing
