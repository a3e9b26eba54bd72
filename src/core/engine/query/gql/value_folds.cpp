/*
 * Implements the hashing and equality of values and value lists, and folds numbers into a SUM, an
 * AVG or a count. Integers and floats gather in separate totals that are joined when a result is
 * asked for.
 */
#include "core/engine/query/gql/value_folds.h"

#include <algorithm>
#include <limits>

namespace dravino::engine::query::gql {

size_t GqlValueHash::operator()(const GqlValue& v) const {
  GqlHasher h;
  v.hash(h);
  return static_cast<size_t>(h.finish());
}

size_t GqlValuesHash::operator()(const std::vector<GqlValue>& values) const {
  GqlHasher h;
  // The length is hashed first, in line with the equality below, under which lists of different
  // lengths differ.
  h.u64(values.size());
  for (const GqlValue& v : values) v.hash(h);
  return static_cast<size_t>(h.finish());
}

bool GqlValuesSame::operator()(const std::vector<GqlValue>& a, const std::vector<GqlValue>& b) const {
  return std::ranges::equal(a, b, GqlValueSame{});
}

bool NumberSum::add(const GqlValue& value) {
  switch (value.kind()) {
    case GqlValue::Kind::Int: int_sum_ += value.as_int(); break;
    case GqlValue::Kind::Float:
      float_sum_ += value.as_float();
      has_float_ = true;
      break;
    default: return false;
  }
  ++count_;
  return true;
}

std::optional<GqlValue> NumberSum::sum() const {
  if (count_ == 0) return GqlValue();
  if (has_float_) return GqlValue::floating(static_cast<double>(int_sum_) + float_sum_);
  // The range is tested on the final total: the largest Int plus 1 gives none, but adding -1
  // afterwards brings it back in range.
  if (int_sum_ < std::numeric_limits<int64_t>::min() || int_sum_ > std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return GqlValue::integer(static_cast<int64_t>(int_sum_));
}

GqlValue NumberSum::average() const {
  if (count_ == 0) return GqlValue();
  return GqlValue::floating((static_cast<double>(int_sum_) + float_sum_) / static_cast<double>(count_));
}

GqlValue count_value(uint64_t count) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Clamping comes before the cast, which would turn 2^63 into a negative Int.
  return GqlValue::integer(static_cast<int64_t>(std::min(count, kMax)));
}

}  // namespace dravino::engine::query::gql
