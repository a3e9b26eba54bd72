// Geometry constructors over constants (ST_MakePoint, ST_MakeEnvelope,
// GeoJSON, WKT/EWKT, hex WKB/EWKB) evaluated into a Shape, and the box the
// `&&` operator compares, widened outward to binary32 as the geometry index
// stores boxes.
#pragma once

#include <functional>
#include <string>

#include "core/engine/geometry/shape.h"
#include "core/engine/index/spatial/region.h"
#include "core/json/json_value.h"
#include "lang/compile/bind_context.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"

namespace dravino::lang::compile {

// Folds one operand inside a geometry argument: eval_constant for SQL, the
// GQL evaluator for its host functions.
using OperandEvaluator = std::function<LangResult<JsonValue>(const sql::Operand&)>;

// A point's longitude and latitude are checked; an envelope is not (its use
// decides what a valid box is).
LangResult<engine::geometry::Shape> eval_geometry_constant(const sql::GeoArg& arg, const OperandEvaluator& eval);

// The shape's box, each bound moved one binary32 step past its rounding
// outward and clamped to the ranges; Engine "&&: {}" for a box that lies
// beyond them.
LangResult<engine::index::spatial::LonLatBox> shape_bbox(const BindContext& ctx, const sql::GeoArg& arg);

// The number a folded JSON value holds; Parameter "expected a number, found {}".
LangResult<double> number_of(const JsonValue& value);
// Engine "ST_MakePoint({lon}, {lat}): {reason}" unless both are in range.
LangResult<void> check_point(double lon, double lat);
// Shortest decimal digits that read back, never with an exponent; NaN, inf
// and -inf by name.
std::string plain_decimal(double v);

}  // namespace dravino::lang::compile
