// One run of a GQL plan, page by page: parameter refusals, page bounds, the
// last-page flag, a graph context made later, the language error that wins,
// and one budget over every page of the run.
#include "lang/gql/page_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/gql/bound_expr.h"
#include "support/graph_fixture.h"

namespace dravino::lang::gql {
namespace {

using engine::query::gql::GqlValue;
using engine::run::QueryBudget;
namespace rt = engine::query::gql;

// Every node of `c` joined to the far end of each edge of type t1 it
// leaves by: rows (near, edge, far).
struct PageRunWorld {
  testing::GraphFixture fixture;
  GqlPlan plan;

  PageRunWorld() {
    plan.leading_width = 3;
    plan.graph_context = GraphContextId{0};
    SeedItem seed;
    seed.collections = std::vector<CollectionId>{{fixture.documents()}};
    plan.items.push_back(PlanItem{std::move(seed)});
    ExpandItem expand;
    expand.edge_types = std::vector<EdgeTypeRef>{std::string("t1")};
    expand.near_slot = 0;
    expand.far_slot = 2;
    expand.edge_slot = 1;
    plan.items.push_back(PlanItem{std::move(expand)});
    plan.items.push_back(PlanItem{ProjectItem{{expression(bound_slot(0)), expression(bound_slot(1)),
                                               expression(bound_slot(2))},
                                              3}});
  }

  uint32_t expression(BoundExpr e) {
    plan.expressions.push_back(std::move(e));
    plan.expression_texts.emplace_back("e");
    return static_cast<uint32_t>(plan.expressions.size() - 1);
  }

  // `n` edges a_i -> b_i of type t1.
  void link(int n) {
    for (int i = 0; i < n; ++i) {
      auto linked = fixture.db().link(fixture.doc("a" + std::to_string(i)), "t1",
                                      fixture.doc("b" + std::to_string(i)), JsonValue::object());
      ASSERT_TRUE(linked.has_value());
    }
  }

  struct Run {
    std::vector<size_t> page_sizes;  // rows of each page
    std::vector<bool> last;
    std::optional<LangError> error;
  };
  Run run(uint64_t page_size, const QueryBudget& budget = {}, std::vector<value::ParamValue> params = {}) {
    Run out;
    auto ran = run_gql_page(plan, fixture.db(), params, page_size, budget, nullptr, [&](const GqlPage& page) {
      out.page_sizes.push_back(page.rows.size());
      out.last.push_back(page.last);
      return LangResult<void>{};
    });
    if (!ran) out.error = ran.error();
    return out;
  }
};

TEST(GqlPageRun, ParametersAreCheckedBeforeAnyPage) {
  PageRunWorld w;
  w.plan.parameter_types = {std::nullopt, std::nullopt};
  auto run = w.run(10, {}, {value::ParamValue::from_json(JsonValue(1))});
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->kind(), LangError::Kind::Parameter);
  EXPECT_EQ(run.error->text(), "$2 is not bound: the statement reads 2 parameter(s) and 1 were given");
  EXPECT_TRUE(run.page_sizes.empty());

  w.plan.parameter_types = {std::nullopt};
  w.plan.count_parameters = {0};
  for (const JsonValue& bad : {JsonValue(2.5), JsonValue(-1), JsonValue("3")}) {
    auto refused = w.run(10, {}, {value::ParamValue::from_json(bad)});
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_TRUE(refused.error->text().starts_with(
        "$1 is an OFFSET or LIMIT count: an integer from 0 to 9223372036854775807, not "))
        << refused.error->text();
  }
  EXPECT_NE(w.run(10, {}, {value::ParamValue::from_json(JsonValue(2.5))}).error->text().find("Float(2.5)"),
            std::string::npos);
  EXPECT_FALSE(w.run(10, {}, {value::ParamValue::from_json(JsonValue(0))}).error.has_value());
}

TEST(GqlPageRun, PagesEndWithOneLastPage) {
  PageRunWorld w;
  for (const uint64_t bad : {uint64_t{0}, kLargestGqlPage + 1}) {
    auto run = w.run(bad);
    ASSERT_TRUE(run.error.has_value());
    EXPECT_EQ(run.error->kind(), LangError::Kind::Engine);
    EXPECT_NE(run.error->text().find("InvalidInput(\"a GQL page holds 1..8192 rows\")"), std::string::npos);
    EXPECT_TRUE(run.page_sizes.empty());
  }

  // No rows: one empty last page.
  auto empty = w.run(4);
  EXPECT_EQ(empty.page_sizes, (std::vector<size_t>{0}));
  EXPECT_EQ(empty.last, (std::vector<bool>{true}));

  w.link(4);
  struct Case {
    uint64_t page_size;
    std::vector<size_t> pages;
  };
  for (const Case& k : {Case{4, {4, 0}}, Case{3, {3, 1}}, Case{1, {1, 1, 1, 1, 0}}, Case{8192, {4}}}) {
    auto run = w.run(k.page_size);
    EXPECT_FALSE(run.error.has_value());
    EXPECT_EQ(run.page_sizes, k.pages) << k.page_size;
    std::vector<bool> last(k.pages.size(), false);
    last.back() = true;
    EXPECT_EQ(run.last, last) << k.page_size;
  }
}

TEST(GqlPageRun, AGraphContextNamedButNotYetMadeMatchesNothing) {
  PageRunWorld w;
  w.link(2);
  w.plan.graph_context = std::string("not_made_yet");
  auto run = w.run(8);
  EXPECT_FALSE(run.error.has_value()) << run.error->display();
  EXPECT_EQ(run.page_sizes, (std::vector<size_t>{0}));
}

TEST(GqlPageRun, TheLanguageErrorAnExpressionMetWins) {
  PageRunWorld w;
  w.link(1);
  // A filter of 1 / 0 after the expand: the evaluator's own error surfaces,
  // not the runtime's form of it.
  const uint32_t zero =
      w.expression(BoundExpr{BoundExpr::Compare{sql::CompareOp::Eq,
                                                boxed(BoundExpr{BoundExpr::Arith{GqlArithOp::Div,
                                                                                 boxed(bound_literal(GqlValue::integer(1))),
                                                                                 boxed(bound_literal(GqlValue::integer(0)))}}),
                                                boxed(bound_literal(GqlValue::integer(1)))}});
  w.plan.items.insert(w.plan.items.begin() + 2, PlanItem{FilterItem{zero}});
  auto run = w.run(8);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->kind(), LangError::Kind::Sql);
  EXPECT_EQ(run.error->text(), "division by zero");
  EXPECT_EQ(run.error->sqlstate(), "22012");
}

TEST(GqlPageRun, OneBudgetCoversEveryPageOfTheRun) {
  PageRunWorld w;
  w.link(12);  // each scanned node reads its edge and the end of its list
  QueryBudget budget;
  budget.graph_edges = 10;
  std::optional<std::string> first;
  for (const uint64_t page_size : {uint64_t{1}, kLargestGqlPage}) {
    auto run = w.run(page_size, budget);
    ASSERT_TRUE(run.error.has_value()) << page_size;
    const std::string text = run.error->display();
    EXPECT_NE(text.find("GraphEdges"), std::string::npos) << text;
    EXPECT_NE(text.find("11"), std::string::npos) << text;
    if (!first) first = text;
    EXPECT_EQ(text, *first) << "the same statement fails alike at every page size";
  }
  // Page size 1 handed over the rows before the limit one page at a time.
  EXPECT_GT(w.run(1, budget).page_sizes.size(), 1u);
}

}  // namespace
}  // namespace dravino::lang::gql
