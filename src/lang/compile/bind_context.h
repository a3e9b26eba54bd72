// What folding a constant reads: the database (scalar subqueries read one
// row) and the statement's parameters, $n being params[n - 1], and what
// bounds the fold: the statement's budget (its deadline) and interrupt
// check, which a compilation lends and a re-bind need not. Borrowed for one
// evaluation; the re-bind of a prepared statement builds one over its new
// parameters.
#pragma once

#include <span>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/value/param_value.h"

namespace dravino::lang::compile {

struct BindContext {
  engine::database::Database& database;
  std::span<const value::ParamValue> params;
  const engine::run::QueryBudget* budget = nullptr;
  const engine::run::InterruptCheck* interruption = nullptr;
};

}  // namespace dravino::lang::compile
