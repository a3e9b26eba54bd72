// The box the `&&` operator compares, widened outward to binary32 as the
// geometry index stores boxes; the constructors themselves are evaluated by
// the grammar's `eval_geometry_constant`.
#pragma once

#include "core/engine/index/spatial/region.h"
#include "lang/compile/bind_context.h"
#include "lang/lang_error.h"
#include "lang/sql/geometry_constant.h"
#include "lang/sql/operand.h"

namespace dravino::lang::compile {

using sql::check_point;
using sql::eval_geometry_constant;
using sql::number_of;
using sql::OperandEvaluator;
using sql::plain_decimal;

// The shape's box, each bound moved one binary32 step past its rounding
// outward and clamped to the ranges; Engine "&&: {}" for a box that lies
// beyond them.
LangResult<engine::index::spatial::LonLatBox> shape_bbox(const BindContext& ctx, const sql::GeoArg& arg);

}  // namespace dravino::lang::compile
