// Geometry constructors of the grammar (ST_MakePoint, ST_MakeEnvelope,
// GeoJSON, WKT/EWKT, hex WKB/EWKB) evaluated into a Shape. Each operand is
// folded by the caller's evaluator: SQL folds constants at compile time,
// GQL evaluates its host functions per row.
#pragma once

#include <functional>
#include <string>

#include "core/engine/geometry/shape.h"
#include "core/json/json_value.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"

namespace dravino::lang::sql {

using OperandEvaluator = std::function<LangResult<JsonValue>(const Operand&)>;

// A point's longitude and latitude are checked; an envelope is not (its use
// decides what a valid box is).
LangResult<engine::geometry::Shape> eval_geometry_constant(const GeoArg& arg, const OperandEvaluator& eval);

// The number a folded JSON value holds; Parameter "expected a number, found {}".
LangResult<double> number_of(const JsonValue& value);
// Engine "ST_MakePoint({lon}, {lat}): {reason}" unless both are in range.
LangResult<void> check_point(double lon, double lat);
// Shortest decimal digits that read back, never with an exponent; NaN, inf
// and -inf by name.
std::string plain_decimal(double v);

}  // namespace dravino::lang::sql
