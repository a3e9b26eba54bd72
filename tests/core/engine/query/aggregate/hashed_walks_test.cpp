// The two walks of a hashed fold over the same plans: the walk of the row
// leaves against the walk of the Entities driver's candidates, over keys
// of every kind (the two zeros, whole Reals beside Ints, long Text, JSON),
// rows of two layouts, inputs that refuse their values and a groups cap
// that a walk passes. Both must gather the same groups, with the same key
// values and accumulator states bit for bit, and the same work, or fail
// with the same error.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <fmt/format.h>

#include "core/engine/query/aggregate/admission.h"
#include "core/engine/query/aggregate/hashed_walks.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::aggregate {
namespace {

using store::Kind;
using store::ScalarField;
using F = AggregateFunction;

// Turns a value into text that names its kind, so Int 3 and Real 3.0 differ although the value
// order calls them equal.
std::string value_text(const ScalarValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, ScalarValue::Null>) {
          return "null";
        } else if constexpr (std::is_same_v<V, double>) {
          // The bits tell 0.0 from -0.0 and one NaN from another, which a decimal print or ==
          // would not do reliably.
          return fmt::format("real {:x}", std::bit_cast<uint64_t>(x));
        } else if constexpr (std::is_same_v<V, std::string>) {
          // Shortens long text to its first 8 bytes and its size, to keep failure messages
          // readable: a key of 101 bytes shows as "text wwwwwwww.. of 101".
          return x.size() <= 8 ? "text " + x : fmt::format("text {}.. of {}", x.substr(0, 8), x.size());
        } else {
          return fmt::format("{} {}", std::is_same_v<V, bool> ? "bool" : "int", x);
        }
      },
      v.value);
}

std::string states_text(const std::vector<AccumulatorState>& states) {
  std::string out;
  for (const AccumulatorState& s : states) {
    // Shows the inner fields of a state rather than its finished value, so two walks that would
    // finish alike but folded differently still compare unequal. The Real sum goes in as bits, and
    // "-" marks a state that keeps no value.
    out += fmt::format(" [{} {} {} {} {} {:x} {} {}]", static_cast<int>(s.kind), s.keeps_greatest, s.real_folded,
                       s.any_folded, s.count, std::bit_cast<uint64_t>(s.real_sum), static_cast<int64_t>(s.int_sum),
                       s.kept ? value_text(*s.kept) : "-");
  }
  return out;
}

// Everything a walk gathered, a line each: its outcome, its work, then the
// groups in key order.
std::vector<std::string> gathered(const run::QueryResult<void>& walked, HashedGroups& groups,
                                  const run::QueryWork& work) {
  std::vector<std::string> lines = {walked ? "ok" : walked.error().display(),
                                    fmt::format("work: candidates {} primary reads {} row decodes {} groups {} opened {}",
                                                work.candidates, work.primary_reads, work.row_decodes, work.groups,
                                                groups.opened)};
  if (groups.keyless) lines.push_back("keyless:" + states_text(*groups.keyless));
  // Taking the groups in key order makes the lines comparable, whatever order a walk met the keys
  // in. It takes them out of the table, which is why groups is not const.
  for (const OpenGroup& g : groups.table.take_in_key_order()) {
    lines.push_back(value_text(*g.key) + ":" + states_text(g.states));
  }
  return lines;
}

class HashedWalksTest : public ::testing::Test {
 protected:
  database::Database& db() { return fixture.db(); }
  void insert(const std::string& doc) { testing::must(table.insert(*json::parse_json(doc))); }

  struct Case {
    const char* what;
    // Left empty, this makes a plan without a key, whose states land in keyless rather than in the
    // table.
    GroupKeySpec key;
    std::vector<AccumulatorSpec> accs;
    GroupOrder order = {};
    uint64_t cap = 0;             // 0: admission's
    const char* fails = nullptr;  // a part of the error's text
  };

  AggregatePlan admit(const Case& c) {
    AggregateRequest r;
    r.collection = table.collection();
    r.group_key = c.key;
    r.accumulators = c.accs;
    r.group_order = c.order;
    AggregatePlan plan = testing::must_query(admit_aggregate(db(), r));
    // Replaces the cap that admission chose, so a case can reach it with few rows.
    if (c.cap != 0) plan.groups_cap = c.cap;
    return plan;
  }

  using Walk = run::QueryResult<void> (*)(AggregatePlan&, AggregateMeter&, GroupCharges&, HashedGroups&);
  // Runs one walk from a clean start: its own plan, meter, charges and groups, so nothing the
  // first walk used up or changed can reach the second.
  std::vector<std::string> walk(Walk fold, const Case& c) {
    AggregatePlan plan = admit(c);
    run::QueryBudget budget;
    // Has to be set before the meter is built from the budget, so that a case's own cap is the one
    // in force.
    budget.groups = plan.groups_cap;
    run::BudgetMeter meter(budget);
    AggregateMeter charged{meter, run::BudgetMeter::Step::Deadline};
    GroupCharges charges(charged, accumulator_set_bytes(plan.accumulators.size()));
    HashedGroups groups;
    auto walked = fold(plan, charged, charges, groups);
    // Reads the used work after the fold, so it covers what the walk charged.
    return gathered(walked, groups, meter.used());
  }

  // Declared before table, whose initializer uses it: members are built in this order and
  // destroyed in reverse.
  testing::CatalogFixture fixture;
  testing::TextTable table{
      fixture, "walks", {{"k", Kind::Int}, {"r", Kind::Real}, {"t", Kind::Text}, {"b", Kind::Bool}, {"j", Kind::Json}}};
};

// Builds an accumulator over a named field; kCount below has no input, as count(*) reads none.
AccumulatorSpec on(F f, const char* name) { return {AggregateInput{AggregateInput::Field{name}}, f}; }
const AccumulatorSpec kCount{std::nullopt, F::CountStar};

TEST_F(HashedWalksTest, TheLeafWalkGathersWhatTheCandidateWalkGathers) {
  // With the digit added below, these keys are 101 bytes long and differ only in their last byte.
  const std::string long_text(100, 'w');
  for (int i = 0; i < 120; ++i) {
    // The object stays open here, since the optional fields are appended next and the insert adds
    // the closing brace.
    std::string doc = fmt::format(R"({{"k": {}, "b": {})", i % 7, i % 3 == 0 ? "true" : "false");
    // Reals: the two zeros, whole values beside the Ints, halves, nothing.
    const char* reals[] = {"0.0", "-0.0", "3.0", "2.5", "-1.25", "1e300", nullptr};
    // A null pointer leaves the field out altogether, so k = 6 has no r. For j, below, that gives
    // a missing field as well as a JSON null.
    if (const char* r = reals[i % 7]) doc += fmt::format(R"(, "r": {})", r);
    if (i % 5 != 0) doc += fmt::format(R"(, "t": "{}{}")", i % 4 == 0 ? long_text : "t", i % 6);
    const char* jsons[] = {"3", "3.0", "null", "\"j\"", "true", nullptr};
    if (const char* j = jsons[i % 6]) doc += fmt::format(R"(, "j": {})", j);
    insert(doc + "}");
  }
  // Rows of a second layout, which declares one more column.
  testing::must(db().alter_collection(table.collection(), {.fields = {{"k", Kind::Int},
                                                                      {"r", Kind::Real},
                                                                      {"t", Kind::Text},
                                                                      {"b", Kind::Bool},
                                                                      {"j", Kind::Json},
                                                                      {"y", Kind::Int}}}));
  // These rows have no b and no j, and bring keys the first layout lacks: k = 7 and 8, and t = u0
  // to u2. The r values run from 0.5 to 29.5.
  for (int i = 0; i < 30; ++i) insert(fmt::format(R"({{"k": {}, "r": {}.5, "y": {}, "t": "u{}"}})", i % 9, i, i, i % 3));
  testing::must(db().commit());

  const GroupOrder by_key{};
  // Orders by position 0, descending. Only the case without a key uses it, and there position 0 is
  // the sum of r.
  const GroupOrder by_count{GroupOrder::Kind::Accumulator, true, 0};
  // The two caps follow from the t keys, of which there are 13: t0 to t5, three long ones ending
  // in 0, 2 and 4, u0 to u2, and the missing one. A cap of 9 is passed by the groups alone. A cap
  // of 17 is not, so that case fails only if more than one unit per group is charged.
  const Case cases[] = {
      {"Int key, every function",
       {GroupKeySpec::Field{"k"}},
       {kCount, on(F::Count, "r"), on(F::Sum, "k"), on(F::Avg, "r"), on(F::Min, "t"), on(F::Max, "t"), on(F::Sum, "r")},
       by_key},
      {"Real key: one group of both zeros, whole Reals beside Ints",
       {GroupKeySpec::Field{"r"}},
       {on(F::Sum, "r"), on(F::Max, "r"), on(F::Min, "r"), on(F::Avg, "k")},
       by_key},
      {"long Text keys, missing ones", {GroupKeySpec::Field{"t"}}, {kCount, on(F::Max, "k")}, by_key},
      {"Bool key, a second layout's column", {GroupKeySpec::Field{"b"}}, {on(F::Sum, "y"), on(F::Min, "b")}, by_key},
      {"JSON key", {GroupKeySpec::Field{"j"}}, {kCount, on(F::Count, "j"), on(F::Max, "j")}, by_key},
      {"no key", {}, {on(F::Sum, "r"), kCount, on(F::Avg, "k")}, by_count},
      {"sum of Text refused", {GroupKeySpec::Field{"k"}}, {kCount, on(F::Sum, "t")}, by_key, 0, "sum requires"},
      {"sum of JSON refused at a Text", {GroupKeySpec::Field{"k"}}, {on(F::Sum, "j")}, by_key, 0, "sum requires"},
      {"past the groups cap", {GroupKeySpec::Field{"t"}}, {kCount}, by_key, 9, "Groups"},
      {"the cap passed by a MAX's growth", {GroupKeySpec::Field{"t"}}, {on(F::Max, "t")}, by_key, 17, "Groups"},
  };
  for (const Case& c : cases) {
    const AggregatePlan plan = admit(c);
    // Both checks make sure the plan is one that either walk can fold; without them a change in
    // admission could leave the comparison without meaning.
    ASSERT_EQ(plan.shape, AggregateShape::Hashed) << c.what;
    ASSERT_TRUE(folds_row_leaves(plan)) << c.what;
    const std::vector<std::string> leaves = walk(fold_row_leaves, c);
    const std::vector<std::string> candidates = walk(fold_candidates, c);
    // Doesn't stop on a different length: the loop runs to the shorter one, so the first lines
    // that differ are still reported.
    EXPECT_EQ(leaves.size(), candidates.size()) << c.what;
    for (size_t i = 0; i < std::min(leaves.size(), candidates.size()); ++i) {
      EXPECT_EQ(leaves[i], candidates[i]) << c.what << ", line " << i;
    }
    if (c.fails) {
      EXPECT_NE(leaves[0].find(c.fails), std::string::npos) << c.what << ": " << leaves[0];
    } else {
      EXPECT_EQ(leaves[0], "ok") << c.what;
    }
  }
}

// The table finds a value's group exactly when compare_scalar_values finds
// it equal to the key that opened the group, and hands the groups out in
// that order: over the edges of whole Reals, the zeros, NaNs and kinds.
TEST(GroupTable, KeysAreTheValueOrdersClasses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Equal values of different kinds stand near each other, such as Int 3 and Real 3.0, or -2^63
  // and the smallest Int. Near misses must stay apart: the largest Int is 2^63 - 1 and not 2^63,
  // and 2^53 + 1 must not join Real 2^53.
  const std::vector<ScalarValue> values = {
      {int64_t{3}},           {3.0},        {-0.0},       {0.0},          {int64_t{0}},
      {0x1p63},               {int64_t{INT64_MAX}},       {-0x1p63},      {int64_t{INT64_MIN}},
      {9007199254740992.0},   {int64_t{9007199254740993}}, {int64_t{9007199254740992}},
      {nan},                  {-nan},       {nan},        {inf},          {-inf},
      {0.5},                  {-2.5},       {int64_t{-2}}, {-2.0},        {std::string("a")},
      {std::string("")},      {std::string("a")},         {true},         {false},
      {true},                 {ScalarValue::Null{}},      {ScalarValue::Null{}},
  };
  GroupTable table;
  std::vector<ScalarValue> keys;
  for (size_t i = 0; i < values.size(); ++i) {
    const ScalarValue& v = values[i];
    // A plain search by the value order serves as the model that the table's answer is checked
    // against.
    const auto equal = std::ranges::find_if(keys, [&](const ScalarValue& k) { return compare_scalar_values(k, v) == 0; });
    std::vector<AccumulatorState>* found = table.find(GroupKeyClass::of(v));
    const ScalarField field = scalar_field_of(v);
    // A row field must lead to the same group as the value it stands for, or a fold that looks
    // keys up by field would split groups.
    EXPECT_EQ(table.find(GroupKeyClass::of(field)), found) << "value " << i << " as a row field";
    if (equal == keys.end()) {
      EXPECT_EQ(found, nullptr) << "value " << i;
      std::vector<AccumulatorState> states(1);
      // Uses the count as a tag: it holds the key's index in keys, so a later lookup can prove
      // which group it found.
      states[0].count = keys.size();
      table.insert(v, std::move(states));
      keys.push_back(v);
    } else {
      ASSERT_NE(found, nullptr) << "value " << i;
      // For example, Real 3.0 must find the group with tag 0, which Int 3 opened.
      EXPECT_EQ(found->at(0).count, static_cast<uint64_t>(equal - keys.begin())) << "value " << i;
    }
  }
  const std::vector<OpenGroup> groups = table.take_in_key_order();
  ASSERT_EQ(groups.size(), keys.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    // Follows the tag back to the opening key and compares as text, since by value order 0.0 would
    // pass for the -0.0 that came first.
    EXPECT_EQ(value_text(*groups[i].key), value_text(keys[groups[i].states[0].count])) << "the opening key is kept";
    if (i > 0) {
      // Strictly less, so this also proves that no two groups hold equal keys.
      EXPECT_TRUE(compare_scalar_values(*groups[i - 1].key, *groups[i].key) < 0) << "group " << i;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query::aggregate
