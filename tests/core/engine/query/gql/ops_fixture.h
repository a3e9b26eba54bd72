// What the tests of the GQL operators share: a graph database, an
// evaluator whose expressions are test functions over the row, spec
// builders, and a run of a built tree within one page.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/query/gql/gql_evaluator.h"
#include "core/engine/query/gql/operator_tree.h"
#include "support/graph_fixture.h"

namespace dravino::testing {

namespace rt = engine::query::gql;

class OpsEvaluator final : public rt::GqlEvaluator {
 public:
  using Fn = std::function<rt::GqlValue(std::span<const rt::GqlValue>)>;
  std::vector<Fn> expressions;
  uint64_t conditions_evaluated = 0;

  uint32_t add(Fn fn) {
    expressions.push_back(std::move(fn));
    return static_cast<uint32_t>(expressions.size() - 1);
  }
  engine::run::QueryResult<rt::GqlValue> evaluate_value(uint32_t e, rt::GqlRow row, rt::EvalContext&) override {
    return expressions.at(e)(row);
  }
  engine::run::QueryResult<rt::Truth> evaluate_condition(uint32_t e, rt::GqlRow row, rt::EvalContext&) override {
    ++conditions_evaluated;
    const rt::GqlValue v = expressions.at(e)(row);
    if (v.is_null()) return rt::Truth::Unknown;
    return v.as_bool() ? rt::Truth::True : rt::Truth::False;
  }
  engine::run::QueryResult<std::optional<engine::query::TypedQuery>> eval_host_form(uint32_t, engine::database::Database&,
                                                                                   rt::GqlRow,
                                                                                   rt::EvalContext&) override {
    return std::nullopt;
  }
  engine::run::QueryError overflow_error() override {
    return engine::run::QueryError::database(engine::Error::invalid_input("overflow"));
  }
};

// An engine error's own message, or the display of a budget failure.
inline std::string ops_error_text(const engine::run::QueryError& e) {
  return e.kind() == engine::run::QueryError::Kind::Database ? e.error().message() : e.display();
}

inline rt::SpecInput spec_box(rt::OperatorSpec::Body body) {
  return std::make_unique<rt::OperatorSpec>(rt::OperatorSpec{std::move(body)});
}
inline rt::SpecInput unit_spec(uint16_t width) { return spec_box(rt::UnitSpec{width}); }

// One page of a run: its meter, accounting and context over a built tree.
struct OpsPage {
  OpsPage(engine::database::Database& db, OpsEvaluator& evaluator, const engine::run::QueryBudget& budget,
          uint64_t number = 1)
      : meter(budget), accounting(meter, budget, engine::run::QueryWork{}),
        ctx{nullptr, db, evaluator, {}, accounting, number, std::nullopt} {}

  // Every row up to the end, or the first error's display text.
  std::vector<rt::BindingRow> drain(rt::GqlOperator& op, std::string* error = nullptr) {
    std::vector<rt::BindingRow> rows;
    for (;;) {
      auto row = op.next_row(ctx);
      if (!row) {
        if (error) *error = ops_error_text(row.error());
        else ADD_FAILURE() << row.error().display();
        return rows;
      }
      if (!*row) return rows;
      rows.push_back(std::move(**row));
    }
  }

  engine::run::BudgetMeter meter;
  rt::GqlAccounting accounting;
  rt::GqlRunContext ctx;
};

inline rt::BuiltOperator must_build(const rt::OperatorSpec& spec, rt::PlanPosition position = {}) {
  auto built = rt::build_operator_tree(spec, {}, position);
  if (!built) {
    ADD_FAILURE() << built.error().display();
    throw std::runtime_error(built.error().display());
  }
  return std::move(*built);
}

}  // namespace dravino::testing
