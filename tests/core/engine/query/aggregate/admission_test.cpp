// Admission of aggregate requests over a real collection and its scalar
// indexes, with the candidates planned by the query planner.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/engine/query/aggregate/accumulator.h"
#include "core/engine/query/aggregate/admission.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::aggregate {
namespace {

using cursors::PreparedDriver;
using store::Kind;

// Admits aggregate requests over a small collection and checks the plan or the refusal, without
// running a page. Its five columns have scalar indexes except j, so a request can name a column by
// field or by index. Tests start from request(), change what they are about, and pass it to
// admit(), or to outcome() where only the text matters.
class AggregateAdmissionTest : public ::testing::Test {
 protected:
  // The members below are built before this body runs, so the indexes already exist when the two
  // rows go in. The indexes are then marked ready and one commit covers it all. The second row has
  // no r, and neither row has j.
  AggregateAdmissionTest() {
    for (const char* doc : {R"({"x": 1, "y": 2, "t": "a", "r": 1.5})", R"({"x": 2, "y": 3, "t": "b"})"}) {
      testing::must(table.insert(*json::parse_json(doc)));
    }
    for (uint64_t index : {x_idx, y_idx, t_idx, r_idx}) table.set_ready(index);
    testing::must(db().commit());
  }
  database::Database& db() { return fixture.db(); }

  run::QueryResult<AggregatePlan> admit(const AggregateRequest& r) { return admit_aggregate(db(), r); }
  // The refusal's message, or "admitted".
  std::string outcome(const AggregateRequest& r) {
    // The query error wraps a database error, hence the two error() calls. message() is the bare
    // text, without the kind that display() puts around it.
    auto plan = admit(r);
    return plan ? std::string("admitted") : plan.error().error().message();
  }
  // Names the collection and nothing else: no key, accumulators, HAVING, order or filters, so what
  // a test adds is the only thing that can be refused.
  AggregateRequest request() {
    AggregateRequest r;
    r.collection = table.collection();
    return r;
  }

  // The order of these members matters, since they are initialized as declared: the table needs
  // the fixture, and each index needs the table's collection id.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "things",
                           {{"x", Kind::Int}, {"y", Kind::Int}, {"t", Kind::Text}, {"r", Kind::Real}, {"j", Kind::Json}}};
  uint64_t x_idx = fixture.add_scalar_index(table.collection(), "x_idx", "x", Kind::Int);
  uint64_t y_idx = fixture.add_scalar_index(table.collection(), "y_idx", "y", Kind::Int);
  uint64_t t_idx = fixture.add_scalar_index(table.collection(), "t_idx", "t", Kind::Text);
  uint64_t r_idx = fixture.add_scalar_index(table.collection(), "r_idx", "r", Kind::Real);
};

AccumulatorSpec field_acc(AggregateFunction f, const char* name) {
  return {AggregateInput{AggregateInput::Field{name}}, f};
}
// The id is passed on unchecked. Input by index and by field are admitted under different rules: a
// sum over t_idx is refused, one over the field t is not.
AccumulatorSpec index_acc(AggregateFunction f, uint64_t index) {
  return {AggregateInput{AggregateInput::Index{index}}, f};
}
// Has no input by design: count(*) is refused with one, as sum is refused without one.
const AccumulatorSpec kCountStar{std::nullopt, AggregateFunction::CountStar};

// Each case shapes a fresh request and expects the exact text. Limits are tested on both sides: 16
// accumulators with 16 HAVING predicates pass, 17 of either do not.
TEST_F(AggregateAdmissionTest, RefusesWhatTheRequestCannotMean) {
  using F = AggregateFunction;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(AggregateRequest&)> shape;
    std::string expected;
  };
  const auto counts = [](size_t n) { return std::vector<AccumulatorSpec>(n, kCountStar); };
  // All of them name accumulator 0 with a finite value, so beside counts(1) the only thing wrong
  // with 17 of them is their number.
  const auto havings = [](size_t n) { return std::vector<HavingPredicate>(n, HavingPredicate{0, 1.0}); };
  // Some requests are wrong twice and so pin the order of the checks. With two accumulators,
  // position 2 is reported before its infinite value; a Real index under divisor -3 is reported
  // for its kind, not its divisor. HAVING is judged by the accumulator it names: position 0 is
  // fine as count(*) even with max over Text beside it. An empty name, _key and _id are invalid as
  // names, while nope is a valid name the collection lacks.
  const std::vector<Case> cases = {
      {"16 accumulators, 16 HAVING", [&](auto& r) { r.accumulators = counts(16), r.having = havings(16); }, "admitted"},
      {"17 accumulators", [&](auto& r) { r.accumulators = counts(17); }, "an aggregate has more than 16 accumulators"},
      {"17 HAVING", [&](auto& r) { r.accumulators = counts(1), r.having = havings(17); },
       "an aggregate has more than 16 HAVING predicates"},
      {"HAVING past the list, value unread", [&](auto& r) { r.accumulators = counts(2), r.having = {{2, inf}}; },
       "a HAVING predicate names no accumulator"},
      {"HAVING NaN", [&](auto& r) { r.accumulators = counts(1), r.having = {{0, std::nan("")}}; },
       "a HAVING value must be finite"},
      {"HAVING -inf", [&](auto& r) { r.accumulators = counts(1), r.having = {{0, -inf}}; },
       "a HAVING value must be finite"},
      {"order past the list", [&](auto& r) { r.accumulators = counts(1), r.group_order = {GroupOrder::Kind::Accumulator, false, 1}; },
       "the group order names no accumulator"},
      {"divisor 0", [&](auto& r) { r.group_key.value = GroupKeySpec::Divided{x_idx, 0}; },
       "a divided group key requires a positive divisor: only then is the expression monotone in the index's own "
       "order, which is what lets it stream"},
      {"divisor -3", [&](auto& r) { r.group_key.value = GroupKeySpec::Divided{x_idx, -3}; },
       "a divided group key requires a positive divisor: only then is the expression monotone in the index's own "
       "order, which is what lets it stream"},
      {"divided Real index", [&](auto& r) { r.group_key.value = GroupKeySpec::Divided{r_idx, -3}; },
       "a divided group key requires an Int scalar index"},
      {"count(*) with input", [&](auto& r) { r.accumulators = {index_acc(F::CountStar, x_idx)}; },
       "count(*) takes no input"},
      {"sum without input", [&](auto& r) { r.accumulators = {{std::nullopt, F::Sum}}; },
       "this aggregate function requires an input"},
      {"sum over a Text index", [&](auto& r) { r.accumulators = {index_acc(F::Sum, t_idx)}; },
       "sum and avg require a numeric input column"},
      {"avg over a Text index", [&](auto& r) { r.accumulators = {index_acc(F::Avg, t_idx)}; },
       "sum and avg require a numeric input column"},
      {"sum over a Text field", [&](auto& r) { r.accumulators = {field_acc(F::Sum, "t")}; }, "admitted"},
      {"HAVING on max over Text", [&](auto& r) { r.accumulators = {field_acc(F::Max, "t")}, r.having = {{0, 1.0}}; },
       "HAVING compares numbers; min/max over a non-numeric column yields text or bool"},
      {"HAVING on min over a Text index", [&](auto& r) { r.accumulators = {index_acc(F::Min, t_idx)}, r.having = {{0, 1.0}}; },
       "HAVING compares numbers; min/max over a non-numeric column yields text or bool"},
      {"HAVING on count(*)", [&](auto& r) { r.accumulators = {kCountStar, field_acc(F::Max, "t")}, r.having = {{0, 1.0}}; },
       "admitted"},
      {"key _key", [&](auto& r) { r.group_key.value = GroupKeySpec::Field{"_key"}; }, "an aggregate names an invalid field"},
      {"key empty", [&](auto& r) { r.group_key.value = GroupKeySpec::Field{""}; }, "an aggregate names an invalid field"},
      {"input _id", [&](auto& r) { r.accumulators = {field_acc(F::Max, "_id")}; }, "an aggregate names an invalid field"},
      {"undeclared field", [&](auto& r) { r.accumulators = {field_acc(F::Max, "nope")}; },
       "an aggregate names a field this collection does not declare"},
      {"unknown index", [&](auto& r) { r.group_key.value = GroupKeySpec::Index{999}; }, "index"},
  };
  for (const Case& c : cases) {
    AggregateRequest r = request();
    c.shape(r);
    EXPECT_EQ(outcome(r), c.expected) << c.what;
  }
}

// The live row count may stand in for a walk only while it equals the answer. The second and third
// requests each add one thing to the first that breaks this.
TEST_F(AggregateAdmissionTest, CountOnlyReadsTheLiveRowCount) {
  AggregateRequest lone = request();
  // Two of them, to show that the shortcut is not tied to a single accumulator.
  lone.accumulators = {kCountStar, kCountStar};
  auto plan = admit(lone);
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->count_only);
  EXPECT_EQ(plan->live_count, testing::must(db().live_row_count(table.collection())));
  // The plan still holds a driver, one over the keys, though the count is known.
  EXPECT_TRUE(std::holds_alternative<PreparedDriver::Keys>(plan->query.driver.value));

  AggregateRequest filtered = lone;
  // x = 1 holds for one of the two rows, so the live count of 2 would be a wrong answer.
  filtered.filters.push_back(QueryFilter{QueryFilter::Scalar{x_idx, ScalarFilter{ScalarFilter::Eq{int64_t{1}}}}});
  plan = admit(filtered);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->count_only);
  // The count must be absent, not just unused, so that no later step can take it for the filtered
  // one.
  EXPECT_FALSE(plan->live_count.has_value());
  EXPECT_EQ(plan->query.filters.size(), 1u);

  AggregateRequest beside_sum = lone;
  // A sum needs the values of x, which no row count can give, so the count(*) beside it loses the
  // shortcut too.
  beside_sum.accumulators.push_back(field_acc(AggregateFunction::Sum, "x"));
  plan = admit(beside_sum);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->count_only);
}

// The shape follows from the key, the inputs and the group order together. The table varies these;
// the request after it looks inside a posting join.
TEST_F(AggregateAdmissionTest, ChoosesTheShape) {
  using F = AggregateFunction;
  using S = AggregateShape;
  struct Case {
    const char* what;
    GroupKeySpec key;
    std::vector<AccumulatorSpec> accumulators;
    GroupOrder order;
    S shape;
  };
  // Position 1 is the sum in the lists that use this order, as count(*) stands at 0.
  const GroupOrder by_sum{GroupOrder::Kind::Accumulator, true, 1};
  // An index key delivers its groups in order, so they can stream, and so can a key divided by a
  // positive number. A field key has no such order and is hashed. Ordering by the sum also forces
  // hashing, even without a key: no group can be placed until its sum is final. The join takes the
  // sum over an Int index, while avg over a Real index streams instead.
  const std::vector<Case> cases = {
      {"indexed key alone", {GroupKeySpec::Index{x_idx}}, {}, {}, S::SkipScan},
      {"count(*) and sum over another Int index", {GroupKeySpec::Index{x_idx}},
       {kCountStar, index_acc(F::Sum, y_idx)}, {}, S::PostingJoin},
      {"sum over a field", {GroupKeySpec::Index{x_idx}}, {kCountStar, field_acc(F::Sum, "y")}, {}, S::Streaming},
      {"sum over a field, by the sum", {GroupKeySpec::Index{x_idx}}, {kCountStar, field_acc(F::Sum, "y")}, by_sum,
       S::Hashed},
      {"avg over a Real index", {GroupKeySpec::Index{x_idx}}, {kCountStar, index_acc(F::Avg, r_idx)}, {}, S::Streaming},
      {"divided key", {GroupKeySpec::Divided{x_idx, 10}}, {kCountStar}, {}, S::Streaming},
      {"field key", {GroupKeySpec::Field{"t"}}, {kCountStar}, {}, S::Hashed},
      {"no key", {}, {field_acc(F::Sum, "y")}, {}, S::Streaming},
      {"no key, by the sum", {}, {kCountStar, field_acc(F::Sum, "y")}, by_sum, S::Hashed},
  };
  for (const Case& c : cases) {
    AggregateRequest r = request();
    r.group_key = c.key;
    r.accumulators = c.accumulators;
    r.group_order = c.order;
    auto plan = admit(r);
    ASSERT_TRUE(plan.has_value()) << c.what << ": " << plan.error().display();
    // Comparing names makes a mismatch print as words.
    EXPECT_EQ(aggregate_shape_name(plan->shape), aggregate_shape_name(c.shape)) << c.what;
  }

  AggregateRequest r = request();
  r.group_key.value = GroupKeySpec::Index{x_idx};
  // Positions matter below: 0 is count(*), 1 sum(y), 2 max(x), 3 min(y). x_idx is also the key's
  // index, while y_idx needs a pass of its own.
  r.accumulators = {kCountStar, index_acc(F::Sum, y_idx), index_acc(F::Max, x_idx), index_acc(F::Min, y_idx)};
  auto plan = admit(r);
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->group_key.key_carried);
  ASSERT_TRUE(plan->posting_join.has_value());
  const PostingJoinPlan& join = *plan->posting_join;
  EXPECT_EQ(join.join_index.id, x_idx);
  // Positions 0 and 2 are carried by the key's own pass. Every row of a group has the same x, so
  // max(x) is simply the group value; count(*) takes no value.
  ASSERT_EQ(join.carried.size(), 2u);
  EXPECT_FALSE(join.carried[0].takes_group_value);
  EXPECT_EQ(join.carried[1].accumulator, 2u);
  EXPECT_TRUE(join.carried[1].takes_group_value);
  // sum(y) and min(y) read the same index, so one pass serves both.
  ASSERT_EQ(join.passes.size(), 1u);
  EXPECT_EQ(join.passes[0].accumulators, (std::vector<uint64_t>{1, 3}));
  // The shape to use should the join give way at run time.
  EXPECT_EQ(plan->fallback_shape, AggregateShape::Streaming);
  const std::vector<uint64_t> all{0, 1, 2, 3};
  // An input by index is labelled with its column, y, not with the index's name, y_idx.
  EXPECT_EQ(accumulator_labels(*plan, all), (std::vector<std::string>{"count(*)", "sum(y)", "max(x)", "min(y)"}));
}

// No accumulators are capped like one. Sixteen lower the cap by a factor of about 8.5, not 16, so
// it is not simply divided by their number.
TEST_F(AggregateAdmissionTest, GroupsCapFollowsTheAccumulatorCount) {
  for (auto [n, cap] : {std::pair<size_t, uint64_t>{0, 87'381}, {1, 87'381}, {16, 10'280}}) {
    AggregateRequest r = request();
    r.group_key.value = GroupKeySpec::Field{"t"};
    r.accumulators.assign(n, kCountStar);
    auto plan = admit(r);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->groups_cap, cap) << n;
  }
}

// Random requests: every one is admitted or refused with a message, never
// a crash; positions, divisors and names are drawn around the edges.
TEST_F(AggregateAdmissionTest, RandomRequestsAreAdmittedOrRefused) {
  std::mt19937_64 rng(48);
  // Declared columns stand beside an empty name, names led by an underscore and an undeclared one.
  const char* names[] = {"x", "t", "r", "j", "", "_key", "_id", "__zq_key", "_collection", "nope"};
  const uint64_t indexes[] = {x_idx, y_idx, t_idx, r_idx, 0, 999, std::numeric_limits<uint64_t>::max()};
  const double values[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e308};
  const int64_t divisors[] = {0, -3, 1, 7, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  // Takes the array by reference, as std::size needs its length and a pointer has none.
  const auto pick = [&](auto& array) { return array[rng() % std::size(array)]; };
  for (int round = 0; round < 400; ++round) {
    AggregateRequest r = request();
    switch (rng() % 4) {
      case 0: break;
      case 1: r.group_key.value = GroupKeySpec::Index{pick(indexes)}; break;
      case 2: r.group_key.value = GroupKeySpec::Field{pick(names)}; break;
      default: r.group_key.value = GroupKeySpec::Divided{pick(indexes), pick(divisors)}; break;
    }
    // Draws 0 to 17 accumulators, one past the limit of 16; the HAVING loop below does the same.
    for (size_t n = rng() % 18; n > 0; --n) {
      AccumulatorSpec acc{std::nullopt, static_cast<AggregateFunction>(rng() % 6)};
      // A third get an index, half of the remaining two thirds a field, and the last third no
      // input.
      if (rng() % 3 == 0) acc.input = AggregateInput{AggregateInput::Index{pick(indexes)}};
      else if (rng() % 2 == 0) acc.input = AggregateInput{AggregateInput::Field{pick(names)}};
      r.accumulators.push_back(acc);
    }
    for (size_t n = rng() % 18; n > 0; --n) {
      // Positions run to 19 while at most 17 accumulators exist, so some always point past the
      // list.
      r.having.push_back({rng() % 20, pick(values), static_cast<HavingComparison>(rng() % 6)});
    }
    if (rng() % 2) r.group_order = {GroupOrder::Kind::Accumulator, rng() % 2 == 0, rng() % 20};
    auto plan = admit(r);
    if (!plan) {
      EXPECT_EQ(plan.error().kind(), run::QueryError::Kind::Database);
      EXPECT_FALSE(plan.error().error().message().empty());
    } else {
      // What an admitted plan promises: the list is within its limit and each HAVING position lies
      // inside it, so it can be used as an index.
      EXPECT_LE(plan->accumulators.size(), kMaxAccumulators);
      for (const auto& h : plan->having) EXPECT_LT(h.accumulator, plan->accumulators.size());
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query::aggregate
