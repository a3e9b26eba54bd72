// The state of one accumulator of an open group and how it folds a value.
// Nulls are skipped by every state; integer sums run in 128 bits, so only
// the finished sum can leave the 64-bit range (finish_group reports it).
// MIN and MAX keep the first of equal values in the scalar value order,
// but the later of two Real zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/query/aggregate/aggregate_plan.h"
#include "core/engine/query/aggregate/scalar_value.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::aggregate {

struct AccumulatorState {
  enum class Kind : uint8_t { Count = 0, Sum = 1, MinMax = 2, Avg = 3 };
  Kind kind = Kind::Count;
  bool keeps_greatest = false;  // MinMax
  bool real_folded = false;     // Sum, Avg
  bool any_folded = false;      // Sum
  uint64_t count = 0;           // Count, Avg
  double real_sum = 0;          // Sum, Avg
  __int128 int_sum = 0;         // Sum, Avg
  std::optional<ScalarValue> kept;  // MinMax
};

// A group being folded: one state per accumulator, in plan order.
struct OpenGroup {
  std::vector<AccumulatorState> states;
  std::optional<ScalarValue> key;  // none without a group key
};

std::vector<AccumulatorState> new_accumulator_set(std::span<const CompiledAccumulator> accumulators);
OpenGroup open_group(std::span<const CompiledAccumulator> accumulators, std::optional<ScalarValue> key);

// Whether folding `value` into a MinMax `state` would make it the kept
// value (a zero replaces an equal one); false for every other state.
bool would_keep(const AccumulatorState& state, const ScalarValue& value);

// Folds one input (none for count(*)) into `state`; the bytes by which the
// state grew (only a MinMax that keeps a longer Text grows). InvalidInput
// "sum requires a numeric input", "avg requires a numeric input".
Result<uint64_t> accumulate(AccumulatorState& state, const std::optional<ScalarValue>& value);
// accumulate of the value scalar_value_of makes of `field`, made only
// where the state keeps a value (MIN, MAX) or refuses it.
Result<uint64_t> accumulate(AccumulatorState& state, const store::ScalarField& field);
// `n` inputs of none at once, as n calls of accumulate would fold them
// (a count grows, saturating; nothing else changes or grows).
void accumulate_none(AccumulatorState& state, uint64_t n);

// The EXPLAIN labels of the accumulators at `positions`: "count(*)", or
// "{function}({input field})".
std::vector<std::string> accumulator_labels(const AggregatePlan& plan, std::span<const uint64_t> positions);

}  // namespace dravino::engine::query::aggregate
