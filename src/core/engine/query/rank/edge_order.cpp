#include "core/engine/query/rank/edge_order.h"

#include <cmath>

namespace dravino::engine::query::rank {

RankValue edge_rank_value(const index::graph::ReachingEdgeRef& edge, std::string_view property) {
  const RankValue absent{RankValue::Edge{}};
  if (!edge || !edge->properties.is_object()) return absent;
  const auto member = edge->properties.find(property);
  if (member == edge->properties.end() || !member->is_number()) return absent;
  // Integers round to the nearest double, so two that meet there tie.
  const auto value = member->get<double>();
  if (!std::isfinite(value)) return absent;
  return RankValue{RankValue::Edge{value}};
}

}  // namespace dravino::engine::query::rank
