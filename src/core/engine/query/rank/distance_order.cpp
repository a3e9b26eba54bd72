#include "core/engine/query/rank/distance_order.h"

#include <bit>

#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/query/index_field_values.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::rank {

namespace {

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

double distance_from_centre(const RankOrder::Distance& order, double lon, double lat) {
  return index::spatial::geodesic_distance({order.lon, order.lat}, {lon, lat});
}

}  // namespace

std::optional<double> distance_order_posting_value(const RankOrder::Distance& order,
                                                   const cursors::PreparedDriver& driver,
                                                   const DriverCandidate& candidate) {
  if (!candidate.posting) return std::nullopt;
  if (const auto* n = std::get_if<DriverPosting::Nearest>(&candidate.posting->value)) {
    if (n->index != order.index.id) return std::nullopt;
    // A walk from another centre measured another distance; its point still
    // serves.
    const auto* walk = std::get_if<cursors::PreparedDriver::Nearest>(&driver.value);
    if (walk != nullptr && same_bits(walk->lon, order.lon) && same_bits(walk->lat, order.lat)) return n->distance;
    return distance_from_centre(order, n->lon, n->lat);
  }
  if (const auto* p = std::get_if<DriverPosting::Point>(&candidate.posting->value); p && p->index == order.index.id) {
    return distance_from_centre(order, p->lon, p->lat);
  }
  return std::nullopt;
}

run::QueryResult<std::optional<double>> distance_order_row_value(const RankOrder::Distance& order,
                                                                 const StoredRow& row, run::QueryWork& work) {
  work.count_row_decode();
  auto field = store::read_row_field(*row.layout, row.bytes, order.index.field);
  if (!field) return run::query_failure(std::move(field.error()));
  auto point = point_field_value(*field);
  if (!point) return run::query_failure(std::move(point.error()));
  if (!*point) return std::optional<double>{};
  return std::optional<double>{distance_from_centre(order, (*point)->lon, (*point)->lat)};
}

bool distance_order_needs_rows(const RankOrder::Distance& order, const cursors::PreparedDriver& driver) {
  if (const auto* n = std::get_if<cursors::PreparedDriver::Nearest>(&driver.value)) return n->index.id != order.index.id;
  if (const auto* s = std::get_if<cursors::PreparedDriver::Spatial>(&driver.value)) return s->index.id != order.index.id;
  return true;
}

}  // namespace dravino::engine::query::rank
