/*
 * Runs a compiled plan with one set of parameter values. Parameters are checked and converted, the
 * operator chain is taken or lowered, a tree is built from it, and rows are pulled one by one into
 * pages for the consumer. The tree keeps its place across pages, while meter, accounting and
 * context are made anew for each page. `spent` carries the work of finished pages forward, and the
 * evaluator is asked on every tree failure for the language error that should replace it.
 */
#include "lang/gql/page_run.h"

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/gql/gql_accounting.h"
#include "core/engine/query/gql/operator_tree.h"
#include "lang/gql/evaluator.h"
#include "lang/gql/lower.h"
#include "lang/gql/parameters.h"

namespace dravino::lang::gql {

namespace {

using engine::run::QueryError;

std::string param_debug(const value::ParamValue& value) {
  std::string out;
  value::fmt_debug(value, out);
  return out;
}

// The number of values is checked before the counts are indexed. If the statement reads three
// parameters and one is given, the message names $2, the first unbound one. Extra values are
// accepted.
LangResult<void> check_parameters(const GqlPlan& plan, std::span<const value::ParamValue> parameters) {
  const size_t read = plan.parameter_types.size();
  if (parameters.size() < read) {
    return std::unexpected(LangError::parameter(
        fmt::format("${} is not bound: the statement reads {} parameter(s) and {} were given", parameters.size() + 1,
                    read, parameters.size())));
  }
  for (const uint64_t index : plan.count_parameters) {
    const value::ParamValue& value = parameters[index];
    // A value of another kind gives no integer pointer, so it is refused in the same way as a
    // negative count.
    const int64_t* count = value.as<int64_t>();
    if (count == nullptr || *count < 0) {
      return std::unexpected(LangError::parameter(
          fmt::format("${} is an OFFSET or LIMIT count: an integer from 0 to 9223372036854775807, not {}", index + 1,
                      param_debug(value))));
    }
  }
  return {};
}

// The plan's prepared chain, or the chain lowered against the graph
// context as it is now; `lowered` owns it then.
LangResult<const runtime::OperatorSpec*> operator_chain(const GqlPlan& plan, engine::database::Database& db,
                                                        std::optional<runtime::OperatorSpec>& lowered) {
  if (plan.prepared) return plan.prepared.get();
  std::optional<GraphContextId> context;
  if (const auto* id = std::get_if<GraphContextId>(&plan.graph_context)) {
    context = *id;
  } else {
    auto found = db.graph_context_id(std::get<std::string>(plan.graph_context));
    if (!found) return std::unexpected(LangError::from_engine(std::move(found.error())));
    context = *found;
  }
  runtime::OperatorSpec start{runtime::UnitSpec{plan.leading_width}};
  auto chain = lower_gql_operators(db, context, std::move(start), plan.leading_width, plan.items);
  if (!chain) return std::unexpected(std::move(chain.error()));
  lowered = std::move(*chain);
  // The pointer leads into the caller's optional, which must therefore outlive every use of the
  // chain.
  return &*lowered;
}

}  // namespace

engine::run::QueryBudget gql_statement_budget(std::optional<engine::run::Instant> deadline) {
  // Limits not assigned here keep the defaults of QueryBudget.
  engine::run::QueryBudget budget;
  budget.deadline = deadline;
  budget.queue_entries = runtime::kQueueEntriesCap;
  budget.predecessor_arcs = runtime::kPredecessorArcsCap;
  budget.sort_bytes = runtime::kSortBytesCap;
  budget.list_bytes = runtime::kListBytesCap;
  return budget;
}

LangResult<void> run_gql_page(const GqlPlan& plan, engine::database::Database& db,
                              std::span<const value::ParamValue> parameters, uint64_t page_size,
                              const engine::run::QueryBudget& budget, const engine::run::InterruptCheck* interrupt,
                              const PageConsumer& consumer) {
  if (auto checked = check_parameters(plan, parameters); !checked) return checked;
  auto values = gql_param_from_json(parameters, plan.parameter_types);
  if (!values) return std::unexpected(std::move(values.error()));
  std::optional<runtime::OperatorSpec> lowered;
  auto chain = operator_chain(plan, db, lowered);
  if (!chain) return std::unexpected(std::move(chain.error()));

  PlanEvaluator evaluator(plan);
  auto tree = runtime::build_operator_tree(**chain, *values);
  if (!tree) return std::unexpected(evaluator.take_error(QueryError::database(std::move(tree.error()))));

  engine::run::QueryWork spent;
  for (uint64_t number = 1;; ++number) {
    // The page size never changes during the run, so a bad one fails in the first round, before a
    // row is pulled or the consumer called.
    if (page_size == 0 || page_size > kLargestGqlPage) {
      return std::unexpected(evaluator.take_error(
          QueryError::database(engine::Error::invalid_input("a GQL page holds 1..8192 rows"))));
    }
    engine::run::BudgetMeter meter(budget, spent, interrupt);
    runtime::GqlAccounting accounting(meter, budget, spent);
    runtime::GqlRunContext ctx{nullptr, db, evaluator, *values, accounting, number, std::nullopt};
    GqlPage page;
    // Only an empty row marks the end. With 200 rows and a page size of 100 the consumer gets
    // pages of 100, 100 and 0 rows, the third being the last; an empty result still delivers one
    // empty page.
    while (page.rows.size() < page_size) {
      auto row = tree->op->next_row(ctx);
      if (!row) {
        return std::unexpected(
            evaluator.take_error(engine::run::restate_budget_failure(std::move(row.error()), budget, spent)));
      }
      if (!*row) {
        page.last = true;
        break;
      }
      page.rows.push_back(std::move(**row));
    }
    page.work = accounting.page_work();
    // Folded in before the next round, whose meter starts from this total.
    engine::run::fold_page_work(spent, page.work);
    if (auto taken = consumer(page); !taken) return taken;
    if (page.last) return {};
  }
}

}  // namespace dravino::lang::gql
