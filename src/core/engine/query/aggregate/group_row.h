// The result of one finished group: its accumulators' values in
// accumulator order and its key (absent without a group key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/query/aggregate/scalar_value.h"

namespace dravino::engine::query::aggregate {

struct AccumulatorValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Count {
    uint64_t value = 0;
    bool operator==(const Count&) const = default;
  };
  std::variant<Null, Count, int64_t, double, std::string, bool> value;
  bool operator==(const AccumulatorValue&) const = default;
};

struct GroupRow {
  std::vector<AccumulatorValue> values;
  std::optional<ScalarValue> key;
};

}  // namespace dravino::engine::query::aggregate
