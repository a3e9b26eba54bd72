/*
 * Writes a JSON value as one line of text by recursion: an array or object puts its own brackets
 * and separators around what json_debug_text gives for each member, and strings and member names
 * go through kernel::quote_debug.
 */
#include "core/json/json_debug.h"

#include "core/kernel/debug_text.h"

namespace dravino::json {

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
    // The number types share this branch, so 1 and 1.5 read Number(1) and Number(1.5).
    default: return "Number(" + value.dump() + ")";
  }
}

}  // namespace dravino::json
