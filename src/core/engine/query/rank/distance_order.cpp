/*
 * Finds the distance between a query's centre and a candidate's point, either from the driver's
 * posting or from the stored row. distance_order_needs_rows tells from the driver alone whether
 * rows must be read, nearest_centre yields the walk centre that posting_distance compares with,
 * and row_distance serves the candidates whose posting has no usable point.
 */
#include "core/engine/query/rank/distance_order.h"

#include <bit>

#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/query/index_field_values.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::rank {

namespace {

// Compares representations, not values: 0.0 and -0.0 differ here although == calls them equal. A
// mismatch of that kind only costs a fresh computation from the posting's point.
bool same_bits(const geometry::Position& a, const geometry::Position& b) {
  return std::bit_cast<uint64_t>(a.lon) == std::bit_cast<uint64_t>(b.lon) &&
         std::bit_cast<uint64_t>(a.lat) == std::bit_cast<uint64_t>(b.lat);
}

}  // namespace

std::optional<double> posting_distance(const catalog::IndexDescriptor& index, const geometry::Position& centre,
                                       const std::optional<geometry::Position>& walk_centre,
                                       const DriverCandidate& candidate) {
  if (!candidate.posting) return std::nullopt;
  // The index id must match, since a posting of another index carries the point of that index, not
  // of the order's.
  if (const auto* n = std::get_if<DriverPosting::Nearest>(&candidate.posting->value); n && n->index == index.id) {
    // A walk from another centre measured another distance; its point still
    // serves.
    if (walk_centre && same_bits(*walk_centre, centre)) return n->distance;
    return index::spatial::geodesic_distance(centre, {n->lon, n->lat});
  }
  if (const auto* p = std::get_if<DriverPosting::Point>(&candidate.posting->value); p && p->index == index.id) {
    return index::spatial::geodesic_distance(centre, {p->lon, p->lat});
  }
  return std::nullopt;
}

run::QueryResult<std::optional<double>> row_distance(const catalog::IndexDescriptor& index,
                                                     const geometry::Position& centre, const StoredRow& row) {
  auto field = store::read_row_field(*row.layout, row.bytes, index.field);
  if (!field) return run::query_failure(std::move(field.error()));
  auto point = point_field_value(*field);
  if (!point) return run::query_failure(std::move(point.error()));
  // A null or missing point is a successful empty result, kept apart from the errors above.
  if (!*point) return std::optional<double>{};
  return std::optional<double>{index::spatial::geodesic_distance(centre, **point)};
}

std::optional<geometry::Position> nearest_centre(const cursors::PreparedDriver& driver) {
  const auto* n = std::get_if<cursors::PreparedDriver::Nearest>(&driver.value);
  if (n == nullptr) return std::nullopt;
  return geometry::Position{n->lon, n->lat};
}

bool distance_order_needs_rows(const RankOrder::Distance& order, const cursors::PreparedDriver& driver) {
  if (const auto* n = std::get_if<cursors::PreparedDriver::Nearest>(&driver.value)) return n->index.id != order.index.id;
  if (const auto* s = std::get_if<cursors::PreparedDriver::Spatial>(&driver.value)) return s->index.id != order.index.id;
  // Other drivers' postings yield nothing in posting_distance, so the row is the only source of
  // the point.
  return true;
}

}  // namespace dravino::engine::query::rank
