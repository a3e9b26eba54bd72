// The end of a stage: its RETURN compiled into the items that close the
// stage (an aggregation when it groups, then Project, Distinct, Sort and
// Page as asked) and the schema its reader binds against. Column names are
// checked against whoever reads them, ORDER BY keys the returned columns
// cannot answer become hidden sort columns, and every variable the stage
// does not return is remembered as dropped at this stage.
#pragma once

#include <cstdint>

#include "lang/gql/expr.h"
#include "lang/gql/plan.h"
#include "lang/gql/planner.h"
#include "lang/gql/return.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// Who reads a stage's columns, and so which names they must have.
enum class StageReader : uint8_t { NextStage = 0, OuterSelect = 1, Nobody = 2, AfterCall = 3 };

// `stage` counts from 1 (a CALL body's RETURN takes its stage's number);
// `postgres_names` names unaliased columns as PostgreSQL would (the outer
// SELECT's), and `having` is the outer SELECT's HAVING, whose caller gives
// the clause a GROUP BY.
LangResult<StageOutput> compile_stage(GqlPlanner& planner, const ReturnClause& ret, uint16_t stage,
                                      StageReader reader, bool postgres_names = false,
                                      const ParsedExpr* having = nullptr);

}  // namespace dravino::lang::gql
