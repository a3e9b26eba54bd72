// The Edge order's key: a number on the edge over which the traversal
// reached the candidate. Only a top-level member named exactly as the order
// says counts, and only a JSON number that is finite as a 64-bit float;
// anything else, a missing edge included, is absent and ranks after every
// present value in both directions.
#pragma once

#include <string_view>

#include "core/engine/index/graph/bfs.h"
#include "core/engine/query/rank/rank_key.h"

namespace dravino::engine::query::rank {

// Reads nothing from storage and cannot fail.
RankValue edge_rank_value(const index::graph::ReachingEdgeRef& edge, std::string_view property);

}  // namespace dravino::engine::query::rank
