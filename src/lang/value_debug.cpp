/*
 * Builds debug texts for floats and JSON values. A float is first written in shortest scientific
 * form, split into bare digits and a decimal exponent, and laid out again from those two. JSON is
 * rendered by recursion, with arrays and objects calling back for their members and strings and
 * keys going through the same quoting.
 */
#include "lang/value_debug.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/kernel/debug_text.h"

namespace dravino::lang {

std::string float_debug_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);

  // The shortest scientific form, "d.ddde+XX", gives the digits and the exponent.
  char buf[64];
  // The shortest form of a double has at most 17 digits, so the buffer is large enough and ec
  // needs no check.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  if (magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4)) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    return out.append("e").append(std::to_string(exponent));
  }
  if (exponent >= 0) {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    // 1500 has digits "15" and exponent 3, so whole is 4 and two zeros are added: "1500.0". 12.5
    // has whole 2 and is split into "12" and "5" below.
    if (digits.size() <= whole) return out.append(digits).append(whole - digits.size(), '0').append(".0");
    return out.append(digits, 0, whole).append(".").append(digits, whole);
  }
  // 0.00025 has digits "25" and exponent -4, so three zeros follow the point.
  return out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
}

std::string json_debug_text(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null: return "Null";
    case JsonValue::value_t::boolean: return value.get<bool>() ? "Bool(true)" : "Bool(false)";
    case JsonValue::value_t::string: return "String(" + kernel::quote_debug(value.get_ref<const std::string&>()) + ")";
    case JsonValue::value_t::array: {
      std::string out = "Array [";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        out += json_debug_text(value[i]);
      }
      return out + "]";
    }
    case JsonValue::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += kernel::quote_debug(key) + ": " + json_debug_text(member);
      }
      return out + "}";
    }
    default: return "Number(" + value.dump() + ")";
  }
}

}  // namespace dravino::lang
