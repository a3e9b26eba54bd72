/*
 * Turns the accumulator states of one group into output values, filters the group by HAVING and
 * orders finished rows. HAVING and the sort share one conversion to a double and one comparison,
 * so both rank values alike. The states are consumed on the way: kept values and the group key are
 * moved into the row.
 */
#include "core/engine/query/aggregate/finish_group.h"

#include <algorithm>
#include <limits>

namespace dravino::engine::query::aggregate {
namespace {

using StateKind = AccumulatorState::Kind;

Result<AccumulatorValue> finished_value(AccumulatorState& state) {
  switch (state.kind) {
    case StateKind::Count: return AccumulatorValue{AccumulatorValue::Count{state.count}};
    case StateKind::Sum:
      // A sum over no folded input is Null rather than 0.
      if (!state.any_folded) return AccumulatorValue{AccumulatorValue::Null{}};
      // One folded Real makes the whole sum a double, so the 64-bit range test below applies to
      // all-Int sums alone.
      if (state.real_folded) return AccumulatorValue{static_cast<double>(state.int_sum) + state.real_sum};
      if (state.int_sum < std::numeric_limits<int64_t>::min() || state.int_sum > std::numeric_limits<int64_t>::max()) {
        return std::unexpected(Error::invalid_input("sum exceeds the range of a 64-bit integer"));
      }
      return AccumulatorValue{static_cast<int64_t>(state.int_sum)};
    case StateKind::Avg: {
      // Returns Null before the division, which would otherwise be 0 / 0. For inputs 1, 2 and 1.5
      // the result is (1.5 + 3) / 3 = 1.5.
      if (state.count == 0) return AccumulatorValue{AccumulatorValue::Null{}};
      const double real = state.real_folded ? state.real_sum : 0.0;
      return AccumulatorValue{(real + static_cast<double>(state.int_sum)) / static_cast<double>(state.count)};
    }
    case StateKind::MinMax: break;
  }
  if (!state.kept) return AccumulatorValue{AccumulatorValue::Null{}};
  return std::visit(
      [](auto&& v) -> AccumulatorValue {
        using T = std::decay_t<decltype(v)>;
        // The two Null types are distinct, so this one is translated; the other alternatives pass
        // over with their type unchanged.
        if constexpr (std::is_same_v<T, ScalarValue::Null>) {
          return AccumulatorValue{AccumulatorValue::Null{}};
        } else {
          return AccumulatorValue{std::move(v)};
        }
      },
      std::move(state.kept->value));
}

// Large integers lose precision here: 9007199254740993 becomes 9007199254740992.0, so HAVING and
// the sort treat the two as equal.
std::optional<double> numeric_key(const AccumulatorValue& value) {
  if (const auto* c = std::get_if<AccumulatorValue::Count>(&value.value)) return static_cast<double>(c->value);
  if (const auto* i = std::get_if<int64_t>(&value.value)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(&value.value)) return *f;
  if (const auto* b = std::get_if<bool>(&value.value)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

bool having_holds(double key, const HavingPredicate& having) {
  const auto order = numeric_order(key, having.value);
  switch (having.comparison) {
    case HavingComparison::Eq: return order == 0;
    case HavingComparison::Ne: return order != 0;
    case HavingComparison::Lt: return order < 0;
    case HavingComparison::Le: return order <= 0;
    case HavingComparison::Gt: return order > 0;
    case HavingComparison::Ge: return order >= 0;
  }
  return false;
}

}  // namespace

Result<std::optional<GroupRow>> finish_group(OpenGroup group, std::span<const HavingPredicate> having) {
  GroupRow row;
  row.values.reserve(group.states.size());
  // All values are finished before HAVING is tested, so a sum out of range is an error even for a
  // group that a predicate would drop.
  for (AccumulatorState& state : group.states) {
    auto value = finished_value(state);
    if (!value) return std::unexpected(std::move(value.error()));
    row.values.push_back(std::move(*value));
  }
  for (const HavingPredicate& predicate : having) {
    const auto key = numeric_key(row.values.at(predicate.accumulator));
    // A value without a numeric key fails every comparison, Ne included: a Null sum does not pass
    // "sum <> 5".
    if (!key || !having_holds(*key, predicate)) return std::nullopt;
  }
  row.key = std::move(group.key);
  return row;
}

void sort_group_rows(const GroupOrder& order, std::vector<GroupRow>& rows) {
  if (order.kind != GroupOrder::Kind::Accumulator) return;
  const size_t p = order.accumulator;
  const bool descending = order.descending;
  const auto before = [p, descending](const GroupRow& a, const GroupRow& b) {
    const auto ka = numeric_key(a.values.at(p));
    const auto kb = numeric_key(b.values.at(p));
    if (ka && kb) {
      const auto c = numeric_order(*ka, *kb);
      // Only unequal keys are decided here. Equal ones fall through to the group key, which
      // ignores the direction: sums a=5, b=5, c=7 descending give c, a, b.
      if (c != 0) return descending ? c > 0 : c < 0;
    } else if (ka || kb) {
      // Values without a numeric key count as greater than every number.
      return descending ? kb.has_value() : ka.has_value();
    }
    // Without two group keys the rows count as equivalent, and the stable sort keeps their
    // incoming order.
    if (!a.key || !b.key) return false;
    return compare_scalar_values(*a.key, *b.key) < 0;
  };
  std::stable_sort(rows.begin(), rows.end(), before);
}

}  // namespace dravino::engine::query::aggregate
