// The exact test of a point against a point filter, as the Spatial walk and
// the filter tests make it: the box rule, or the WGS84 geodesic distance
// from the centre at most the radius. A radius refused ("radius must be
// finite", "radius must be non-negative") is Corrupt: the plan let it by.
#pragma once

#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::cursors {

run::QueryResult<bool> point_filter_admits(const index::spatial::PointFilter& filter, double lon, double lat);

}  // namespace dravino::engine::query::cursors
