/*
 * Computes the value of a host form for one row. eval_host_call picks the evaluator's overload for
 * the form at hand; that overload evaluates its operands against the row, then calls the text,
 * spatial or vector code with the parameters, database and meter of the shared context. Spatial
 * work goes through eval_spatial_call, which needs only a value and the parameters, no plan or
 * row. NULL operands give NULL, while operands of a wrong type are errors.
 */
#include "lang/gql/host_call.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/engine/index/spatial/predicates.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/query/gql/node_text_reads.h"
#include "core/kernel/fault.h"
#include "lang/gql/vector_value.h"
#include "lang/local_ef_search.h"
#include "lang/try.h"
#include "lang/value/geometry_text.h"

namespace dravino::lang::gql {

using engine::index::vector::VectorMetric;
using engine::query::gql::NodeTextQuery;

namespace {

VectorMetric metric_of(sql::DistanceOp op) {
  switch (op) {
    case sql::DistanceOp::Cosine: return VectorMetric::Cosine;
    case sql::DistanceOp::L2: return VectorMetric::L2;
    case sql::DistanceOp::NegativeDot: return VectorMetric::NegativeDot;
  }
  // Reached only by a value outside the enum, since each case above returns.
  kernel::fault("a vector distance is <=>, <-> or <#>");
}

// The radius in metres; none for NULL.
LangResult<std::optional<double>> dwithin_radius(const sql::Operand& operand, HostParameters parameters) {
  const JsonValue radius = LANG_TRY(resolve_host_operand(operand, parameters));
  // NULL is kept apart from a wrong type: it gives none, which makes the whole predicate NULL,
  // while a text radius, say, is an error.
  if (radius.is_null()) return std::nullopt;
  if (const auto metres = json::json_as_f64(radius)) return *metres;
  return std::unexpected(
      LangError::sql(fmt::format("ST_DWithin's radius is a number, not {}", json::render_json(radius)), "42804"));
}

class HostCallEvaluator {
 public:
  HostCallEvaluator(const GqlPlan& plan, const RowView& view, EvalContext& context)
      : plan_(plan), view_(view), context_(context) {}

  EvalResult<GqlValue> on(const BoundHostForm::Fulltext& form) {
    const GqlValue& node = view_.slot(form.slot);
    // A slot without a node gives NULL before the query is resolved, so a bad query parameter
    // raises no error for such a row.
    if (node.kind() != GqlValue::Kind::Node) return GqlValue();
    const sql::BoundTextQuery bound = LANG_TRY(resolve_text_query(form.query, context_.parameters));
    const engine::store::EntityId id = node.as_node().id;
    const auto* text_index = find_text_index(form, id.collection);
    // The form lists one index per collection it covers. A node from any other collection cannot
    // be searched, and that is an error, not a non-match.
    if (text_index == nullptr) {
      return std::unexpected(
          LangError::sql("a text form met a node of a collection its label does not name", "42804"));
    }
    const NodeTextQuery query{*text_index, bound.text, bound.mode};
    // Score and match use the same index and query; the flag only decides between a floating score
    // and a boolean.
    if (form.bm25) {
      return GqlValue::floating(
          LANG_TRY(engine::query::gql::node_text_score(context_.database, id, query, context_.meter)));
    }
    return GqlValue::boolean(
        LANG_TRY(engine::query::gql::node_text_match(context_.database, id, query, context_.meter)));
  }

  EvalResult<GqlValue> on(const BoundHostForm::Spatial& form) {
    const GqlValue value = LANG_TRY(eval_gql_expr(plan_, form.operand, view_, context_));
    return LANG_TRY(eval_spatial_call(form.function, value, form.geometry, form.distance, context_.parameters));
  }

  EvalResult<GqlValue> on(const BoundHostForm::GeoDistance& form) {
    const GqlValue value = LANG_TRY(eval_gql_expr(plan_, form.operand, view_, context_));
    // Passing no function asks eval_spatial_call for the plain distance, which also needs no
    // radius.
    return LANG_TRY(eval_spatial_call(std::nullopt, value, form.geometry, std::nullopt, context_.parameters));
  }

  // Both sides are evaluated before either is read as a vector, so a
  // failure of the right side is not hidden by a NULL on the left.
  EvalResult<GqlValue> on(const BoundHostForm::VectorDistance& form) {
    const GqlValue left_value = LANG_TRY(eval_gql_expr(plan_, form.left, view_, context_));
    const GqlValue right_value = LANG_TRY(eval_gql_expr(plan_, form.right, view_, context_));
    const auto left = LANG_TRY(vector_of_value(left_value));
    const auto right = LANG_TRY(vector_of_value(right_value));
    if (!left || !right) {
      // The NULL path also goes through the meter, with zero lanes, as no distance is computed.
      LANG_TRY_VOID(context_.meter.charge(engine::store::BudgetResource::VectorLanes, 0));
      return GqlValue();
    }
    // Must come before the distance call, which takes both vectors as they are. Vectors of 3 and 4
    // elements end here with an error.
    if (left->size() != right->size()) {
      return std::unexpected(LangError::sql(
          fmt::format("different vector dimensions {} and {}", left->size(), right->size()), "22000"));
    }
    double distance = engine::index::vector::vector_distance(*left, *right, metric_of(form.op));
    // The L2 metric's result still needs its root: for (0, 0) and (3, 4) a squared 25 becomes 5.
    // The other two operators use the metric's value as it is.
    if (form.op == sql::DistanceOp::L2) distance = std::sqrt(distance);
    // The cost is the length of one side, so two vectors of 3 elements charge 3 lanes.
    LANG_TRY_VOID(context_.meter.charge(engine::store::BudgetResource::VectorLanes, left->size()));
    return GqlValue::floating(distance);
  }

  // Has no operand and ignores the row: the result is whether local_ef_search() holds a value at
  // this moment.
  EvalResult<GqlValue> on(const BoundHostForm::EfSearchSet&) {
    return GqlValue::boolean(local_ef_search().has_value());
  }

 private:
  static const uint64_t* find_text_index(const BoundHostForm::Fulltext& form,
                                         engine::store::CollectionId collection) {
    // Must bind by reference: the returned pointer leads into the form's own list and is valid as
    // long as the form is.
    for (const auto& [listed, index] : form.text_indexes) {
      if (listed == collection) return &index;
    }
    return nullptr;
  }

  // References only, so an evaluator must not outlive the call that made it; eval_host_call builds
  // one per call.
  const GqlPlan& plan_;
  const RowView& view_;
  EvalContext& context_;
};

}  // namespace

EvalResult<GqlValue> eval_host_call(const BoundHostForm& form, const GqlPlan& plan, const RowView& view,
                                    EvalContext& context) {
  HostCallEvaluator evaluator(plan, view, context);
  // Each alternative of the variant needs an `on` overload, or this visit does not compile.
  return std::visit([&evaluator](const auto& f) { return evaluator.on(f); }, form.value);
}

LangResult<GqlValue> eval_spatial_call(std::optional<sql::SpatialOp> function, const GqlValue& value,
                                       const sql::GeoArg& geometry, const std::optional<sql::Operand>& distance,
                                       HostParameters parameters) {
  // NULL is answered first, so neither the constant geometry nor the radius is resolved for it and
  // their errors do not show.
  if (value.is_null()) return GqlValue();
  if (value.kind() != GqlValue::Kind::Json && value.kind() != GqlValue::Kind::Geo) {
    return std::unexpected(
        LangError::sql(fmt::format("a spatial function takes a geometry, not {}", value.debug_text()), "42804"));
  }
  // Both kinds carry GeoJSON and go through the same parser; only the accessor differs.
  const auto shape = LANG_TRY(value::parse_geojson(value.kind() == GqlValue::Kind::Geo ? value.as_geo()
                                                                                       : value.as_json()));
  const auto constant = LANG_TRY(sql::eval_geometry_constant(geometry, resolve_operand_closure(parameters)));
  namespace spatial = engine::index::spatial;
  // No function means ST_Distance, the one spatial form here with a number as its result.
  if (!function) return GqlValue::floating(spatial::shape_distance(shape, constant));
  switch (*function) {
    case sql::SpatialOp::DWithin: {
      // A missing radius and a NULL one both make the result NULL rather than false.
      if (!distance) return GqlValue();
      const auto metres = LANG_TRY(dwithin_radius(*distance, parameters));
      if (!metres) return GqlValue();
      return GqlValue::boolean(spatial::shape_dwithin(shape, constant, *metres));
    }
    case sql::SpatialOp::Intersects: return GqlValue::boolean(spatial::shapes_intersect(shape, constant));
    case sql::SpatialOp::Within: return GqlValue::boolean(spatial::shape_within_planar(shape, constant));
    // Contains is Within with the sides swapped: the row's shape contains the constant when the
    // constant lies within the shape.
    case sql::SpatialOp::Contains: return GqlValue::boolean(spatial::shape_within_planar(constant, shape));
    case sql::SpatialOp::Overlaps: return GqlValue::boolean(spatial::bbox_overlap_float4(shape, constant));
  }
  kernel::fault("a spatial host call is one of the five index-side predicates");
}

}  // namespace dravino::lang::gql
