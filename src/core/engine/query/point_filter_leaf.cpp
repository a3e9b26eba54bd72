/*
 * Pairs a point filter with its resolved index descriptor. The checks run in a fixed order and
 * stop at the first failure, so an unusable index is reported before a bad radius.
 */
#include "core/engine/query/point_filter_leaf.h"

#include <cmath>

#include "core/engine/database/resolve_query_index.h"
#include "core/engine/index/spatial/spatial_descriptors.h"

namespace dravino::engine::query {

run::QueryResult<PreparedPointFilter> prepare_point_filter(database::Database& db, uint32_t collection,
                                                           uint64_t index, const index::spatial::PointFilter& filter) {
  using run::QueryError;
  auto descriptor =
      database::resolve_query_index(db, collection, index, catalog::IndexFamily::SpatialPoint, "spatial-point");
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (auto checked = index::spatial::check_point_descriptor(*descriptor); !checked) {
    return std::unexpected(QueryError::from_engine(std::move(checked.error())));
  }
  if (const auto* radius = std::get_if<index::spatial::PointFilter::Radius>(&filter.area)) {
    // The finite test is needed beside the comparison: NaN < 0 is false, so a NaN radius would
    // pass the second test alone, as would positive infinity.
    if (!std::isfinite(radius->metres) || radius->metres < 0) {
      return std::unexpected(
          QueryError::database(Error::invalid_input("point radius must be finite and non-negative")));
    }
  }
  return PreparedPointFilter{std::move(*descriptor), filter};
}

}  // namespace dravino::engine::query
