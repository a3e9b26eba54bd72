// Binding of predicate arguments to what an index probe takes: a number, a
// value inside the index's declared domain, a text match, a point, a
// rectangle, a vector. Each binder refuses what does not fit rather than
// coercing it, and reads nothing but the BindContext and the operand, so a
// re-bind calls it again with new parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/index/spatial/region.h"
#include "core/engine/index/text/text_query.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/store/kind.h"
#include "lang/compile/bind_context.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/text_query_form.h"

namespace dravino::lang::compile {

using engine::index::text::TextMatch;
using engine::query::ScalarValue;
using sql::bind_text_query;
using sql::BoundTextQuery;

struct LonLat {
  double lon = 0;
  double lat = 0;
  bool operator==(const LonLat&) const = default;
};

LangResult<double> bind_number(const BindContext& ctx, const sql::Operand& operand);
// A JSON integer within signed 64 bits (the value of a SET LOCAL knob).
LangResult<int64_t> bind_whole_number(const BindContext& ctx, const sql::Operand& operand);
// Text, Int, Real or Bool as the index declares; an Int index refuses 3.0
// like 3.5, a Real index takes an integer as the nearest double.
LangResult<ScalarValue> bind_scalar_value(const BindContext& ctx, const engine::store::Kind& domain,
                                          const sql::Operand& operand, std::string_view column);
LangResult<BoundTextQuery> bind_text_query_value(const BindContext& ctx, const sql::TsQuery& query);
LangResult<LonLat> bind_point(const BindContext& ctx, const sql::PointArg& point);
// ST_MakeEnvelope only; west above east crosses the antimeridian.
LangResult<engine::index::spatial::LonLatBox> bind_rectangle(const BindContext& ctx, const sql::GeoArg& arg);
// A vector parameter as given, a vector literal text, or an array of numbers.
LangResult<std::vector<float>> bind_vector(const BindContext& ctx, const sql::Operand& operand);

}  // namespace dravino::lang::compile
