/*
 * Reads a JSON parameter into the typed variant and renders that variant as debug text. Reading
 * chooses the alternative from the JSON type tag, looking inside only for unsigned integers and
 * arrays. Rendering visits whichever alternative was stored and appends to the caller's string
 * without clearing it.
 */
#include "lang/value/param_value.h"

#include "core/json/json_debug.h"
#include "core/kernel/debug_text.h"

namespace dravino::lang::value {

ParamValue ParamValue::from_json(const JsonValue& json) {
  switch (json.type()) {
    case JsonValue::value_t::null:
      return ParamValue(Null{});
    case JsonValue::value_t::boolean:
      return ParamValue(json.get<bool>());
    case JsonValue::value_t::number_integer:
      return ParamValue(json.get<int64_t>());
    // A value up to 2^63-1 becomes Int, so 5 gives the same parameter whether it was tagged signed
    // or unsigned. 9223372036854775808 is one too large and becomes a Float.
    case JsonValue::value_t::number_unsigned: {
      auto v = json.get<uint64_t>();
      if (v <= static_cast<uint64_t>(INT64_MAX)) return ParamValue(static_cast<int64_t>(v));
      return ParamValue(static_cast<double>(v));
    }
    case JsonValue::value_t::number_float:
      return ParamValue(json.get<double>());
    case JsonValue::value_t::string:
      return ParamValue(json.get<std::string>());
    case JsonValue::value_t::array: {
      // Starting from "not empty" keeps [] a Json value, since a loop over no elements would leave
      // a true flag standing. [1, "a"] also stays whole as Json.
      bool numbers = !json.empty();
      for (const auto& element : json) numbers = numbers && element.is_number();
      if (!numbers) return ParamValue(json);
      std::vector<float> lanes;
      lanes.reserve(json.size());
      // Integers reach binary32 through the nearest double, as every number
      // of the JSON reader does.
      for (const auto& element : json) lanes.push_back(static_cast<float>(*json::json_as_f64(element)));
      return ParamValue(std::move(lanes));
    }
    default:
      return ParamValue(json);
  }
}

void fmt_debug(const ParamValue& value, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The branches must be chosen at compile time, because each body compiles only for its own
        // alternative.
        if constexpr (std::is_same_v<T, ParamValue::Null>) {
          out += "Null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "Bool(true)" : "Bool(false)";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += "Int(" + std::to_string(v) + ")";
        } else if constexpr (std::is_same_v<T, double>) {
          out += "Float(";
          kernel::debug_f64(v, out);
          out += ")";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += "Text(" + kernel::quote_debug(v) + ")";
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          out += "Vector([";
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            kernel::debug_f32(v[i], out);
          }
          out += "])";
        } else {
          out += "Json(" + json::json_debug_text(v) + ")";
        }
      },
      value.repr());
}

}  // namespace dravino::lang::value
