/*
 * Computes the value an UPDATE stores in one column of one row. A row expression gets its inputs
 * either from a JSON document by column name or from stored scalar fields by slot; both routes
 * meet in assignment_of, which evaluates the expression and passes the result to convert. The
 * expression sees its inputs as a bare span, so both routes must supply them in the same order. A
 * drawn value uses neither route and is bound again on each call.
 */
#include "lang/lower/set_evaluator.h"

#include <fmt/format.h>

#include <cmath>

#include "lang/compile/column_binding.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/row_eval.h"
#include "lang/overloaded.h"
#include "lang/value/geometry_text.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::lower {

namespace {

using value::RowValue;
using Tag = engine::store::Kind::Tag;

// `reason` is spliced in after "the column is", so the text of a Refusal has to read on from those
// words.
engine::Error not_convertible(std::string_view column, std::string_view reason) {
  return engine::Error::invalid_input_owned(fmt::format(
      "UPDATE ... SET `{}`: the column is {} and the row expression produced a value that is not", column, reason));
}

// The stored form of `value` in a column of `kind`, or the reason it has none.
struct Refusal {
  // A view that owns nothing: the reasons are string literals, and one built from a temporary
  // string would dangle.
  std::string_view reason;
};

// The value's kind picks the case and the column's tag decides within it. Missing and null both
// become JSON null whatever the column, and a Json column takes each kind of value except Id.
std::variant<JsonValue, Refusal> convert(const RowValue& value, const engine::store::Kind& kind) {
  const Tag tag = kind.tag();
  switch (value.kind()) {
    case RowValue::Kind::Missing:
    case RowValue::Kind::Null: return JsonValue(nullptr);
    case RowValue::Kind::Bool:
      if (tag == Tag::Bool || tag == Tag::Json) return JsonValue(value.as_bool());
      return Refusal{"not BOOLEAN"};
    case RowValue::Kind::Int:
      if (tag == Tag::Int || tag == Tag::Json) return JsonValue(value.as_int());
      // Widening to double can round beyond 2^53: 9007199254740993 is stored as 9007199254740992.
      if (tag == Tag::Real) return JsonValue(static_cast<double>(value.as_int()));
      return Refusal{"not a number"};
    case RowValue::Kind::Float: {
      const double f = value.as_float();
      // 3.0 is stored as the integer 3, while 3.5, NaN and the infinities are refused. The range
      // is tested before the cast because converting an out-of-range double to an integer is
      // undefined.
      if (tag == Tag::Int) {
        // Whole and within i64: 2^63 itself is already past it.
        if (std::isfinite(f) && std::trunc(f) == f && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
          return JsonValue(static_cast<int64_t>(f));
        }
        return Refusal{"not a number"};
      }
      // JSON has no number for NaN or infinity, so here they become null instead of a refusal.
      if (tag == Tag::Real || tag == Tag::Json) return std::isfinite(f) ? JsonValue(f) : JsonValue(nullptr);
      return Refusal{"not a number"};
    }
    case RowValue::Kind::Text:
      if (tag == Tag::Text || tag == Tag::Json) return JsonValue(value.as_text());
      return Refusal{"not TEXT"};
    case RowValue::Kind::Json:
      if (tag == Tag::Json) return value.as_json();
      if (tag == Tag::Geo || tag == Tag::Point) {
        // Parsing only validates: what gets stored is the original JSON, not the parsed shape. A
        // valid polygon passes for a Geo column and is refused for a Point column.
        auto shape = value::parse_geojson(value.as_json());
        if (!shape) return Refusal{"not a geometry"};
        if (tag == Tag::Point && shape->kind() != engine::geometry::ShapeKind::Point) return Refusal{"not a Point"};
        return value.as_json();
      }
      return Refusal{"not JSONB"};
    case RowValue::Kind::Id: return Refusal{"a declared column, and `_id` is the row identity"};
  }
  // Reached only by a kind that no case names.
  return Refusal{"not JSONB"};
}

// A stored scalar field as row_value_of_json makes its JSON: a Real stays
// a float even when whole.
RowValue row_value_of_field(const engine::store::ScalarField& field) {
  using engine::store::MissingField;
  using engine::store::NullField;
  // Text arrives as a view and is copied into an owned string, since evaluate_fields keeps its
  // values in a buffer that outlives the call.
  return std::visit(Overloaded{
                        [](MissingField) { return RowValue::missing(); },
                        [](NullField) { return RowValue::null(); },
                        [](bool b) { return RowValue::boolean(b); },
                        [](int64_t i) { return RowValue::integer(i); },
                        [](double d) { return RowValue::floating(d); },
                        [](std::string_view text) { return RowValue::text(std::string(text)); },
                    },
                    field);
}

engine::Result<JsonValue> assignment_of(std::string_view column, const engine::store::Kind& kind,
                                        const compile::CompiledRowExpr& expr, std::span<const RowValue> values) {
  auto result = compile::eval_row_expr(expr, values);
  if (!result) {
    // An error with a SQLSTATE (a bigint overflow, say) keeps it on its way
    // through the write pass, as the statement's own error.
    const LangError& e = result.error();
    if (e.kind() == LangError::Kind::Sql) return std::unexpected(engine::Error::constraint(e.sqlstate(), e.text()));
    // Other errors are reduced to their display text and reported as invalid input.
    return std::unexpected(engine::Error::invalid_input_owned(e.display()));
  }
  auto converted = convert(*result, kind);
  if (auto* refusal = std::get_if<Refusal>(&converted)) return std::unexpected(not_convertible(column, refusal->reason));
  // The refusal was ruled out above, so the variant holds a JsonValue here.
  return std::move(std::get<JsonValue>(converted));
}

}  // namespace

engine::Result<JsonValue> eval_update_assignment(std::string_view column, const engine::store::Kind& kind,
                                                 const compile::CompiledRowExpr& expr,
                                                 std::span<const std::string> input_columns,
                                                 const JsonValue& document) {
  std::vector<RowValue> values;
  values.reserve(input_columns.size());
  for (const auto& name : input_columns) {
    // An absent member, or a document that is not an object, yields a missing value instead of
    // being skipped, which keeps positions aligned: inputs a, b over {"b": 2} give missing, 2.
    auto member = document.is_object() ? document.find(name) : document.end();
    values.push_back(member == document.end() ? RowValue::missing() : value::row_value_of_json(*member));
  }
  return assignment_of(column, kind, expr, values);
}

std::optional<engine::Result<JsonValue>> RowExprEvaluator::evaluate_fields(
    std::span<const engine::store::ScalarField> fields, std::span<const uint32_t> slots) {
  // Clearing drops the previous row's values, which would otherwise come first in the span. Slots
  // index `fields` unchecked, so each must be in range.
  values_.clear();
  for (const uint32_t slot : slots) values_.push_back(row_value_of_field(fields[slot]));
  return assignment_of(column_, expr_.kind, expr_.expr, values_);
}

engine::Result<JsonValue> DrawnValueEvaluator::evaluate(const JsonValue&) {
  // Notices from the repeated binding collect in this local list and are dropped on return.
  std::vector<std::string> notices;
  compile::CompileCtx ctx(db_, drawn_.params, notices, {}, nullptr);
  auto bound = compile::bind_column_value(ctx, collection_, column_, drawn_.operand);
  if (!bound) return std::unexpected(engine::Error::invalid_input_owned(bound.error().display()));
  return std::move(*bound);
}

}  // namespace dravino::lang::lower
