// run_gql_page: one run of a compiled GqlPlan with one set of parameter
// values, its result rows handed to a consumer page by page. The budget
// covers the whole run: each page's meter meets the statement's limits
// less what the earlier pages spent, and a refusal names the statement's
// limit; the memory held across pages is counted again in every page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/gql/gql_operator.h"
#include "core/engine/run/budget_meter.h"
#include "lang/gql/plan.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::lang::gql {

inline constexpr uint64_t kLargestGqlPage = 8192;

// One page: its rows (one value per result column), the work of this page
// alone, and whether it is the last.
struct GqlPage {
  std::vector<runtime::BindingRow> rows;
  engine::run::QueryWork work;
  bool last = false;
};

// Borrows the page: what it keeps it copies. Its error ends the run as it is.
using PageConsumer = std::function<LangResult<void>(const GqlPage&)>;

// A GQL statement's own budget, which its EXPLAIN runs under too: the
// statement's deadline, if it has one, and the fixed caps on what its
// searches queue and remember and on what its sorts and lists hold.
engine::run::QueryBudget gql_statement_budget(std::optional<engine::run::Instant> deadline = std::nullopt);

// Parameter refusals first, then the operator tree; a page size outside
// 1..8192 is InvalidInput "a GQL page holds 1..8192 rows" before any page.
// A language error an expression met wins over the runtime's error.
LangResult<void> run_gql_page(const GqlPlan& plan, engine::database::Database& db,
                              std::span<const value::ParamValue> parameters, uint64_t page_size,
                              const engine::run::QueryBudget& budget, const engine::run::InterruptCheck* interrupt,
                              const PageConsumer& consumer);

}  // namespace dravino::lang::gql
