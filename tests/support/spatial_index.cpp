/*
 * Creates spatial indexes, reads their stored entries back, and restates a distance filter in a
 * form that can be checked against one posting at a time. The add functions share a base request
 * and differ in family, kind and feature flag. `geometry_filter_cover` keeps the prepared filter's
 * box and cell ranges, and `filter_admits` tests a posting against both by plain comparison,
 * without touching the index tree.
 */
#include "support/spatial_index.h"

#include <stdexcept>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/query/geometry_filter.h"
#include "core/kernel/key_order.h"

namespace dravino::testing {

using namespace engine::catalog;
using namespace engine::database;
using namespace engine::geometry;
using namespace engine::index::spatial;
using engine::Result;
using engine::store::Kind;

namespace {

// Fills only the parts common to both families; the caller must still set the family, kind and
// features before `add_index`.
IndexRequest spatial_request(uint32_t collection, const std::string& name, const std::string& field) {
  IndexRequest request;
  request.collection = collection;
  request.name = name;
  request.field = field;
  return request;
}

}  // namespace

Result<uint64_t> add_point_index(Database& db, uint32_t collection, const std::string& name, const std::string& field,
                                 bool own_tree) {
  IndexRequest request = spatial_request(collection, name, field);
  request.family = IndexFamily::SpatialPoint;
  request.kind = Kind::Point;
  request.features = FEATURE_SPATIAL_POINT;
  request.per_index_tree = own_tree;
  return db.add_index(request);
}

Result<uint64_t> add_geometry_index(Database& db, uint32_t collection, const std::string& name,
                                    const std::string& field) {
  IndexRequest request = spatial_request(collection, name, field);
  request.family = IndexFamily::SpatialGeometry;
  request.kind = Kind::Geo;
  request.features = FEATURE_SPATIAL_GEOMETRY;
  return db.add_index(request);
}

// Collects entries from `from` up to but not including `to`, in cursor order. An entry whose key
// equals `to` ends the scan and is left out.
Result<std::vector<kernel::TreeEntry>> index_entries_between(Database& db, const IndexDescriptor& index,
                                                             std::span<const uint8_t> from,
                                                             std::span<const uint8_t> to) {
  auto cursor = open_tree_cursor(db, index, from);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  std::vector<kernel::TreeEntry> out;
  // An empty cursor is not an error: it gives an empty list.
  if (!*cursor) return out;
  while (true) {
    auto entry = engine::store::lift((*cursor)->next());
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Stops either at the end of the tree or at the first key past the range; the second test
    // matters when the tree holds more keys beyond it.
    if (!*entry || kernel::compare_keys((*entry)->key, to) >= 0) return out;
    out.push_back(std::move(**entry));
  }
}

Result<std::vector<kernel::TreeEntry>> all_index_entries(Database& db, const IndexDescriptor& index) {
  // Every family not named here is read under the scalar tag, so a new family with a tag of its
  // own needs a branch, or its entries would be looked for under the wrong prefix.
  const uint8_t family_tag = index.family == IndexFamily::SpatialPoint      ? tag::SPATIAL_POINT
                             : index.family == IndexFamily::SpatialGeometry ? tag::SPATIAL_GEOMETRY
                             : index.family == IndexFamily::ExactVector     ? tag::EXACT_VECTOR
                             : index.family == IndexFamily::QuantizedVector ? tag::QUANTIZED_VECTOR
                                                                            : tag::SCALAR_INDEX;
  const auto prefix = keyspace_prefix(family_tag, index.id);
  // The upper bound is excluded, so the scan takes the keys that start with this tag and index id
  // and stops before those of the next prefix.
  return index_entries_between(db, index, prefix, *prefix_successor(prefix));
}

GeometryFilterCover geometry_filter_cover(const Shape& query, double metres) {
  using engine::index::spatial::GeometryPredicate;
  // Only the prepared box and ranges are kept, so the result says which postings the filter would
  // look at, not which geometries lie within `metres`.
  auto prepared = engine::query::prepare_geometry_filter({GeometryPredicate::DWithin{query, metres}});
  if (!prepared) throw std::runtime_error(prepared.error().display());
  GeometryFilterCover cover{prepared->box, {}};
  for (const engine::query::GeometryCellRange& r : prepared->ranges) {
    // Opens a group whenever the level differs from the last one: ranges at levels 3, 3 and 5 make
    // two groups. Should a level come back later it would get a second group, which
    // `filter_admits` still handles because it visits every group.
    if (cover.levels.empty() || cover.levels.back().first != r.level) cover.levels.push_back({r.level, {}});
    cover.levels.back().second.push_back({r.first, r.last});
  }
  return cover;
}

bool filter_admits(const GeometryFilterCover& filter, const GeometryPosting& entry) {
  bool in_cells = false;
  for (const auto& [level, ranges] : filter.levels) {
    if (level != entry.level) continue;
    // Both ends belong to the range, so 4..7 admits cell 7. The `|=` keeps an earlier match when
    // later ranges miss.
    for (const HilbertRange& r : ranges) in_cells |= r.lo <= entry.cell && entry.cell <= r.hi;
  }
  const FloatBox& b = entry.box;
  // A posting needs a matching cell at its own level and an overlapping box as well. Boxes that
  // only share an edge overlap, since the comparisons include equality.
  return in_cells && b.west <= filter.box.east && b.east >= filter.box.west && b.south <= filter.box.north &&
         b.north >= filter.box.south;
}

}  // namespace dravino::testing
