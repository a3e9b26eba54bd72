// The bounded index probes the driver choice measures the data with, and
// the Nearest driver with the radius filter it folds in. Each probe reads a
// small fixed number of index entries, never a row, and charges no budget;
// a probe that cannot decide answers false.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::plan {

// The Nearest driver from `index` around the centre, bounded by the first
// Point filter that is a Radius on the same index around exactly that
// centre (a NaN never matches).
cursors::PreparedDriver prepare_nearest_driver(const catalog::IndexDescriptor& index,
                                               std::span<const cursors::PreparedFilter> filters, double lon,
                                               double lat);

// Whether every filter is a Point filter or an Exact Scalar one.
bool filters_are_point_or_equality(std::span<const cursors::PreparedFilter> filters);

// The postings one equality key must reach to count as common for a limit
// of k over a collection whose sequence counter is n:
// min(max(isqrt(k * n / 4), 64), 1024), the product saturating.
uint64_t common_key_threshold(uint64_t k, uint64_t n);

// Whether `key` has at least common_key_threshold(k, N) postings in the
// index. Corrupt "truncated scalar value key"; the readers' errors.
run::QueryResult<bool> equality_key_is_common(database::Database& db, uint64_t k,
                                              const catalog::IndexDescriptor& index, std::span<const uint8_t> key);

// Whether the first Scalar filter admits more than a sixteenth of the
// collection's sequence span (nullish postings never count), when every
// filter is a scalar range or non-nullish equality, a fold, or a bounded
// point area, and the span is below 65,536.
run::QueryResult<bool> scalar_filter_is_broad(database::Database& db, uint32_t collection,
                                              std::span<const cursors::PreparedFilter> filters);

// Whether at least 4 of the first 64 postings of the order's index, walked
// in the order's direction, are rows the equality holds for; false when the
// index has fewer than 64 postings.
run::QueryResult<bool> order_walk_meets_equality(database::Database& db, const catalog::IndexDescriptor& order_index,
                                                 bool descending, const catalog::IndexDescriptor& filter_index,
                                                 std::span<const uint8_t> filter_key);

}  // namespace dravino::engine::query::plan
