// Engine query lowering of a row SELECT: the compiled filters and order
// become the engine's TypedQuery, which the planner turns into a
// PreparedQuery that is lent to the statement's consumer for one call (to
// page, run or explain it) and released after. Which vector index a vector
// order runs on is decided here, at each run, from the calling thread's
// SET LOCAL ef_search, so a prepared statement sees a later setting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/typed_query.h"
#include "lang/compile/rank_compile.h"
#include "lang/compile/select_compile.h"
#include "lang/compile/write_driver.h"
#include "lang/lang_error.h"
#include "lang/lower/boolean_lowering.h"

namespace dravino::lang::lower {

using engine::query::QueryOrder;
using engine::query::ScoreNode;
using engine::query::TypedQuery;
using engine::query::plan::PreparedQuery;

// The page size of a SQL SELECT's rows and of its EXPLAIN: the largest the
// driver loop takes, so a statement runs in as few pages as it can.
inline constexpr uint64_t kSelectPageRows = 8192;

// The shortlist bound of an approximate order when SET LOCAL set none.
inline constexpr uint64_t kDefaultApproximateEf = 100;

// The tree as the score compiler takes it, shape kept, left before right; a
// vector distance becomes a negation over the vector leaf.
ScoreNode lower_rank_expr(const compile::CompiledRank& rank);

// The order, with the vector choice made now: the approximate index under a
// SET LOCAL bound when one was recorded, else the exact index, else the
// approximate one with ef 100. A vector order with neither is an internal
// fault: the compiler refuses it.
QueryOrder lower_select_order(const compile::SelectOrder& order);

engine::run::DriverChoice driver_choice(const compile::WriteDriver& driver);

// The typed query of a compiled select over already-lowered filters: limit,
// driver, order and collection copied; the input columns as projection, none
// when there are none; the rows' keys asked for when an output is `_key`.
TypedQuery lower_select(const compile::CompiledSelect& select, std::vector<engine::query::QueryFilter> filters);

// plan_query with its refusals as LangError::from_query.
LangResult<PreparedQuery> plan_select_query(engine::database::Database& db, const TypedQuery& query);

// Lowers, plans and lends the prepared query to `consumer`, which returns a
// LangResult; a planning error returns before the consumer is called.
template <typename Consumer>
std::invoke_result_t<Consumer, PreparedQuery&> with_select_query(const compile::CompiledSelect& select,
                                                                 engine::database::Database& db, Consumer&& consumer) {
  std::vector<engine::query::QueryFilter> filters;
  filters.reserve(select.filters.size());
  for (const auto& filter : select.filters) filters.push_back(lower_boolean_tree(filter));
  auto prepared = plan_select_query(db, lower_select(select, std::move(filters)));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return std::forward<Consumer>(consumer)(*prepared);
}

}  // namespace dravino::lang::lower
