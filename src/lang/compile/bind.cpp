/*
 * Turns SQL operands into the typed values an index probe takes. The scalar binders fold the
 * operand with eval_constant into a JSON value, then test its type and either hand back a C++
 * value or an error. Points and rectangles are put together from bind_number, one coordinate at a
 * time, and get a range check once all coordinates are known. No state is kept between calls, and
 * the first failing step ends the bind through LANG_TRY.
 */
#include "lang/compile/bind.h"

#include <fmt/format.h>

#include "lang/compile/constant.h"
#include "lang/compile/geometry_constant.h"
#include "lang/try.h"
#include "lang/value/vector_literal.h"

namespace dravino::lang::compile {
LangResult<double> bind_number(const BindContext& ctx, const sql::Operand& operand) {
  JsonValue folded = LANG_TRY(eval_constant(ctx, operand));
  return number_of(folded);
}

LangResult<int64_t> bind_whole_number(const BindContext& ctx, const sql::Operand& operand) {
  JsonValue folded = LANG_TRY(eval_constant(ctx, operand));
  // The whole-number test comes first; the is_number test after it only picks the wording of the
  // error.
  if (auto whole = json::json_as_i64(folded)) return *whole;
  if (folded.is_number()) return std::unexpected(LangError::parameter("expected a whole number"));
  return std::unexpected(LangError::parameter("expected a whole number, found " + json::render_json(folded)));
}

LangResult<ScalarValue> bind_scalar_value(const BindContext& ctx, const engine::store::Kind& domain,
                                          const sql::Operand& operand, std::string_view column) {
  using Tag = engine::store::Kind::Tag;
  JsonValue folded = LANG_TRY(eval_constant(ctx, operand));
  switch (domain.tag()) {
    case Tag::Text:
      // The string is moved out of the folded value, which is fine because this path returns at
      // once and the error text below no longer needs it.
      if (folded.is_string()) return ScalarValue(std::move(folded.get_ref<std::string&>()));
      break;
    case Tag::Int:
      if (auto whole = json::json_as_i64(folded)) return ScalarValue(*whole);
      if (folded.is_number()) {
        return std::unexpected(LangError::parameter(
            fmt::format("`{}` is INT and {} is not a whole number", column, json::render_json(folded))));
      }
      break;
    case Tag::Real:
      // The dereference relies on the is_number test just before it.
      if (folded.is_number()) return ScalarValue(*json::json_as_f64(folded));
      break;
    case Tag::Bool:
      if (folded.is_boolean()) return ScalarValue(folded.get<bool>());
      break;
    default:
      break;
  }
  // Reached by each case that breaks out, so a null for a Text, Real or Bool column ends here, as
  // does any value for a kind without a case above.
  return std::unexpected(LangError::parameter(fmt::format(
      "`{}` is declared {} and the value is {}; a scalar predicate stays inside the index's declared domain "
      "rather than coercing (`ScalarFilter`, src/query/mod)",
      column, domain.display(), json::render_json(folded))));
}

LangResult<BoundTextQuery> bind_text_query_value(const BindContext& ctx, const sql::TsQuery& query) {
  std::string text = LANG_TRY(eval_text_constant(ctx, query.source));
  return bind_text_query(std::move(text), query.tsquery_syntax, query.fuzzy);
}

LangResult<LonLat> bind_point(const BindContext& ctx, const sql::PointArg& point) {
  double lon = LANG_TRY(bind_number(ctx, point.lon));
  double lat = LANG_TRY(bind_number(ctx, point.lat));
  // The pair is checked together, after both folds, so an operand that fails to fold is reported
  // before any range error.
  LANG_TRY_VOID(check_point(lon, lat));
  return LonLat{lon, lat};
}

LangResult<engine::index::spatial::LonLatBox> bind_rectangle(const BindContext& ctx, const sql::GeoArg& arg) {
  const auto* envelope = std::get_if<sql::GeoArg::Envelope>(&arg.value);
  if (!envelope) {
    return std::unexpected(LangError::unsupported(
        "a rectangle over a Point column is ST_Within(col, ST_MakeEnvelope(...)): PointFilter::Bbox is a lon/lat "
        "rectangle and has no other shape"));
  }
  double minlon = LANG_TRY(bind_number(ctx, envelope->minlon));
  double minlat = LANG_TRY(bind_number(ctx, envelope->minlat));
  double maxlon = LANG_TRY(bind_number(ctx, envelope->maxlon));
  double maxlat = LANG_TRY(bind_number(ctx, envelope->maxlat));
  // The argument order changes here: SQL gives both minimums first, the check takes longitudes
  // before latitudes. ST_MakeEnvelope(1, 2, 3, 4) becomes (1, 3, 2, 4). All four are doubles, so
  // the compiler would not notice a swap.
  auto box = engine::index::spatial::validate_point_box(minlon, maxlon, minlat, maxlat);
  if (!box) return std::unexpected(LangError::engine(fmt::format("ST_MakeEnvelope: {}", box.error())));
  return *box;
}

LangResult<std::vector<float>> bind_vector(const BindContext& ctx, const sql::Operand& operand) {
  // A vector parameter is taken as given: folded through JSON, a lane that
  // is not finite would come back as null.
  if (const auto* param = operand.as<sql::Operand::Param>()) {
    const value::ParamValue* value = LANG_TRY(parameter(ctx, param->number));
    // A parameter of another type falls through to the fold below, where it can still bind as text
    // or as an array.
    if (const auto* lanes = value->as<std::vector<float>>()) return *lanes;
  }
  JsonValue folded = LANG_TRY(eval_constant(ctx, operand));
  if (folded.is_string()) return value::parse_vector_literal(folded.get_ref<const std::string&>());
  if (folded.is_array()) {
    std::vector<float> lanes;
    lanes.reserve(folded.size());
    for (const auto& element : folded) {
      auto number = json::json_as_f64(element);
      // One element that is not a number refuses the whole vector; skipping it would shift the
      // later lanes.
      if (!number) return std::unexpected(LangError::parameter("vector holds a non-number"));
      lanes.push_back(static_cast<float>(*number));
    }
    return lanes;
  }
  return std::unexpected(LangError::parameter("expected a vector literal, found " + json::render_json(folded)));
}

}  // namespace dravino::lang::compile
