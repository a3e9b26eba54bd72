// Folding values into accumulators and finishing groups: values, HAVING and
// the order of groups.
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/query/aggregate/finish_group.h"

namespace dravino::engine::query::aggregate {
namespace {

using Fn = AggregateFunction;
using Value = std::optional<ScalarValue>;

ScalarValue fold_null() { return ScalarValue{ScalarValue::Null{}}; }

// Positions follow the list of functions, so the tests can address a state, a finished value or a
// HAVING predicate by the place of its function.
std::vector<CompiledAccumulator> fold_accumulators(std::initializer_list<Fn> functions) {
  std::vector<CompiledAccumulator> out;
  for (Fn f : functions) {
    CompiledAccumulator acc{f, std::nullopt, false};
    if (f != Fn::CountStar) acc.input = CompiledInput{std::nullopt, "x", store::Kind::Int};
    out.push_back(acc);
  }
  return out;
}

// Folds each value into one fresh state of `function`.
Result<AccumulatorState> fold_all(Fn function, const std::vector<Value>& values) {
  auto accs = fold_accumulators({function});
  AccumulatorState state = new_accumulator_set(accs).at(0);
  for (const Value& v : values) {
    // Stops at the first refused value and hands its error on, such as a Text given to a sum.
    if (auto grown = accumulate(state, v); !grown) return std::unexpected(grown.error());
  }
  return state;
}

// The finished value of one accumulator folded over `values`, or the error.
std::expected<AccumulatorValue, std::string> finished(Fn function, const std::vector<Value>& values) {
  auto state = fold_all(function, values);
  if (!state) return std::unexpected(state.error().message());
  // Builds a group without a key and with no predicates, so it is kept and the one value sits at
  // position 0.
  auto row = finish_group(OpenGroup{{*state}, std::nullopt}, {});
  if (!row) return std::unexpected(row.error().message());
  return (*row)->values.at(0);
}

AccumulatorValue acc_int(int64_t v) { return {v}; }
AccumulatorValue acc_real(double v) { return {v}; }
// Counts are wrapped in their own alternative, so an expected count is written differently from an
// expected integer sum.
AccumulatorValue acc_count(uint64_t v) { return {AccumulatorValue::Count{v}}; }
AccumulatorValue acc_null() { return {AccumulatorValue::Null{}}; }

TEST(AggregateFold, FinishedValuesOfEachFunction) {
  // The largest Int drives three sum cases. Adding 1 fails, but adding 1 and then -2 gives max -
  // 1, so the range is judged on the final total and not after each value.
  const int64_t max = std::numeric_limits<int64_t>::max();
  const ScalarValue n = fold_null();
  struct Case {
    const char* what;
    Fn function;
    std::vector<Value> values;
    // Holds either the value or the error's text, so one table covers both outcomes.
    std::expected<AccumulatorValue, std::string> expected;
  };
  // Nulls don't count towards an average: 1, Null, 2 gives 3 / 2 = 1.5. In the Real sum the Ints
  // are totalled exactly first, max + 1 = 2^63, then turned into a Real and added to 0.5. For min
  // and max a tie keeps the earlier value with its kind, so 3 then 3.0 stays Int 3 while 3.0 then
  // 3 stays Real.
  const std::vector<Case> cases = {
      {"count(x) skips nulls", Fn::Count, {ScalarValue{int64_t{1}}, n, ScalarValue{int64_t{2}}}, acc_count(2)},
      {"count(*) counts rows", Fn::CountStar, {std::nullopt, std::nullopt, std::nullopt}, acc_count(3)},
      {"count over nothing", Fn::Count, {n, n}, acc_count(0)},
      {"sum overflows", Fn::Sum, {ScalarValue{max}, ScalarValue{int64_t{1}}},
       std::unexpected(std::string("sum exceeds the range of a 64-bit integer"))},
      {"a Real makes the sum Real", Fn::Sum, {ScalarValue{max}, ScalarValue{0.5}, ScalarValue{int64_t{1}}},
       acc_real(static_cast<double>(static_cast<__int128>(max) + 1) + 0.5)},
      {"a passing sum comes back", Fn::Sum, {ScalarValue{max}, ScalarValue{int64_t{1}}, ScalarValue{int64_t{-2}}},
       acc_int(max - 1)},
      {"-5 and 5", Fn::Sum, {ScalarValue{int64_t{-5}}, ScalarValue{int64_t{5}}}, acc_int(0)},
      {"sum of nulls", Fn::Sum, {n, n}, acc_null()},
      {"sum of text", Fn::Sum, {ScalarValue{std::string("a")}},
       std::unexpected(std::string("sum requires a numeric input"))},
      {"avg of bool", Fn::Avg, {ScalarValue{true}}, std::unexpected(std::string("avg requires a numeric input"))},
      {"avg of 1 and 2", Fn::Avg, {ScalarValue{int64_t{1}}, n, ScalarValue{int64_t{2}}}, acc_real(1.5)},
      {"avg of nulls", Fn::Avg, {n}, acc_null()},
      {"min of 2 and 1.5", Fn::Min, {ScalarValue{int64_t{2}}, ScalarValue{1.5}}, acc_real(1.5)},
      {"min keeps the first of 3 and 3.0", Fn::Min, {ScalarValue{int64_t{3}}, ScalarValue{3.0}}, acc_int(3)},
      {"max keeps the first of 3.0 and 3", Fn::Max, {ScalarValue{3.0}, ScalarValue{int64_t{3}}}, acc_real(3.0)},
      {"max of b and ab", Fn::Max, {ScalarValue{std::string("b")}, ScalarValue{std::string("ab")}},
       AccumulatorValue{std::string("b")}},
      {"max: text above numbers", Fn::Max, {ScalarValue{std::string("")}, ScalarValue{1e300}},
       AccumulatorValue{std::string("")}},
      {"min: bool below numbers", Fn::Min, {ScalarValue{-1e300}, ScalarValue{true}}, AccumulatorValue{true}},
      {"min of nulls", Fn::Min, {n}, acc_null()},
  };
  // Compares the whole expected object, so a failing case must also match the error's wording.
  for (const Case& c : cases) EXPECT_EQ(finished(c.function, c.values), c.expected) << c.what;
}

TEST(AggregateFold, MinMaxReportsTheGrowthOfItsText) {
  auto accs = fold_accumulators({Fn::Max});
  // All the steps below share this one state, so their order matters: each growth is measured
  // against the text the previous steps left behind.
  AccumulatorState state = new_accumulator_set(accs).at(0);
  // Nothing was kept before, so all 3 bytes count as growth.
  EXPECT_EQ(*accumulate(state, ScalarValue{std::string("abc")}), 3u);
  EXPECT_EQ(*accumulate(state, ScalarValue{std::string("abd")}), 0u);     // same length
  EXPECT_EQ(*accumulate(state, ScalarValue{std::string("b")}), 0u);       // shorter: never below 0
  EXPECT_EQ(*accumulate(state, ScalarValue{std::string("bcdef")}), 4u);   // 5 over the kept 1
  EXPECT_EQ(*accumulate(state, ScalarValue{std::string("a")}), 0u);       // not kept
}

TEST(AggregateFinish, HavingKeepsOrDrops) {
  using C = HavingComparison;
  // Accumulators: count(*) = 2, max(x) = Null, sum(x) = -0.5.
  const auto group = [] {
    // Sets the positions that the predicates below refer to: 0 is count(*), 1 is max, 2 is sum.
    auto accs = fold_accumulators({Fn::CountStar, Fn::Max, Fn::Sum});
    OpenGroup g = open_group(accs, ScalarValue{int64_t{7}});
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(accumulate(g.states[0], std::nullopt));
      // A Null leaves max without a value, so it finishes as Null even after two rows.
      EXPECT_TRUE(accumulate(g.states[1], fold_null()));
    }
    EXPECT_TRUE(accumulate(g.states[2], ScalarValue{-0.5}));
    return g;
  };
  struct Case {
    const char* what;
    // Each predicate is written as the accumulator's position, the bound, then the comparison.
    std::vector<HavingPredicate> having;
    bool kept;
  };
  // A group is kept only when every predicate passes: with a count of 2, "> 1" holds but "<> 2"
  // fails, so the pair drops it. A Null passes no comparison here, not even "<> 1". The sum cases
  // show that a negative fraction is compared as a Real, not cut to 0.
  const std::vector<Case> cases = {
      {"no predicate", {}, true},
      {"count(*) >= 0", {{0, 0.0, C::Ge}}, true},
      {"count(*) = 2", {{0, 2.0, C::Eq}}, true},
      {"count(*) < 2", {{0, 2.0, C::Lt}}, false},
      {"max over nulls > 1 drops", {{1, 1.0, C::Gt}}, false},
      {"max over nulls <> 1 drops", {{1, 1.0, C::Ne}}, false},
      {"a failing predicate after a passing one", {{0, 1.0, C::Gt}, {0, 2.0, C::Ne}}, false},
      {"sum < 0", {{2, 0.0, C::Lt}}, true},
      {"sum = -0.5", {{2, -0.5, C::Eq}}, true},
      {"sum > -0.5", {{2, -0.5, C::Gt}}, false},
  };
  for (const Case& c : cases) {
    // Builds a new group for each case, because finish_group takes the group over.
    auto row = finish_group(group(), c.having);
    // Being dropped is not an error: the outer result must hold a value in every case, and only
    // the optional inside it tells kept from dropped.
    ASSERT_TRUE(row.has_value()) << c.what;
    EXPECT_EQ(row->has_value(), c.kept) << c.what;
    if (c.kept) {
      // The key must come through finishing unchanged.
      EXPECT_EQ((*row)->key, ScalarValue{int64_t{7}});
    }
  }
}

GroupRow sort_row(int64_t key, AccumulatorValue value) { return GroupRow{{std::move(value)}, ScalarValue{key}}; }

// Takes the rows by value, so each call sorts its own copy and the next one starts again from
// production order.
std::vector<int64_t> sorted_keys(std::vector<GroupRow> rows, GroupOrder order) {
  sort_group_rows(order, rows);
  std::vector<int64_t> keys;
  for (const GroupRow& r : rows) keys.push_back(std::get<int64_t>(r.key->value));
  return keys;
}

TEST(AggregateFinish, GroupsSortByAnAccumulatorThenByKey) {
  using K = GroupOrder::Kind;
  // Keys 1..6 in production order 4 1 2 6 3 5.
  const std::vector<GroupRow> rows = {sort_row(4, acc_int(3)),      sort_row(1, acc_null()),
                                      sort_row(2, acc_int(7)),      sort_row(6, acc_real(3.0)),
                                      sort_row(3, acc_count(3)),    sort_row(5, AccumulatorValue{false})};
  // Null ranks above every value, so key 1 leads when descending, followed by 7. Keys 3, 4 and 6
  // all hold 3, as a count, an Int and a Real, and tie; ties go by ascending key. The false of key
  // 5 ranks as 0 and ends the list.
  EXPECT_EQ(sorted_keys(rows, {K::Accumulator, true, 0}), (std::vector<int64_t>{1, 2, 3, 4, 6, 5}));
  // Turning the direction round moves Null to the end, but the tied keys still come as 3, 4, 6:
  // the direction applies to the value and not to the key that breaks ties.
  EXPECT_EQ(sorted_keys(rows, {K::Accumulator, false, 0}), (std::vector<int64_t>{5, 3, 4, 6, 2, 1}));
  // Ordering by key leaves the rows as they came, even with the descending flag set, so the caller
  // has to hand them over already in key order.
  EXPECT_EQ(sorted_keys(rows, {K::Key, true, 0}), (std::vector<int64_t>{4, 1, 2, 6, 3, 5}));
  // A Bool counts as 1.0 or 0.0 beside numbers.
  const std::vector<GroupRow> bools = {sort_row(1, AccumulatorValue{true}), sort_row(2, acc_real(0.5)),
                                       sort_row(3, AccumulatorValue{false})};
  // Ascending gives false as 0.0, then 0.5, then true as 1.0.
  EXPECT_EQ(sorted_keys(bools, {K::Accumulator, false, 0}), (std::vector<int64_t>{3, 2, 1}));
}

}  // namespace
}  // namespace dravino::engine::query::aggregate
