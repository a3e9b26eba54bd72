// The Distance order's key: geodesic metres on WGS84 from the order's
// centre to the candidate's point. What the driver already holds comes
// first: a Nearest posting's distance when its walk measured from this very
// centre, else the point a Nearest or Spatial posting of the order's index
// carries; only under another driver is the stored row read.
#pragma once

#include <optional>

#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/rank/rank_key.h"
#include "core/engine/query/rank/rank_order.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::rank {

// The distance from the candidate's posting on the order's index; none
// when it carries none. A Nearest posting's own distance is taken only when
// `driver` is a Nearest walk whose centre equals the order's bit for bit.
std::optional<double> distance_order_posting_value(const RankOrder::Distance& order,
                                                   const cursors::PreparedDriver& driver,
                                                   const DriverCandidate& candidate);

// The distance from the stored row's point field, counting one row decode
// in `work`; none when the field is null or missing. The row reader's
// Corrupt texts and point_field_value's ("indexed point is not a GeoJSON
// Point", ...).
run::QueryResult<std::optional<double>> distance_order_row_value(const RankOrder::Distance& order,
                                                                 const StoredRow& row, run::QueryWork& work);

// Whether the order reads each candidate's row under this driver: unless it
// is a Nearest or Spatial walk over the order's own index.
bool distance_order_needs_rows(const RankOrder::Distance& order, const cursors::PreparedDriver& driver);

}  // namespace dravino::engine::query::rank
