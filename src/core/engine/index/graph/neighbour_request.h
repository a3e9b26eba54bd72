// What a neighbour list asks: the distinct entities at the other end of one
// entity's edges in one context, optionally of one type, outgoing (0),
// incoming (1) or both (any other direction). The answer is complete or
// refused, never cut: at most `limit` entities, and the limit at most 256.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/catalog/graph_keys.h"

namespace dravino::engine::index::graph {

inline constexpr uint64_t MAX_NEIGHBOURS = 256;

struct NeighbourRequest {
  store::EntityId start;
  catalog::GraphContextId context;
  std::optional<catalog::EdgeTypeId> edge_type;
  uint8_t direction = 0;
  uint64_t limit = MAX_NEIGHBOURS;
};

}  // namespace dravino::engine::index::graph
