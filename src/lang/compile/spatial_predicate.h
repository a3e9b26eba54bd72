// Spatial predicates (ST_DWithin, ST_Intersects, ST_Within, ST_Contains and
// `&&`) as one leaf over the spatial index of their column: a Point column
// has only the rectangle and radius filters of the point index, a Geo column
// takes every relation as a geometry predicate over a constant shape. The
// shape, rectangle, centre and radius are read at prepare; the leaf keeps a
// recipe when any of them can change at a re-bind.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_filter.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::compile {

// The index is required before any argument is read, so a missing index is
// reported even for a malformed argument.
LangResult<CompiledFilter> compile_spatial_predicate(CompileCtx& ctx, uint32_t collection, sql::SpatialOp relation,
                                                     std::string_view column, const sql::GeoArg& argument,
                                                     const std::optional<sql::Operand>& metres);

// The probe of a Point column (a rectangle, the box of a shape, or a centre
// and radius) and of a Geo column (the relation over a constant shape),
// bound from the operands now: the compiler's road and a re-bind's. A
// DWithin without a distance is a syntax error at byte 0.
LangResult<engine::index::spatial::PointFilter> bind_point_filter(const BindContext& bind, sql::SpatialOp relation,
                                                                  const sql::GeoArg& argument,
                                                                  const std::optional<sql::Operand>& metres);
LangResult<engine::index::spatial::GeometryPredicate> bind_geometry_predicate(
    const BindContext& bind, sql::SpatialOp relation, const sql::GeoArg& argument,
    const std::optional<sql::Operand>& metres);

}  // namespace dravino::lang::compile
