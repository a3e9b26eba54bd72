// RowValue: the value of one column or computed expression for one row, and
// of the arguments of the SQL functions. Eight kinds in a fixed order;
// Missing (the row has no such member) is distinct from Null. The debug text
// (`Int(5)`, `Text("abc")`, `Float(1.0)`) is what argument-kind errors quote.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/engine/store/error.h"
#include "core/json/json_value.h"
#include "core/kernel/fault.h"

namespace dravino::lang::value {

class RowValue {
 public:
  enum class Kind : uint8_t { Missing, Null, Bool, Int, Float, Text, Json, Id };

  static RowValue missing() { return RowValue(std::in_place_index<0>); }
  static RowValue null() { return RowValue(std::in_place_index<1>); }
  static RowValue boolean(bool v) { return RowValue(std::in_place_index<2>, v); }
  static RowValue integer(int64_t v) { return RowValue(std::in_place_index<3>, v); }
  static RowValue floating(double v) { return RowValue(std::in_place_index<4>, v); }
  static RowValue text(std::string v) { return RowValue(std::in_place_index<5>, std::move(v)); }
  // `v` is a JSON array or object; JSON scalars arrive as the kinds above.
  static RowValue json(JsonValue v) { return RowValue(std::in_place_index<6>, std::move(v)); }
  static RowValue id(engine::store::EntityId v) { return RowValue(std::in_place_index<7>, v); }

  Kind kind() const { return static_cast<Kind>(repr_.index()); }
  bool is_null_or_missing() const { return kind() == Kind::Missing || kind() == Kind::Null; }

  // Each accessor requires the matching kind (a broken contract otherwise).
  bool as_bool() const { return get<2>(); }
  int64_t as_int() const { return get<3>(); }
  double as_float() const { return get<4>(); }
  const std::string& as_text() const { return get<5>(); }
  std::string into_text() && {
    kernel::check(kind() == Kind::Text, "RowValue read as a kind it does not hold");
    return std::move(*std::get_if<5>(&repr_));
  }
  const JsonValue& as_json() const { return get<6>(); }
  engine::store::EntityId as_id() const { return get<7>(); }

  std::string debug() const;
  // The SQL display text under which catalog rows are shown and compared when
  // their values have no common order: MISSING, NULL, TRUE, FALSE, digits,
  // 'text' with each inner quote doubled, compact JSON, or
  // {collection}:{sequence}.
  std::string sql_text() const;
  bool operator==(const RowValue&) const = default;

 private:
  struct MissingTag {
    bool operator==(const MissingTag&) const = default;
  };
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  using Repr = std::variant<MissingTag, NullTag, bool, int64_t, double, std::string, JsonValue,
                            engine::store::EntityId>;

  template <size_t I, typename... Args>
  explicit RowValue(std::in_place_index_t<I> index, Args&&... args) : repr_(index, std::forward<Args>(args)...) {}
  template <size_t I>
  const std::variant_alternative_t<I, Repr>& get() const;

  Repr repr_;
};

template <size_t I>
const std::variant_alternative_t<I, RowValue::Repr>& RowValue::get() const {
  const auto* value = std::get_if<I>(&repr_);
  kernel::check(value != nullptr, "RowValue read as a kind it does not hold");
  return *value;
}

}  // namespace dravino::lang::value
