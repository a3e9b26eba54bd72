// The Distance order's key: geodesic metres on WGS84 from the order's
// centre to the candidate's point. What the driver already holds comes
// first: a Nearest posting's distance when its walk measured from this very
// centre, else the point a Nearest or Spatial posting of the order's index
// carries; only under another driver is the stored row read.
#pragma once

#include <optional>

#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/geometry/shape.h"
#include "core/engine/query/rank/rank_key.h"
#include "core/engine/query/rank/rank_order.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::rank {

// The distance from `centre` to the point a candidate's posting on `index`
// carries; none when it carries none. A Nearest posting's own distance is
// taken only when its walk measured from `centre` itself, `walk_centre`
// equal bit for bit.
std::optional<double> posting_distance(const catalog::IndexDescriptor& index, const geometry::Position& centre,
                                       const std::optional<geometry::Position>& walk_centre,
                                       const DriverCandidate& candidate);

// The distance from `centre` to the stored row's point field of `index`;
// none when the field is null or missing. The row reader's Corrupt texts
// and point_field_value's ("indexed point is not a GeoJSON Point", ...).
run::QueryResult<std::optional<double>> row_distance(const catalog::IndexDescriptor& index,
                                                     const geometry::Position& centre, const StoredRow& row);

// The centre a Nearest driver measures its postings' distances from.
std::optional<geometry::Position> nearest_centre(const cursors::PreparedDriver& driver);

// Whether the order reads each candidate's row under this driver: unless it
// is a Nearest or Spatial walk over the order's own index.
bool distance_order_needs_rows(const RankOrder::Distance& order, const cursors::PreparedDriver& driver);

}  // namespace dravino::engine::query::rank
