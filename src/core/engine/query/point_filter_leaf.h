// A point filter checked against its spatial point index, the same way for
// a query's Point filter and for a point leaf of a boolean filter.
#pragma once

#include <cstdint>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query {

struct PreparedPointFilter {
  catalog::IndexDescriptor index;
  index::spatial::PointFilter filter;
};

// Resolves the index as "spatial-point", checks its descriptor (Corrupt
// "spatial point descriptor family/options") and a Radius's metres
// (InvalidInput "point radius must be finite and non-negative"; -0.0
// passes). A Bbox is taken as it is: its cover decides what it reaches.
run::QueryResult<PreparedPointFilter> prepare_point_filter(database::Database& db, uint32_t collection,
                                                           uint64_t index, const index::spatial::PointFilter& filter);

}  // namespace dravino::engine::query
