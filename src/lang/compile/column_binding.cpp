/*
 * Turns a written operand into the JSON value a column stores, or into an error naming what does
 * not fit. Control splits on whether the column has a declared date/time type: bind_declared_time
 * then yields whole microseconds, and otherwise bind_kind folds the operand and hands JSON,
 * geometry and vectors to their own helpers. The two entry points that take a CompileCtx also
 * leave a fold note there, while bind_column_facts works from a plain BindContext and leaves none.
 */
#include "lang/compile/column_binding.h"

#include <fmt/format.h>

#include <cmath>

#include "core/engine/store/geojson_field.h"
#include "lang/compile/bind.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/constant.h"
#include "lang/try.h"
#include "lang/value/calendar.h"
#include "lang/value/geometry_text.h"

namespace dravino::lang::compile {

namespace {

using Tag = engine::store::Kind::Tag;

// These two texts end the note "{operand} is folded at prepare by ...". They differ, so a vector
// operand can carry both notes without one being dropped as a duplicate.
constexpr std::string_view kValueFold = "a value read into the plan";
constexpr std::string_view kVectorFold = "a vector read into the plan";

// The format string is chosen at run time, so it is not checked at compile time: it may hold at
// most two placeholders, the column first and the rendered value second.
LangError column_refusal(std::string_view text, std::string_view column, const JsonValue& value) {
  return LangError::parameter(fmt::format(fmt::runtime(text), column, json::render_json(value)));
}

// GeoJSON given as a value or as text in braces stays as written; other
// geometry text is rendered as GeoJSON. A Point column takes only a Point.
LangResult<JsonValue> bind_geometry(JsonValue value, bool point_only, std::string_view column) {
  // The first character that is not white space picks the reader: text such as " {..." is parsed
  // as GeoJSON, anything else goes to parse_geometry_text. Blank text has no such character, and
  // the npos test keeps it from being indexed.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos && text[first] == '{') {
      auto parsed = json::parse_json(text);
      if (!parsed) {
        return std::unexpected(LangError::parameter(fmt::format("`{}`: GeoJSON: {}", column, parsed.error().display())));
      }
      // This assignment replaces the string that `text` refers to, so `text` must not be read
      // after it.
      value = std::move(*parsed);
    } else {
      auto shape = value::parse_geometry_text(text);
      if (!shape) return std::unexpected(LangError::parameter(fmt::format("`{}`: {}", column, shape.error().display())));
      value = engine::store::shape_to_geojson(*shape);
    }
  }
  // Both the text forms and a value given directly pass through here, so malformed GeoJSON is
  // refused whichever way it arrived. The parsed shape serves the check alone; the JSON itself is
  // what gets returned.
  const value::Shape shape = LANG_TRY(value::parse_geojson(value));
  if (point_only && !std::holds_alternative<engine::geometry::Point>(shape)) {
    return std::unexpected(
        LangError::parameter(fmt::format("`{}` is GEOMETRY(Point,4326) and the value is not a Point", column)));
  }
  return value;
}

// A string literal is the text of the JSON value, as PostgreSQL reads a
// jsonb literal; any other value, a parameter's JSON among them, is the
// value itself.
LangResult<JsonValue> bind_json(JsonValue value, const sql::Operand& operand, std::string_view column) {
  // The kind of operand decides, not just the folded value. The literal '{"a":1}' becomes an
  // object and the literal 'abc' is refused with 22P02, but a parameter holding the string abc
  // stays a JSON string.
  if (!operand.as<sql::Operand::Str>() || !value.is_string()) return value;
  auto parsed = json::parse_json(value.get_ref<const std::string&>());
  if (!parsed) {
    return std::unexpected(LangError::sql(fmt::format("`{}` is a JSON column and the text {} is not JSON: {}", column,
                                                      json::render_json(value), parsed.error().display()),
                                          "22P02"));
  }
  return std::move(*parsed);
}

// Reads the operand through bind_vector rather than from a folded value, then requires exactly
// `dimension` elements: three floats for a VECTOR(4) column are refused, neither padded nor cut.
LangResult<JsonValue> bind_vector_value(const BindContext& bind, uint64_t dimension, const sql::Operand& operand,
                                        std::string_view column) {
  const std::vector<float> vector = LANG_TRY(bind_vector(bind, operand));
  if (vector.size() != dimension) {
    return std::unexpected(LangError::parameter(
        fmt::format("`{}` is VECTOR({}) and the value has {} dimension(s)", column, dimension, vector.size())));
  }
  JsonValue out = JsonValue::array();
  for (float element : vector) {
    // JSON has no number for NaN or infinity, so such an element is written as null. Widening a
    // float to double is exact, which means 0.1f appears as about 0.100000001490116 and not as
    // 0.1.
    out.push_back(std::isfinite(element) ? JsonValue(static_cast<double>(element)) : JsonValue(nullptr));
  }
  return out;
}

LangResult<JsonValue> bind_kind(const BindContext& bind, const engine::store::Kind& kind, const sql::Operand& operand,
                                std::string_view column) {
  // Vectors are handled before the common fold below because their elements are read from the
  // operand itself by bind_vector_value.
  if (kind.tag() == Tag::Vector) {
    // NULL needs no vector reading.
    if (std::holds_alternative<sql::Operand::Null>(operand.value)) return JsonValue(nullptr);
    // Folded here just to find out whether the operand comes to NULL, as a parameter may. A null
    // returns before the dimension check, which it could not pass.
    JsonValue folded = LANG_TRY(eval_constant(bind, operand));
    if (folded.is_null()) return folded;
    return bind_vector_value(bind, kind.dimension(), operand, column);
  }
  JsonValue value = LANG_TRY(eval_constant(bind, operand));
  if (value.is_null()) return value;
  // Null has already returned, so the cases below test a real value. Text, Int, Real and Bool hand
  // it back unchanged or refuse it; Json, Geo and Point may replace it with a parsed form.
  switch (kind.tag()) {
    case Tag::Text:
      if (value.is_string()) return value;
      return std::unexpected(column_refusal("`{}` is TEXT and the value is {}", column, value));
    case Tag::Int:
      if (json::json_as_i64(value)) return value;
      return std::unexpected(column_refusal("`{}` is an integer column and the value is {}", column, value));
    case Tag::Real:
      if (value.is_number()) return value;
      return std::unexpected(column_refusal("`{}` is REAL and the value is {}", column, value));
    case Tag::Bool:
      if (value.is_boolean()) return value;
      return std::unexpected(column_refusal("`{}` is BOOLEAN and the value is {}", column, value));
    case Tag::Json: return bind_json(std::move(value), operand, column);
    case Tag::Geo: return bind_geometry(std::move(value), false, column);
    case Tag::Point: return bind_geometry(std::move(value), true, column);
    case Tag::Vector: break;
  }
  // Vector returned before the switch, and the other cases return within it, so no kind listed
  // above gets here.
  return std::unexpected(LangError::engine("unreachable column kind"));
}

// Brings a date/time literal or a whole number to one form, integer microseconds. NULL returns
// first and skips the DATE check.
LangResult<JsonValue> bind_declared_time(const BindContext& bind, const sql::Operand& operand, std::string_view column,
                                         std::string_view declared_type) {
  JsonValue value = LANG_TRY(eval_constant(bind, operand));
  if (value.is_null()) return value;
  int64_t micros = 0;
  if (value.is_string()) {
    micros = LANG_TRY(value::parse_timestamp(value.get_ref<const std::string&>()));
  } else if (auto whole = json::json_as_i64(value)) {
    // A whole number is taken as microseconds without scaling: 1500000 means one and a half
    // seconds, not 1500000 seconds.
    micros = *whole;
  } else if (value.is_number()) {
    // Reached by numbers json_as_i64 did not accept, such as 1.5, so that they get a different
    // message from values of the wrong type.
    return std::unexpected(LangError::parameter(fmt::format("`{}` is declared {} and stores whole microseconds; {} is not a whole number",
                                                            column, declared_type, json::render_json(value))));
  } else {
    return std::unexpected(LangError::parameter(
        fmt::format("`{}` is declared {} and {} is neither a date/time literal nor a whole number of microseconds",
                    column, declared_type, json::render_json(value))));
  }
  if (declared_type == "DATE") {
    // Truncating to the day must change nothing. 86400000000 is midnight of 1970-01-02 and passes;
    // 86400000001 truncates to 86400000000, differs, and is refused. A literal and a plain number
    // go through the same test.
    const int64_t midnight = LANG_TRY(value::truncate_to_unit(value::TimeUnit::Day, micros));
    if (midnight != micros) {
      return std::unexpected(LangError::parameter(
          fmt::format("`{}` is declared DATE, which is midnight UTC of its day; `{}` carries a time of day and would "
                      "be truncated silently",
                      column, json::render_json(value))));
    }
  }
  return JsonValue(micros);
}

}  // namespace

LangResult<JsonValue> bind_kind_value(CompileCtx& ctx, const engine::store::Kind& kind, const sql::Operand& operand,
                                      std::string_view column) {
  // The note is made before binding, so it is in the context even when the value is then refused.
  // An operand that needs no binding leaves none.
  ctx.note_prepare_fold(operand, kValueFold);
  auto value = bind_kind(ctx.bind_context(), kind, operand, column);
  // A vector is read into the plan as well.
  if (value && kind.tag() == Tag::Vector && !value->is_null()) ctx.note_prepare_fold(operand, kVectorFold);
  return value;
}

LangResult<JsonValue> bind_column_value(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                        const sql::Operand& operand) {
  // An undeclared column or a catalog error returns here, before the operand is evaluated or
  // noted.
  const ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, collection, column));
  return bind_column_value(ctx, facts, column, operand);
}

LangResult<JsonValue> bind_column_value(CompileCtx& ctx, const ColumnFacts& facts, std::string_view column,
                                        const sql::Operand& operand) {
  // Just the date/time path notes the fold here, since bind_kind_value on the next line makes its
  // own note.
  if (facts.temporal_type) ctx.note_prepare_fold(operand, kValueFold);
  if (!facts.temporal_type) return bind_kind_value(ctx, facts.kind, operand, column);
  return bind_declared_time(ctx.bind_context(), operand, column, *facts.temporal_type);
}

// Makes the same choice between declared type and kind as bind_column_value, and through the same
// helpers, so a re-bound value obeys the rules applied at compilation. A change to one choice must
// be made in the other.
LangResult<JsonValue> bind_column_facts(const BindContext& bind, const ColumnFacts& facts, const sql::Operand& operand,
                                        std::string_view column) {
  if (facts.temporal_type) return bind_declared_time(bind, operand, column, *facts.temporal_type);
  return bind_kind(bind, facts.kind, operand, column);
}

}  // namespace dravino::lang::compile
