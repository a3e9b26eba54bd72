#include "core/engine/query/rank/output_row.h"

#include <limits>

namespace dravino::engine::query::rank {

namespace {

uint64_t fixed_bytes(const OutputRow::OrderValue& value) {
  if (std::holds_alternative<OutputRow::NoOrderValue>(value)) return 13;
  if (std::holds_alternative<double>(value)) return 22;
  if (std::holds_alternative<OutputRow::Unscored>(value)) return 14;
  if (const auto* edge = std::get_if<OutputRow::EdgeValue>(&value)) return edge->value ? 22 : 14;
  const auto& scalar = std::get<ScalarOrderValue>(value).value;
  if (const auto* text = std::get_if<std::string>(&scalar)) return 14 + text->size();  // at most 1024 bytes
  if (std::holds_alternative<bool>(scalar)) return 15;
  return std::holds_alternative<ScalarOrderValue::Null>(scalar) ? 14 : 22;
}

}  // namespace

Result<uint64_t> output_row_bytes(const OutputRow& row) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t total = fixed_bytes(row.order_value);
  const auto add = [&total](uint64_t n) {
    if (n > kMax - total) return false;
    total += n;
    return true;
  };
  for (const auto& [name, value] : row.fields) {
    // json_text_len saturates at the largest count, which no real text reaches.
    const uint64_t text = value ? json::json_text_len(*value, 0) : 0;
    if (!add(name.size()) || !add(1) || text == kMax || !add(text)) {
      return std::unexpected(Error::invalid_input("query output size overflow"));
    }
  }
  return total;
}

}  // namespace dravino::engine::query::rank
