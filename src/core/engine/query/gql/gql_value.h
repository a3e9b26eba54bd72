// GqlValue: a value of the GQL runtime. Kinds, in their fixed order (the
// kind code is the position): Null, Bool, Int (signed 64-bit), Float
// (binary64), Text and Json. Text and JSON are shared and immutable, so a
// value copies in constant time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "core/json/json_value.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

class GqlValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Float, Text, Json };

  using SharedText = std::shared_ptr<const std::string>;
  using SharedJson = std::shared_ptr<const JsonValue>;

  GqlValue() = default;
  static GqlValue boolean(bool v) { return GqlValue(v); }
  static GqlValue integer(int64_t v) { return GqlValue(v); }
  static GqlValue floating(double v) { return GqlValue(v); }
  static GqlValue text(SharedText v) { return GqlValue(std::move(v)); }
  static GqlValue text(std::string v) { return GqlValue(std::make_shared<const std::string>(std::move(v))); }
  static GqlValue json(SharedJson v) { return GqlValue(std::move(v)); }
  static GqlValue json(JsonValue v) {
    return GqlValue(std::make_shared<const JsonValue>(std::move(v)));
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor requires its kind.
  bool as_bool() const { return get<bool>(); }
  int64_t as_int() const { return get<int64_t>(); }
  double as_float() const { return get<double>(); }
  const std::string& as_text() const { return *get<SharedText>(); }
  const JsonValue& as_json() const { return *get<SharedJson>(); }

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, SharedText, SharedJson>;
  template <typename T>
  explicit GqlValue(T&& v) : value_(std::forward<T>(v)) {}

  template <typename T>
  const T& get() const {
    const T* v = std::get_if<T>(&value_);
    kernel::check(v != nullptr, "a GQL value is read as its own kind");
    return *v;
  }

  Storage value_;
};

}  // namespace dravino::engine::query::gql
