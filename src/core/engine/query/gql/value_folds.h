// What the GQL aggregates over rows (the Aggregate operator) and over the
// elements of one list (list folds) share: hash sets keyed by the total
// order of GqlValue, so that Int 1 and Float 1.0 are one member and NULL
// equals NULL, and the sum of numbers, accumulated in 128 bits so that
// only the final integer SUM can leave the 64-bit range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/engine/query/gql/gql_value.h"

namespace dravino::engine::query::gql {

struct GqlValueHash {
  size_t operator()(const GqlValue& v) const;
};
struct GqlValueSame {
  bool operator()(const GqlValue& a, const GqlValue& b) const { return GqlValue::total_cmp(a, b) == 0; }
};
// Lists of values (whole rows, grouping keys): equal when of one length
// and equal pair by pair.
struct GqlValuesHash {
  size_t operator()(const std::vector<GqlValue>& values) const;
};
struct GqlValuesSame {
  bool operator()(const std::vector<GqlValue>& a, const std::vector<GqlValue>& b) const;
};

using GqlValueSet = std::unordered_set<GqlValue, GqlValueHash, GqlValueSame>;
using GqlRowSet = std::unordered_set<std::vector<GqlValue>, GqlValuesHash, GqlValuesSame>;
template <typename T>
using GqlKeyMap = std::unordered_map<std::vector<GqlValue>, T, GqlValuesHash, GqlValuesSame>;

// The running SUM and AVG of Int and Float values.
class NumberSum {
 public:
  // Adds an Int or a Float; false, adding nothing, for any other kind.
  bool add(const GqlValue& value);
  uint64_t count() const { return count_; }
  // NULL over no numbers; a Float once a Float was added; else the Int,
  // none when it lies outside the signed 64-bit range.
  std::optional<GqlValue> sum() const;
  // NULL over no numbers, else always a Float.
  GqlValue average() const;

 private:
  __int128 int_sum_ = 0;
  double float_sum_ = 0;
  bool has_float_ = false;
  uint64_t count_ = 0;
};

// A count as the Int an aggregate gives, held at the largest Int.
GqlValue count_value(uint64_t count);

}  // namespace dravino::engine::query::gql
