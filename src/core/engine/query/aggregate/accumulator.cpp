/*
 * Folds input values into per-accumulator states, one value at a time, and reports how many bytes
 * each fold added. States are created in plan order, so a position in the plan is also the
 * position of its state. Two forms of folding exist: one takes a finished scalar value, the other
 * a stored field, which it folds directly where it can and otherwise converts and passes to the
 * first. Counts stop at their maximum instead of wrapping.
 */
#include "core/engine/query/aggregate/accumulator.h"

#include <fmt/format.h>
#include <limits>

namespace dravino::engine::query::aggregate {
namespace {

void add_saturating(uint64_t& count) {
  if (count != std::numeric_limits<uint64_t>::max()) ++count;
}

uint64_t text_length(const std::optional<ScalarValue>& v) {
  const std::string* text = v ? std::get_if<std::string>(&v->value) : nullptr;
  return text ? text->size() : 0;
}

// Folds a number into a Sum or Avg state.
template <class Number>
void fold_number(AccumulatorState& state, Number n) {
  // Integers and reals go to separate sums, so integers stay exact even when both occur in one
  // input. real_folded records that the real sum took part.
  if constexpr (std::is_same_v<Number, int64_t>) {
    state.int_sum += n;
  } else {
    state.real_folded = true;
    state.real_sum += n;
  }
  // Sum needs only to know that something was folded, which tells an empty sum from one that came
  // to 0; Avg needs the number of values as its divisor.
  if (state.kind == AccumulatorState::Kind::Sum) {
    state.any_folded = true;
  } else {
    add_saturating(state.count);
  }
}

// Folds `value` into a Sum or Avg state when it is a number.
template <class Value>
bool fold_if_number(AccumulatorState& state, const Value& value) {
  // Works on both a scalar value's variant and a stored field's. A false return leaves the state
  // untouched, so the caller can still refuse the value.
  if (const auto* i = std::get_if<int64_t>(&value)) {
    fold_number(state, *i);
    return true;
  }
  if (const auto* f = std::get_if<double>(&value)) {
    fold_number(state, *f);
    return true;
  }
  return false;
}

}  // namespace

std::vector<AccumulatorState> new_accumulator_set(std::span<const CompiledAccumulator> accumulators) {
  std::vector<AccumulatorState> states;
  states.reserve(accumulators.size());
  for (const CompiledAccumulator& acc : accumulators) {
    AccumulatorState state;
    switch (acc.function) {
      // Both counts share one state kind; they differ in their input, as a count(*) is fed none
      // and a Count may be fed nulls, which it skips.
      case AggregateFunction::CountStar:
      case AggregateFunction::Count: state.kind = AccumulatorState::Kind::Count; break;
      case AggregateFunction::Sum: state.kind = AccumulatorState::Kind::Sum; break;
      case AggregateFunction::Min:
      case AggregateFunction::Max:
        state.kind = AccumulatorState::Kind::MinMax;
        state.keeps_greatest = acc.function == AggregateFunction::Max;
        break;
      case AggregateFunction::Avg: state.kind = AccumulatorState::Kind::Avg; break;
    }
    states.push_back(state);
  }
  return states;
}

bool would_keep(const AccumulatorState& state, const ScalarValue& value) {
  if (state.kind != AccumulatorState::Kind::MinMax || std::holds_alternative<ScalarValue::Null>(value.value)) {
    return false;
  }
  // The first value that is not null is kept whatever it is. After that a Max holding 5 takes 7
  // but neither 3 nor another 5.
  if (!state.kept) return true;
  const auto order = compare_scalar_values(value, *state.kept);
  // Of two Real zeros the later is kept, as PostgreSQL's min and max of
  // doubles keep the later of two equal values.
  if (order == 0) return is_real_zero(value) && is_real_zero(*state.kept);
  return state.keeps_greatest ? order > 0 : order < 0;
}

OpenGroup open_group(std::span<const CompiledAccumulator> accumulators, std::optional<ScalarValue> key) {
  return OpenGroup{new_accumulator_set(accumulators), std::move(key)};
}

void accumulate_none(AccumulatorState& state, uint64_t n) {
  if (state.kind != AccumulatorState::Kind::Count) return;
  // Compares with the room left, since adding first could wrap: with the count 2 below the maximum
  // and n at 5, 5 exceeds 2 and the count becomes the maximum.
  state.count = n > std::numeric_limits<uint64_t>::max() - state.count ? std::numeric_limits<uint64_t>::max()
                                                                       : state.count + n;
}

Result<uint64_t> accumulate(AccumulatorState& state, const std::optional<ScalarValue>& value) {
  using Kind = AccumulatorState::Kind;
  // No value at all is a count(*) row and counts, whereas a Null value is skipped just below, even
  // by Count.
  if (!value) {
    if (state.kind == Kind::Count) add_saturating(state.count);
    return 0;
  }
  if (std::holds_alternative<ScalarValue::Null>(value->value)) return 0;
  switch (state.kind) {
    case Kind::Count: add_saturating(state.count); return 0;
    case Kind::Sum:
      if (!fold_if_number(state, value->value)) {
        return std::unexpected(Error::invalid_input("sum requires a numeric input"));
      }
      return 0;
    case Kind::Avg:
      if (!fold_if_number(state, value->value)) {
        return std::unexpected(Error::invalid_input("avg requires a numeric input"));
      }
      return 0;
    case Kind::MinMax: break;
  }
  if (!would_keep(state, *value)) return 0;
  // Measured before the kept value is overwritten. Going from "ab" to "abcde" reports 3 bytes;
  // going back to a shorter text reports 0, so the sum of the results never falls.
  const uint64_t old_length = text_length(state.kept);
  state.kept = *value;
  const uint64_t new_length = text_length(state.kept);
  return new_length > old_length ? new_length - old_length : 0;
}

Result<uint64_t> accumulate(AccumulatorState& state, const store::ScalarField& field) {
  using Kind = AccumulatorState::Kind;
  if (std::holds_alternative<store::MissingField>(field) || std::holds_alternative<store::NullField>(field)) return 0;
  if (state.kind == Kind::Count) {
    add_saturating(state.count);
    return 0;
  }
  // What gets past this line is a MinMax value, or one that Sum or Avg cannot fold, for which the
  // other overload makes the error.
  if (state.kind != Kind::MinMax && fold_if_number(state, field)) return 0;
  return accumulate(state, scalar_value_of(field));
}

std::vector<std::string> accumulator_labels(const AggregatePlan& plan, std::span<const uint64_t> positions) {
  std::vector<std::string> labels;
  labels.reserve(positions.size());
  for (uint64_t position : positions) {
    // A position outside the plan throws here, as at() checks its range.
    const CompiledAccumulator& acc = plan.accumulators.at(position);
    if (acc.function == AggregateFunction::CountStar || !acc.input) {
      labels.emplace_back(aggregate_function_label(acc.function));
    } else {
      labels.push_back(fmt::format("{}({})", aggregate_function_label(acc.function), acc.input->field));
    }
  }
  return labels;
}

}  // namespace dravino::engine::query::aggregate
