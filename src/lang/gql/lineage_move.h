// The lineage move: after a MATCH is planned, each conjunct of a later
// FILTER (or of the outer WHERE) is traced back through the slots that
// carried its variables to the Seed that bound the node, and becomes one
// more index probe of that Seed when an index of its one collection
// answers it. Only Seeds of the running pipeline's own top level take a
// conjunct: inside an OPTIONAL MATCH, an EXISTS, a CALL or a UNION branch a
// probe would drop rows that the apply pads or tests, where a Filter keeps
// them. What cannot move stays behind in one Filter item.
#pragma once

#include <span>
#include <string_view>

#include "lang/gql/bound_expr.h"
#include "lang/gql/plan.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// Whether a conjunct or a vector order may still move into a Seed that
// `later` follows: false at the first item that reorders, groups, cuts or
// searches breadth first, or whose body cannot see the Seed's rows.
bool later_items_allow_move(std::span<const PlanItem> later);

// Moves what it can of `predicate` into earlier Seeds (each move noted on
// the Seed as "{conjunct} -- moved from {origin_text} by lineage"); the
// rest becomes one Filter item of `origin` at the end of the items. Only a
// failed catalog read fails.
LangResult<void> choose_node_seed(GqlPlanner& planner, BoundExpr predicate, FilterOrigin origin,
                                  std::string_view origin_text);

}  // namespace dravino::lang::gql
