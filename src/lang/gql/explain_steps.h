// The operators section of a GQL plan's EXPLAIN: one numbered step per plan
// item, saying what the operator does and which counted resources it charges
// or holds, so that a reader can match each step to the run's work line.
// Apply and union items are followed by their inner steps, numbered below
// them ("3.1", "3.2", ...). Formatting only: nothing is read but the plan.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lang/gql/plan.h"
#include "lang/gql/stage_schema.h"

namespace dravino::lang::gql {

// What names an item's bindings: the slot table of its stage (or union
// branch) and the names its Project gives its columns.
struct StepScope {
  const StageSchema& schema;
  std::span<const std::optional<std::string>> column_names;
};

// Appends the lines of `item` and of its inner items to `out`. `prefix` is
// its step number as text ("3", "3.2"); `per_input_row` says the item runs
// again for each input row (a later stage, an apply body).
void explain_gql_steps(const GqlPlan& plan, const PlanItem& item, std::string_view prefix, bool per_input_row,
                       const StepScope& scope, std::string& out);

// The one-line text of an operator item (Let, Unnest, Aggregate, Distinct,
// Sort, Page); any other item is an internal fault.
std::string explain_gql_operator(const GqlPlan& plan, const PlanItem& item, const StepScope& scope);

}  // namespace dravino::lang::gql
