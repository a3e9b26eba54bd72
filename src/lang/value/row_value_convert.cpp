#include "lang/value/row_value_convert.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace dravino::lang::value {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[400];  // the longest plain double has 309 integer digits
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

LangResult<std::string> row_value_text(const RowValue& value, std::string_view context) {
  switch (value.kind()) {
    case RowValue::Kind::Bool: return value.as_bool() ? "true" : "false";
    case RowValue::Kind::Int: return fmt::format("{}", value.as_int());
    case RowValue::Kind::Float: return float_text(value.as_float());
    case RowValue::Kind::Text: return value.as_text();
    default:
      return std::unexpected(
          LangError::parameter(fmt::format("{} takes text and the row holds {}", context, value.debug())));
  }
}

LangResult<int64_t> row_value_whole_number(const RowValue& value, std::string_view context) {
  if (value.kind() == RowValue::Kind::Int) return value.as_int();
  if (value.kind() == RowValue::Kind::Float) {
    const double x = value.as_float();
    if (std::isfinite(x) && x == std::trunc(x)) {
      constexpr double kTwo63 = 9223372036854775808.0;
      if (x >= kTwo63) return std::numeric_limits<int64_t>::max();
      if (x < -kTwo63) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(x);
    }
  }
  return std::unexpected(
      LangError::parameter(fmt::format("{} takes a whole number and the row holds {}", context, value.debug())));
}

}  // namespace dravino::lang::value
