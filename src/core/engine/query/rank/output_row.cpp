/*
 * Computes how many bytes a result row counts for, adding a fixed part chosen by its rank to the
 * size of its projected fields. The sum is checked at each step, so an overflow becomes an error
 * instead of a small wrapped total.
 */
#include "core/engine/query/rank/output_row.h"

#include <limits>

namespace dravino::engine::query::rank {

namespace {

uint64_t fixed_bytes(const OutputRow::RowRank& rank) {
  using R = OutputRow;
  if (std::holds_alternative<R::Entity>(rank) || std::holds_alternative<R::Driver>(rank)) return 13;
  if (std::holds_alternative<R::Distance>(rank) || std::holds_alternative<R::Bm25>(rank) ||
      std::holds_alternative<R::Score>(rank)) {
    return 22;
  }
  if (std::holds_alternative<R::Unscored>(rank)) return 14;
  if (const auto* edge = std::get_if<R::Edge>(&rank)) return edge->value ? 22 : 14;
  // The branches above cover the other seven alternatives, so std::get cannot throw here. A text
  // "abc" counts 14 + 3 = 17.
  const auto& scalar = std::get<ScalarOrderValue>(rank).value;
  if (const auto* text = std::get_if<std::string>(&scalar)) return 14 + text->size();  // at most 1024 bytes
  if (std::holds_alternative<bool>(scalar)) return 15;
  return std::holds_alternative<ScalarOrderValue::Null>(scalar) ? 14 : 22;
}

}  // namespace

Result<uint64_t> output_row_bytes(const OutputRow& row) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t total = fixed_bytes(row.rank);
  const auto add = [&total](uint64_t n) {
    // Compares by subtraction, since total + n could itself wrap.
    if (n > kMax - total) return false;
    total += n;
    return true;
  };
  for (const auto& [name, value] : row.fields) {
    // json_text_len saturates at the largest count, which no real text reaches.
    const auto* json = std::get_if<JsonValue>(&value);
    const uint64_t text = json ? json::json_text_len(*json, 0) : 0;
    // An Entity row with one field "name" holding true counts 13 + 4 + 1 + 4 = 22.
    if (!add(name.size()) || !add(1) || text == kMax || !add(text)) {
      return std::unexpected(Error::invalid_input("query output size overflow"));
    }
  }
  return total;
}

}  // namespace dravino::engine::query::rank
