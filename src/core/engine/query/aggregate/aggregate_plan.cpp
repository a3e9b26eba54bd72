/*
 * Sizes the groups budget from the accumulator count and names the enums for display. Both name
 * tables are indexed by enum value, so their order must follow the enum declarations.
 */
#include "core/engine/query/aggregate/aggregate_plan.h"

#include <algorithm>
#include <array>

namespace dravino::engine::query::aggregate {

uint64_t accumulator_set_bytes(size_t accumulators) {
  return 48 * std::max<uint64_t>(accumulators, 1) + 48;
}

// One accumulator gives 96 bytes and a cap of 87,381 groups; sixteen give 816 bytes and 10,280.
uint64_t groups_cap(size_t accumulators) { return kGroupsBytes / accumulator_set_bytes(accumulators); }

std::string_view aggregate_function_label(AggregateFunction function) {
  static constexpr std::array<std::string_view, 6> kLabels = {"count(*)", "count", "sum", "min", "max", "avg"};
  return kLabels.at(static_cast<size_t>(function));
}

std::string_view aggregate_shape_name(AggregateShape shape) {
  static constexpr std::array<std::string_view, 4> kNames = {"streaming", "hashed", "skip-scan", "posting-join"};
  return kNames.at(static_cast<size_t>(shape));
}

}  // namespace dravino::engine::query::aggregate
