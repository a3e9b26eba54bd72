// JsonValue: the one JSON value of the system (arguments, answers, JSON
// fields, folded constants). Objects are ordered maps, so members are kept in
// ascending byte order of their names. A number is an unsigned integer (every
// non-negative whole number), a signed integer (every negative one) or a
// double; the helpers below keep integers in that form and never let an
// integer equal a double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The library's release of a non-empty array or object first gathers its
// members into a vector of its own, taking memory inside a destructor that
// may not throw: memory that has run out there would end the process. This
// release takes none (json_release.cpp). Declared here, before any use, as
// every file reaches the JSON value through this header.
//
// For the same reason a JSON value is never compared with a C string: the
// library's comparison makes a JSON value of the string inside a function
// that may not throw. json_is_text compares in place.
namespace nlohmann {
template <>
void json::json_value::destroy(json::value_t t);

bool operator==(const json&, const char*) = delete;
bool operator!=(const json&, const char*) = delete;
bool operator==(const char*, const json&) = delete;
bool operator!=(const char*, const json&) = delete;
}  // namespace nlohmann

namespace dravino::json {

using JsonValue = nlohmann::json;

// A fault of the JSON reader; displayed "{description} at line {} column {}"
// (both counted from 1, the column in bytes).
struct JsonSyntaxError {
  std::string description;
  size_t line = 0;
  size_t column = 0;

  std::string display() const;
};

inline constexpr size_t kJsonTextMaxDepth = 128;

// Reads exactly one JSON value, with arrays and objects nested at most
// `max_depth` levels, surrounded by nothing but JSON white space (space, tab,
// line feed, carriage return). Integers come back in their normal form.
std::expected<JsonValue, JsonSyntaxError> parse_json(std::string_view text, size_t max_depth = kJsonTextMaxDepth);

// Puts every non-negative signed integer into the unsigned form, throughout.
void normalize_json_integers(JsonValue& value);

// Whether `value` is the JSON string `text`.
inline bool json_is_text(const JsonValue& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Structural equality: integers equal integers of the same value whatever
// their form, doubles equal doubles of the same value, and an integer never
// equals a double (1 and 1.0 differ).
bool json_values_equal(const JsonValue& a, const JsonValue& b);

// Structural equality across number forms, as query filters compare: an
// integer equals a double without a fraction of the same value (5 and 5.0;
// an unsigned and a negative integer never), 0.0 equals -0.0; arrays by
// elements in order, objects by the same keys with equal values.
bool json_values_equal_numeric(const JsonValue& a, const JsonValue& b);

// The value of an integer that fits a signed 64-bit integer; none for any
// other value (doubles, even integral ones, included).
std::optional<int64_t> json_as_i64(const JsonValue& value);
// Any number as the nearest double; none for a non-number.
std::optional<double> json_as_f64(const JsonValue& value);

// Compact JSON text: no white space; integers in decimal; doubles in the
// shortest form that reads back to the same value, always with a fraction or
// an exponent (1.0, 0.25, 1e16, 1.5e-5), non-finite ones as null; strings
// with \" \\ \b \f \n \r \t, other control characters as \u00XX (lower-case
// hex) and every other character as its UTF-8 bytes; object members in
// ascending byte order of their names.
std::string render_json(const JsonValue& value);
void append_json(std::string& out, const JsonValue& value);
// The pieces append_json writes scalars with, for a writer that holds
// values of its own: a string, a double (null when not finite) and an
// integer, each exactly as append_json writes it.
void append_json_string(std::string& out, std::string_view s);
void append_json_double(std::string& out, double d);
void append_json_integer(std::string& out, int64_t v);
// `count` plus the byte length of render_json(value), computed without
// writing it, saturating at 2^64 - 1.
uint64_t json_text_len(const JsonValue& value, uint64_t count);

}  // namespace dravino::json

namespace dravino {
using json::JsonValue;
}  // namespace dravino
