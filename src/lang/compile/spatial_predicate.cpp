/*
 * Compiles a spatial predicate on a column into a filter that pairs an index with a bound
 * predicate. compile_spatial_predicate chooses geometry_leaf or point_leaf by the column's kind;
 * each finds its index first, then binds the argument, then decides whether to keep a recipe. The
 * two public binders need just a BindContext and the three things a recipe holds: relation,
 * argument and distance.
 */
#include "lang/compile/spatial_predicate.h"

#include <fmt/format.h>

#include "lang/compile/bind.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/constant.h"
#include "lang/compile/geometry_constant.h"
#include "lang/front/refusals.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::index::spatial::GeometryPredicate;
using engine::index::spatial::PointFilter;
using engine::store::Kind;
using sql::SpatialOp;

std::string_view relation_name(SpatialOp relation) {
  switch (relation) {
    case SpatialOp::DWithin: return "DWithin";
    case SpatialOp::Intersects: return "Intersects";
    case SpatialOp::Within: return "Within";
    case SpatialOp::Contains: return "Contains";
    case SpatialOp::Overlaps: return "Overlaps";
  }
  // Reached only when the value matches no case above; the function must still return something.
  return "";
}

// Shared by both binders, so a missing distance reads the same for Point and Geo columns.
LangError needs_distance() { return LangError::syntax("ST_DWithin needs a distance", 0); }

// No recipe means that neither the argument nor a distance in use needs binding, so the predicate
// bound at compile time is final.
std::optional<SpatialRecipe> recipe_if(bool needed, SpatialOp relation, const sql::GeoArg& argument,
                                       const std::optional<sql::Operand>& metres) {
  if (!needed) return std::nullopt;
  return SpatialRecipe{relation, argument, metres};
}

// The index is required before the argument is looked at, so a column without a usable one fails
// on that even when the argument is also wrong.
LangResult<CompiledFilter> geometry_leaf(CompileCtx& ctx, uint32_t collection, SpatialOp relation,
                                         std::string_view column, const sql::GeoArg& argument,
                                         const std::optional<sql::Operand>& metres) {
  const uint64_t index =
      LANG_TRY(ctx.require_index(collection, column, IndexNeed::Geometry, std::nullopt, "a geometry index"));
  GeometryPredicate predicate = LANG_TRY(bind_geometry_predicate(ctx.bind_context(), relation, argument, metres));
  // The distance counts only for DWithin, the one relation that reads it. A fixed shape with a
  // distance that needs binding still gets a recipe; the same distance beside Within does not.
  const bool rebinds =
      argument.needs_binding() || (relation == SpatialOp::DWithin && metres && metres->needs_binding());
  return CompiledFilter{
      CompiledFilter::Geometry{index, std::move(predicate), recipe_if(rebinds, relation, argument, metres)}};
}

// Used by point_leaf and again by bind_point_filter, which can be called on its own.
LangError point_relation_refusal(SpatialOp relation) {
  return LangError::unsupported(
      fmt::format("{} on a Point column: the point atomics are PointFilter::Bbox (ST_Within against an "
                  "envelope) and PointFilter::Radius (ST_DWithin)",
                  relation_name(relation)));
}

LangResult<CompiledFilter> point_leaf(CompileCtx& ctx, uint32_t collection, SpatialOp relation,
                                      std::string_view column, const sql::GeoArg& argument,
                                      const std::optional<sql::Operand>& metres) {
  const uint64_t index =
      LANG_TRY(ctx.require_index(collection, column, IndexNeed::Point, std::nullopt, "a point index"));
  if (relation == SpatialOp::Intersects || relation == SpatialOp::Contains) {
    return std::unexpected(point_relation_refusal(relation));
  }
  PointFilter filter = LANG_TRY(bind_point_filter(ctx.bind_context(), relation, argument, metres));
  // `metres` is dereferenced without a test because bind_point_filter has already failed a DWithin
  // that lacks it. This line has to stay after that call.
  const bool rebinds = argument.needs_binding() || (relation == SpatialOp::DWithin && metres->needs_binding());
  return CompiledFilter{CompiledFilter::Point{index, std::move(filter), recipe_if(rebinds, relation, argument, metres)}};
}

}  // namespace

// Within and Overlaps both become a Bbox but bind differently: Within goes through bind_rectangle,
// since the filter can only test a box, while Overlaps takes the bounding box of the argument's
// shape.
LangResult<PointFilter> bind_point_filter(const BindContext& bind, SpatialOp relation, const sql::GeoArg& argument,
                                          const std::optional<sql::Operand>& metres) {
  switch (relation) {
    case SpatialOp::Within: return PointFilter{PointFilter::Bbox{LANG_TRY(bind_rectangle(bind, argument))}};
    case SpatialOp::Overlaps: return PointFilter{PointFilter::Bbox{LANG_TRY(shape_bbox(bind, argument))}};
    case SpatialOp::Intersects:
    case SpatialOp::Contains: return std::unexpected(point_relation_refusal(relation));
    case SpatialOp::DWithin: break;
  }
  // The argument's form is checked before the distance, so a DWithin with a non-point argument and
  // no distance is refused for its argument.
  const auto* point = std::get_if<sql::GeoArg::Point>(&argument.value);
  if (!point) {
    return std::unexpected(LangError::unsupported(
        "ST_DWithin on a Point column takes a point: PointFilter::Radius is a centre and a radius"));
  }
  if (!metres) return std::unexpected(needs_distance());
  const LonLat centre = LANG_TRY(bind_point(bind, point->point));
  const double distance = LANG_TRY(bind_number(bind, *metres));
  // The initialiser is positional, with distance first and longitude before latitude: 500 around
  // longitude 13.4, latitude 52.5 is Radius{500, 13.4, 52.5}.
  return PointFilter{PointFilter::Radius{distance, centre.lon, centre.lat}};
}

LangResult<GeometryPredicate> bind_geometry_predicate(const BindContext& bind, SpatialOp relation,
                                                      const sql::GeoArg& argument,
                                                      const std::optional<sql::Operand>& metres) {
  // The shape is evaluated for every relation, so a bad argument is reported ahead of a missing
  // distance. The callback resolves operands inside the shape through the same bind context as the
  // distance.
  auto shape = LANG_TRY(eval_geometry_constant(
      argument, [&bind](const sql::Operand& operand) { return eval_constant(bind, operand); }));
  // Each case returns, so the shape is moved from once; DWithin alone leaves the switch, with the
  // shape still whole for the return at the end.
  switch (relation) {
    case SpatialOp::Intersects: return GeometryPredicate{GeometryPredicate::Intersects{std::move(shape)}};
    case SpatialOp::Within: return GeometryPredicate{GeometryPredicate::Within{std::move(shape)}};
    case SpatialOp::Contains: return GeometryPredicate{GeometryPredicate::Contains{std::move(shape)}};
    case SpatialOp::Overlaps: return GeometryPredicate{GeometryPredicate::BboxOverlap{std::move(shape)}};
    case SpatialOp::DWithin: break;
  }
  if (!metres) return std::unexpected(needs_distance());
  const double distance = LANG_TRY(bind_number(bind, *metres));
  return GeometryPredicate{GeometryPredicate::DWithin{std::move(shape), distance}};
}

LangResult<CompiledFilter> compile_spatial_predicate(CompileCtx& ctx, uint32_t collection, sql::SpatialOp relation,
                                                     std::string_view column, const sql::GeoArg& argument,
                                                     const std::optional<sql::Operand>& metres) {
  // An unknown column fails here, before any index is asked for.
  const Kind kind = LANG_TRY(find_column(ctx.database, collection, column));
  if (kind == Kind::Geo) return geometry_leaf(ctx, collection, relation, column, argument, metres);
  if (kind == Kind::Point) return point_leaf(ctx, collection, relation, column, argument, metres);
  // On a column of any other kind, Overlaps is refused as the `&&` operator the user wrote, not
  // with the spatial message below.
  if (relation == SpatialOp::Overlaps) return std::unexpected(front::refuse_sql("&&"));
  return std::unexpected(LangError::unsupported(fmt::format(
      "`{}` is declared {}; a spatial predicate needs a Point or a Geo column", column, kind.display())));
}

}  // namespace dravino::lang::compile
