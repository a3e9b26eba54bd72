// ParamValue: one statement parameter ($1, $2, ...) after its JSON has been
// read, telling a whole number from a float, text from a vector and a scalar
// from a document before any compiler looks at it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_value.h"

namespace dravino::lang::value {

class ParamValue {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  // Seven variants in a fixed order: Null, Bool, Int, Float, Text, Vector, Json.
  using Repr = std::variant<Null, bool, int64_t, double, std::string, std::vector<float>, JsonValue>;
  enum class Kind : uint8_t { Null, Bool, Int, Float, Text, Vector, Json };

  // null, a bool, an integer within signed 64 bits (Int), any other number
  // (Float, the nearest double), a string, a non-empty array of numbers
  // (Vector, each the nearest binary32), any other array or object (Json).
  static ParamValue from_json(const JsonValue& json);

  explicit ParamValue(Repr repr) : repr_(std::move(repr)) {}
  Kind kind() const { return static_cast<Kind>(repr_.index()); }
  const Repr& repr() const { return repr_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&repr_);
  }
  bool operator==(const ParamValue&) const = default;

 private:
  Repr repr_;
};

// `Int(-5)`, `Float(3.0)`, `Text("abc")`, `Vector([1.0, 2.5])`,
// `Json(Array [Number(1)])`.
void fmt_debug(const ParamValue& value, std::string& out);

}  // namespace dravino::lang::value
