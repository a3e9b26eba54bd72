/*
 * Builds a typed engine query from one node source of a plan and one input row. The entry point
 * walks the source's probes in order and hands each to the atom function for its kind, which
 * resolves operands, checks ranges and returns a filter. An atom has three outcomes to keep apart:
 * a filter, none, which ends the walk with no query, and an error, which LANG_TRY passes up. The
 * order is settled after the filters. Scalar values and the query vector are expressions evaluated
 * against the row, while text and spatial operands come from literals and parameters.
 */
#include "lang/gql/host_form.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "core/engine/index/spatial/region.h"
#include "core/kernel/fault.h"
#include "lang/gql/host_operand.h"
#include "lang/gql/scalar_probe.h"
#include "lang/gql/vector_value.h"
#include "lang/local_ef_search.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using engine::index::spatial::GeometryPredicate;
using engine::index::spatial::LonLatBox;
using engine::index::spatial::PointFilter;
using engine::index::vector::VectorMetric;
using engine::query::QueryFilter;
using engine::query::QueryOrder;
using engine::query::TypedQuery;

// A probe's filter, or none for an empty seed.
using HostAtom = EvalResult<std::optional<QueryFilter>>;

// Quotes both coordinates whichever of them failed; `reason` is the range check's own text.
LangError point_error(double lon, double lat, std::string_view reason) {
  return LangError::sql(
      fmt::format("ST_MakePoint({}, {}): {}", sql::plain_decimal(lon), sql::plain_decimal(lat), reason), "22000");
}

LangError envelope_error(std::string_view reason) {
  return LangError::sql(fmt::format("ST_MakeEnvelope: {}", reason), "22000");
}

// The probe value is evaluated against the input row, so one probe can yield a different filter
// for each row.
HostAtom scalar_atom(const GqlPlan& plan, const SeedProbe::Scalar& probe, GqlRow row, EvalContext& context) {
  GqlValue value = LANG_TRY(eval_gql_expr(plan, probe.value, RowView{row}, context));
  auto filter = LANG_TRY(scalar_probe_filter(probe.property, probe.kind, probe.op, value));
  if (!filter) return std::nullopt;
  return QueryFilter{QueryFilter::Scalar{probe.index, std::move(*filter)}};
}

// Has no empty outcome: a NULL text query is an error from resolve_text_query, unlike a NULL
// radius or coordinate, which gives none.
HostAtom text_atom(const SeedProbe::Text& probe, HostParameters parameters) {
  sql::BoundTextQuery query = LANG_TRY(resolve_text_query(probe.query, parameters));
  return QueryFilter{QueryFilter::Text{probe.index, std::move(query.text), query.mode}};
}

// ST_DWithin(n.pos, ST_MakePoint(lon, lat), metres) on a point index.
HostAtom radius_atom(uint64_t index, const sql::PointArg& centre, double metres, HostParameters parameters) {
  // Both operands are resolved before either is tested for NULL, so a latitude of the wrong type
  // is an error even beside a NULL longitude.
  const auto lon = LANG_TRY(resolve_number_operand(parameters, centre.lon, "a longitude"));
  const auto lat = LANG_TRY(resolve_number_operand(parameters, centre.lat, "a latitude"));
  if (!lon || !lat) return std::nullopt;
  using namespace engine::index::spatial;
  // The longitude is checked first, so it is the one reported when both are out of range.
  if (auto checked = check_longitude(*lon); !checked) return std::unexpected(point_error(*lon, *lat, checked.error()));
  if (auto checked = check_latitude(*lat); !checked) return std::unexpected(point_error(*lon, *lat, checked.error()));
  return QueryFilter{QueryFilter::Point{index, PointFilter{PointFilter::Radius{metres, *lon, *lat}}}};
}

// ST_Within(n.pos, ST_MakeEnvelope(west, south, east, north)) on a point
// index; west above east crosses the antimeridian.
HostAtom box_atom(uint64_t index, const sql::GeoArg::Envelope& envelope, HostParameters parameters) {
  constexpr std::string_view kEdge = "an envelope edge";
  // All four edges are resolved before the NULL test, and they share one role text, so a type
  // error does not say which edge it was.
  const auto west = LANG_TRY(resolve_number_operand(parameters, envelope.minlon, kEdge));
  const auto south = LANG_TRY(resolve_number_operand(parameters, envelope.minlat, kEdge));
  const auto east = LANG_TRY(resolve_number_operand(parameters, envelope.maxlon, kEdge));
  const auto north = LANG_TRY(resolve_number_operand(parameters, envelope.maxlat, kEdge));
  if (!west || !south || !east || !north) return std::nullopt;
  using namespace engine::index::spatial;
  // Each longitude is checked on its own and the two are not compared: west 170 with east -170
  // passes and means the 20 degrees across the antimeridian.
  for (double lon : {*west, *east}) {
    if (auto checked = check_longitude(lon); !checked) return std::unexpected(envelope_error(checked.error()));
  }
  for (double lat : {*south, *north}) {
    if (auto checked = check_latitude(lat); !checked) return std::unexpected(envelope_error(checked.error()));
  }
  // Latitudes do not wrap, so south 10 with north 5 is refused; equal latitudes pass and give a
  // box of no height.
  if (*south > *north) return std::unexpected(envelope_error("south latitude exceeds north latitude"));
  // LonLatBox takes west, east, south, north, while the envelope lists west, south, east, north.
  // All four are doubles, so a swapped pair would still compile.
  return QueryFilter{QueryFilter::Point{index, PointFilter{PointFilter::Bbox{LonLatBox{*west, *east, *south, *north}}}}};
}

// Takes one of two routes: a point index keeps the raw numbers of a point or envelope, while any
// other spatial index receives the constant evaluated to a shape.
HostAtom spatial_atom(const SeedProbe::Spatial& probe, HostParameters parameters) {
  using sql::SpatialOp;
  double metres = 0;
  if (probe.function == SpatialOp::DWithin && probe.distance) {
    const auto radius = LANG_TRY(resolve_number_operand(parameters, *probe.distance, "ST_DWithin's radius"));
    // A NULL radius gives none before the geometry is looked at, so a bad coordinate beside it is
    // not reported.
    if (!radius) return std::nullopt;
    metres = *radius;
  }
  if (probe.point_index) {
    if (const auto* point = std::get_if<sql::GeoArg::Point>(&probe.geometry.value);
        point && probe.function == SpatialOp::DWithin) {
      return radius_atom(probe.index, point->point, metres, parameters);
    }
    const auto* envelope = std::get_if<sql::GeoArg::Envelope>(&probe.geometry.value);
    // The dereference below relies on this check, since `envelope` is null when the geometry has
    // another form.
    kernel::check(envelope && probe.function == SpatialOp::Within,
                  "a point-index probe is ST_DWithin of a point or ST_Within of an envelope");
    return box_atom(probe.index, *envelope, parameters);
  }
  auto shape = LANG_TRY(sql::eval_geometry_constant(probe.geometry, resolve_operand_closure(parameters)));
  // The lambda lets each arm return a different predicate type, and `shape` is moved once because
  // a single arm runs. Overlaps becomes a comparison of bounding boxes, not of exact shapes.
  auto predicate = [&]() -> GeometryPredicate {
    switch (probe.function) {
      case SpatialOp::DWithin: return {GeometryPredicate::DWithin{std::move(shape), metres}};
      case SpatialOp::Intersects: return {GeometryPredicate::Intersects{std::move(shape)}};
      case SpatialOp::Within: return {GeometryPredicate::Within{std::move(shape)}};
      case SpatialOp::Contains: return {GeometryPredicate::Contains{std::move(shape)}};
      case SpatialOp::Overlaps: return {GeometryPredicate::BboxOverlap{std::move(shape)}};
    }
    kernel::fault("a spatial probe of a known function");
  }();
  return QueryFilter{QueryFilter::Geometry{probe.index, std::move(predicate)}};
}

// The switch has no default, so the fault below is reached just by a value outside the listed
// operators.
VectorMetric metric_of_distance(sql::DistanceOp op) {
  switch (op) {
    case sql::DistanceOp::Cosine: return VectorMetric::Cosine;
    case sql::DistanceOp::L2: return VectorMetric::L2;
    case sql::DistanceOp::NegativeDot: return VectorMetric::NegativeDot;
  }
  kernel::fault("a vector distance of a known operator");
}

// The approximate index under SET LOCAL ef_search, else the exact one, else
// the driver's own order; a NULL query vector reads in the driver's order.
EvalResult<QueryOrder> vector_query_order(const GqlPlan& plan, const VectorOrder& order, GqlRow row,
                                          EvalContext& context) {
  GqlValue value = LANG_TRY(eval_gql_expr(plan, order.query, RowView{row}, context));
  auto vector = LANG_TRY(vector_of_value(value));
  if (!vector) return QueryOrder{QueryOrder::Driver{}};
  // The dimensions are compared before an index is chosen, so a mismatch fails even where the
  // driver's order would be used. With an order of dimension 768 and a query vector of 3 numbers
  // the message reads "different vector dimensions 768 and 3".
  if (vector->size() != order.dimension) {
    return std::unexpected(LangError::sql(
        fmt::format("different vector dimensions {} and {}", order.dimension, vector->size()), "22000"));
  }
  const VectorMetric metric = metric_of_distance(order.op);
  // Both conditions must hold: with ef_search set but no approximate index, control falls through
  // to the exact one. The vector is moved only in a branch that returns, so it is still intact for
  // the next test.
  if (const std::optional<uint64_t> ef = local_ef_search(); ef && order.approximate_index) {
    return QueryOrder{QueryOrder::ApproximateVector{*order.approximate_index, metric, *ef, std::move(*vector)}};
  }
  if (order.exact_index) return QueryOrder{QueryOrder::ExactVector{*order.exact_index, metric, std::move(*vector)}};
  return QueryOrder{QueryOrder::Driver{}};
}

}  // namespace

EvalResult<std::optional<TypedQuery>> eval_host_form(const GqlPlan& plan, uint32_t source, GqlRow row,
                                                     EvalContext& context) {
  kernel::check(source < plan.node_sources.size(), "a node source index names an entry of its plan");
  const NodeSource& node_source = plan.node_sources[source];
  TypedQuery query;
  query.collection = node_source.collection.value;
  query.filters.reserve(node_source.probes.size());
  for (const SeedProbe& probe : node_source.probes) {
    auto atom = LANG_TRY(std::visit(Overloaded{
                                        [&](const SeedProbe::Scalar& p) { return scalar_atom(plan, p, row, context); },
                                        [&](const SeedProbe::Text& p) { return text_atom(p, context.parameters); },
                                        [&](const SeedProbe::Spatial& p) { return spatial_atom(p, context.parameters); },
                                    },
                                    probe.probe));
    // One empty atom empties the whole seed. Later probes and the vector order are then not
    // evaluated, so errors they would raise do not appear.
    if (!atom) return std::nullopt;
    query.filters.push_back(std::move(*atom));
  }
  // The driver's order stands unless the source carries a vector order, which may itself fall back
  // to it.
  query.order = QueryOrder{QueryOrder::Driver{}};
  if (node_source.vector_order) {
    query.order = LANG_TRY(vector_query_order(plan, *node_source.vector_order, row, context));
  }
  return query;
}

}  // namespace dravino::lang::gql
