// The aggregation step of a RETURN that groups: its grouping keys and each
// distinct aggregate folded into one Aggregate item, the planner's schema
// replaced by the aggregated row's (keys, then aggregates), and HAVING
// applied as a Filter over it. Columns then bind through the substitution
// list, so a key or an aggregate reads its slot of the aggregated row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lang/gql/binder.h"
#include "lang/gql/expr.h"
#include "lang/gql/planner.h"
#include "lang/gql/stage_schema.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// One column of a stage: a returned column (named) or a hidden sort column.
struct StageColumn {
  ParsedExpr expr;
  std::optional<std::string> name;
};

struct AggregatedStage {
  std::vector<GroupSubstitution> substitutions;
  // The aggregated row's slots named by their SQL texts: the schema the
  // columns' own texts are rendered under.
  StageSchema naming;
  StageSchema saved;  // the stage schema the aggregated row replaced
};

// Without `group_by`, the returned columns free of aggregates are the keys
// (hidden sort columns never are); an empty `group_by` folds every row into
// one group. `having` is the outer SELECT's.
LangResult<AggregatedStage> aggregate_stage(GqlPlanner& planner, std::span<const StageColumn> columns,
                                            size_t returned, const std::optional<std::vector<ParsedExpr>>& group_by,
                                            const ParsedExpr* having, uint16_t stage);

}  // namespace dravino::lang::gql
