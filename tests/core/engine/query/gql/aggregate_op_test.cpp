/*
 * Checks how the aggregate operator groups rows, folds their values and accounts for what it
 * holds. Test values become lists that an Unnest turns into rows, and the evaluator's registered
 * functions pick members out of each list as group keys or aggregate arguments. The operator is
 * built from its spec and drained through a page, which carries the budget and the accounting.
 * Results are compared as debug texts, keys first and then the aggregates, so a value's type
 * counts as well as its size.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ops_fixture.h"

namespace dravino::testing {
namespace {

using namespace engine::query::gql;
using engine::run::QueryBudget;
using Function = AggregateSpec::Function;

// The largest sum that still fits, so adding 1 to it leaves the 64-bit range.
constexpr int64_t kAggregateIntMax = std::numeric_limits<int64_t>::max();

// Rows whose slot 0 holds one tuple each (as a list), for the Aggregate to fold.
struct AggregateWorld {
  GraphFixture fixture;
  OpsEvaluator evaluator;

  // One unit row feeds the Unnest, so the output has exactly one row for each tuple and none for
  // an empty list. The lambda captures the list by value because it runs after this method has
  // returned.
  SpecInput source(std::vector<std::vector<GqlValue>> tuples) {
    std::vector<GqlValue> rows;
    for (auto& tuple : tuples) rows.push_back(GqlValue::list(std::move(tuple), GqlType()));
    const GqlValue all = GqlValue::list(std::move(rows), GqlType());
    return spec_box(UnnestSpec{unit_spec(1), evaluator.add([all](auto) { return all; }), 0});
  }
  // Registers a reader of member i and returns its handle for use in a spec. There is no bounds
  // check, so every tuple of the source needs at least i + 1 members.
  uint32_t field(size_t i) {
    return evaluator.add([i](std::span<const GqlValue> row) { return row[0].list_items()[i]; });
  }
  // The declared type is Int whatever the values are; it shows up as the element type of ArrayAgg
  // lists. CountStar takes no argument, so the tests write its spec out by hand.
  AggregateSpec of(Function function, size_t member, bool distinct = false) {
    return AggregateSpec{function, field(member), distinct, GqlType::of(GqlType::Tag::Int)};
  }

  // Every row's slots as debug texts, or the error.
  std::vector<std::string> run(AggregateOpSpec spec, const QueryBudget& budget = {}) {
    OperatorSpec root{std::move(spec)};
    auto built = must_build(root);
    OpsPage page(fixture.db(), evaluator, budget);
    std::string error;
    std::vector<std::string> out;
    for (const auto& row : page.drain(*built.op, &error)) {
      std::string line;
      for (const auto& v : row) line += (line.empty() ? "" : " ") + v.debug_text();
      out.push_back(line);
    }
    // The error goes after any rows already delivered, so a result holding only the error text
    // shows that no row came out before the failure.
    if (!error.empty()) out.push_back(error);
    return out;
  }
};

GqlValue agg_int(int64_t v) { return GqlValue::integer(v); }

TEST(GqlAggregateOpTest, OverNoRows) {
  AggregateWorld w;
  // A lambda, since each run needs its own list of specs.
  auto all = [&] {
    return std::vector<AggregateSpec>{{Function::CountStar, 0, false, {}}, w.of(Function::Sum, 0),
                                      w.of(Function::Avg, 0),           w.of(Function::Min, 0),
                                      w.of(Function::Max, 0),           w.of(Function::ArrayAgg, 0)};
  };
  // One row without keys, the slot past the aggregates NULL; none with a key.
  EXPECT_EQ(w.run({w.source({}), {}, all(), 7}),
            (std::vector<std::string>{"Int(0) Null Null Null Null Null Null"}));
  EXPECT_EQ(w.run({w.source({}), {w.field(0)}, all(), 7}), std::vector<std::string>{});
}

// The keys arrive as 2, 1, NULL, 1.0, NULL, 2 and form three groups. Float 1.0 joins Int 1, whose
// first form stays as the key, and the NULL keys share a group. In the group of 1 the second
// argument is 20 and then NULL: CountStar gives 2, Count skips the NULL and gives 1, and ArrayAgg
// keeps it. The repeated 10 is kept twice because nothing here is distinct.
TEST(GqlAggregateOpTest, GroupsInOrderOfFirstAppearance) {
  AggregateWorld w;
  const GqlValue null;
  auto rows = w.source({{agg_int(2), agg_int(10)},
                        {agg_int(1), agg_int(20)},
                        {null, agg_int(30)},
                        {GqlValue::floating(1.0), null},
                        {null, agg_int(40)},
                        {agg_int(2), agg_int(10)}});
  EXPECT_EQ(w.run({std::move(rows),
                   {w.field(0)},
                   {{Function::CountStar, 0, false, {}}, w.of(Function::Count, 1), w.of(Function::ArrayAgg, 1)},
                   4}),
            (std::vector<std::string>{
                "Int(2) Int(2) Int(2) List(ListRef { items: [Int(10), Int(10)], elem: Int })",
                "Int(1) Int(2) Int(1) List(ListRef { items: [Int(20), Null], elem: Int })",
                "Null Int(2) Int(2) List(ListRef { items: [Int(30), Int(40)], elem: Int })",
            }));
}

TEST(GqlAggregateOpTest, Arithmetic) {
  struct Case {
    const char* what;
    std::vector<GqlValue> values;
    Function function;
    bool distinct;
    std::string expected;
  };
  // Overflow is judged on the final sum: the maximum plus 1 fails, but adding -1 afterwards brings
  // it back in range. AVG leaves NULL out of the divisor, so 1 and 2 give 3 / 2 = 1.5. COUNT
  // DISTINCT treats 1 and 1.0 as one value and skips NULL, which leaves 2.
  const Case cases[] = {
      {"SUM leaving 64 bits", {agg_int(kAggregateIntMax), agg_int(1)}, Function::Sum, false, "overflow"},
      {"SUM coming back", {agg_int(kAggregateIntMax), agg_int(1), agg_int(-1)}, Function::Sum, false,
       "Int(9223372036854775807)"},
      {"SUM of Int and Float", {agg_int(1), GqlValue::floating(0.5)}, Function::Sum, false, "Float(1.5)"},
      {"AVG of Ints", {agg_int(1), agg_int(2), GqlValue()}, Function::Avg, false, "Float(1.5)"},
      {"MAX keeps the first of equals", {agg_int(1), GqlValue::floating(1.0)}, Function::Max, false, "Int(1)"},
      {"MIN keeps the first of equals", {GqlValue::floating(1.0), agg_int(1)}, Function::Min, false, "Float(1.0)"},
      {"COUNT DISTINCT", {agg_int(1), GqlValue::floating(1.0), GqlValue(), agg_int(2)}, Function::Count, true,
       "Int(2)"},
      {"SUM over text", {agg_int(1), GqlValue::text("a")}, Function::Sum, false, "SUM and AVG take numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AggregateWorld w;
    std::vector<std::vector<GqlValue>> tuples;
    for (const auto& v : c.values) tuples.push_back({v});
    // Without keys the single aggregate is the whole row, so either its value or the error is the
    // only text expected.
    EXPECT_EQ(w.run({w.source(tuples), {}, {w.of(c.function, 0, c.distinct)}, 1}),
              std::vector<std::string>{c.expected});
  }
}

TEST(GqlAggregateOpTest, HeldGroupsAndBytes) {
  AggregateWorld w;
  std::vector<std::vector<GqlValue>> tuples;
  for (int64_t k : {1, 2, 3}) tuples.push_back({agg_int(k)});
  QueryBudget budget;
  // Three distinct keys against room for two: the third group is refused. The single text returned
  // shows that the two groups already held were not delivered first.
  budget.groups = 2;
  auto refused = w.run({w.source(tuples), {w.field(0)}, {{Function::CountStar, 0, false, {}}}, 2}, budget);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("Groups"), std::string::npos) << refused[0];

  // Delivering every group gives back what it held.
  OperatorSpec root{AggregateOpSpec{w.source(tuples), {w.field(0)}, {w.of(Function::ArrayAgg, 0)}, 2}};
  auto built = must_build(root);
  OpsPage page(w.fixture.db(), w.evaluator, {});
  EXPECT_EQ(page.drain(*built.op).size(), 3u);
  // Used is what is held now and must fall back to zero, while the page's work below is a running
  // total that keeps the 80 bytes plus one Int value charged for each of the three groups.
  EXPECT_EQ(page.accounting.used(engine::store::BudgetResource::SortBytes), 0u);
  EXPECT_EQ(page.accounting.used(engine::store::BudgetResource::ListBytes), 0u);
  EXPECT_EQ(page.accounting.page_work().sort_bytes, 3 * (80 + agg_int(0).bytes()));
  // Three rows of the Unnest below, three groups delivered.
  EXPECT_EQ(page.accounting.page_work().binding_rows, 6u);
}

}  // namespace
}  // namespace dravino::testing
