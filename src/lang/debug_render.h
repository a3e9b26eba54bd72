// The one-line debug text of parsed values, as refusals and EXPLAIN show
// them: `Variant`, `Variant(a, b)`, `Record { field: value, ... }`, lists in
// brackets, texts quoted with escapes, floats in their shortest exact digits.
#pragma once

#include <string>
#include <string_view>

namespace dravino::lang {

void debug_str(std::string_view text, std::string& out);
void debug_bool(bool value, std::string& out);
// Shortest digits that read back; exponent form from 1e16 up and below 1e-4,
// else plain with at least one digit after the point (1.0, -0.0, 1.5e-5).
void debug_f64(double value, std::string& out);

// The debug text of any value that has an fmt_debug.
template <typename T>
std::string debug_text(const T& value) {
  std::string out;
  fmt_debug(value, out);
  return out;
}

}  // namespace dravino::lang
