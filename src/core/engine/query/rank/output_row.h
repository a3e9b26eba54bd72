// OutputRow: one row of a result page as page assembly builds it, and the
// bytes it counts against the OutputBytes budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/query/rank/scalar_order.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::query::rank {

struct OutputRow {
  // The value the row was ranked by: none (EntityId and Driver orders), a
  // Scalar order's value, a score or distance, Unscored (no vector), or the
  // Edge order's optional number.
  struct NoOrderValue {};
  struct Unscored {};
  struct EdgeValue {
    std::optional<double> value;
  };
  using OrderValue = std::variant<NoOrderValue, ScalarOrderValue, double, Unscored, EdgeValue>;

  store::EntityId entity;
  std::vector<std::pair<std::string, std::optional<JsonValue>>> fields;  // a field without a value: none
  OrderValue order_value;
};

// The row's bytes: a fixed part by its order value (13 none; a scalar 14,
// plus 1 boolean, 8 number, or the text's length; 22 a score; 14 unscored;
// 14 or 22 an edge value), then per field its name's length, 1 and its
// value's JSON text length. InvalidInput "query output size overflow" past
// 2^64 - 1.
Result<uint64_t> output_row_bytes(const OutputRow& row);

}  // namespace dravino::engine::query::rank
