// The host calls of a GQL expression evaluated row by row, with the meaning
// the index gives them where the planner turns one into a probe: a node's
// text match and BM25 score, the spatial predicates and ST_Distance over
// the spheroid, the vector distances (charged to the page's VectorLanes),
// and whether the statement runs under SET LOCAL ef_search.
#pragma once

#include <optional>

#include "lang/gql/bound_expr.h"
#include "lang/gql/eval_expr.h"
#include "lang/gql/host_operand.h"

namespace dravino::lang::gql {

EvalResult<GqlValue> eval_host_call(const BoundHostForm& form, const GqlPlan& plan, const RowView& view,
                                    EvalContext& context);

// `function` of a value (Json or Geo holding GeoJSON) and a constant
// geometry; none is ST_Distance, in metres. NULL for a NULL value, a NULL
// radius or an ST_DWithin without one; else a boolean, or ST_Distance's
// float. "a spatial function takes a geometry, not {}" and "ST_DWithin's
// radius is a number, not {}" (42804).
LangResult<GqlValue> eval_spatial_call(std::optional<sql::SpatialOp> function, const GqlValue& value,
                                       const sql::GeoArg& geometry, const std::optional<sql::Operand>& distance,
                                       HostParameters parameters);

}  // namespace dravino::lang::gql
