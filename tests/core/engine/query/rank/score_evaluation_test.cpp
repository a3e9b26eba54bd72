// Ranking expressions evaluated for one candidate over a real store: the
// leaves' values and misses, the arithmetic's NaN, what each leaf reads and
// charges, and when the driver's posting or counts stand in.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/engine/database/database.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/query/rank/score_evaluation.h"
#include "core/engine/store/scalar_key.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::rank {
namespace {

using index::text::TextMatch;
using run::BudgetMeter;
using run::QueryBudget;
using store::Kind;

// Unwraps a result by moving the value out, or throws the error's display text. A throw is needed
// because gtest's ASSERT macros only work in functions returning void, and the helpers below
// return values; gtest reports the exception as a failure of the running test.
template <typename T>
T score_must(run::QueryResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

// Moves the expression to the heap, so a parent node owns its operand and trees are built from the
// leaves up.
ScoreExpr::Operand score_op(ScoreExpr e) { return std::make_unique<ScoreExpr>(std::move(e)); }
ScoreExpr score_lit(double v) { return ScoreExpr{ScoreExpr::Literal{v}}; }

// One collection with a text index over "body" and a scalar index over each other field. Tests
// insert rows, build an expression over the index descriptors, and evaluate it for a hand-made
// candidate through value() or number(); the meter they pass in shows what the evaluation read.
class ScoreEvaluationTest : public ::testing::Test {
 protected:
  // Runs after the member initializers below, so the four index ids already exist, and before any
  // test inserts a row.
  ScoreEvaluationTest() {
    for (uint64_t index : {words, n_idx, f_idx, t_idx}) table.set_ready(index);
  }

  database::Database& db() { return fixture.db(); }
  // The document must be valid JSON, since the parse result is dereferenced without a check.
  // Returns the row's sequence, which candidate() takes.
  uint64_t insert(const char* document) { return testing::must(table.insert(*dravino::json::parse_json(document))); }
  catalog::IndexDescriptor descriptor(uint64_t index) { return testing::must(db().index_descriptor(index)); }
  index::text::PreparedTextQuery text_query(std::string_view text, TextMatch mode) {
    return score_must(index::text::prepare_text_query(db(), table.collection(), words, text, mode));
  }
  // A candidate with an entity alone: no posting and no text frequencies, so the leaves have to
  // get their values from the store. Tests that want the driver to supply something fill in those
  // members themselves.
  DriverCandidate candidate(uint64_t sequence) {
    DriverCandidate c;
    c.entity = {sequence, {table.collection()}};
    return c;
  }

  // The value's display: the number, or the error's display text.
  std::string value(const ScoreExpr& e, const DriverCandidate& c, BudgetMeter& meter) {
    // Reader and slots are new for each evaluation, so a row read by one call cannot hide a read
    // of the next. The text score state is the fixture's and lasts for the whole test.
    RowReader reader(db());
    RowSlots slots;
    ScoreRun run{db(), reader, text, meter, std::nullopt};
    auto v = evaluate_score_expr(run, e, c, slots);
    if (!v) return v.error().display();
    return std::isnan(*v) ? "nan" : std::to_string(*v);
  }
  // The raw double, for checks that a decimal rendering would lose, such as the sign of a zero or
  // the bits of a NaN. An error throws instead of becoming text.
  double number(const ScoreExpr& e, const DriverCandidate& c, BudgetMeter& meter) {
    RowReader reader(db());
    RowSlots slots;
    ScoreRun run{db(), reader, text, meter, std::nullopt};
    return score_must(evaluate_score_expr(run, e, c, slots));
  }

  // Declaration order matters from here on: the table is built on the fixture, and each index id
  // comes from a call on both.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture,
                           "scored",
                           {{"body", Kind::Text}, {"n", Kind::Int}, {"f", Kind::Bool}, {"t", Kind::Text}}};
  uint64_t words = table.add_index("body_text", "body");
  uint64_t n_idx = fixture.add_scalar_index(table.collection(), "n_idx", "n", Kind::Int);
  uint64_t f_idx = fixture.add_scalar_index(table.collection(), "f_idx", "f", Kind::Bool);
  uint64_t t_idx = fixture.add_scalar_index(table.collection(), "t_idx", "t", Kind::Text);
  index::text::TextScoreState text;
};

// The third row covers two kinds of absence at once: its "f" is an explicit null and its "n" is
// not there at all. Both score 0.0, the same as a stored false.
TEST_F(ScoreEvaluationTest, ScalarLeavesAndArithmetic) {
  const uint64_t yes = insert(R"({"body": "x", "n": 7, "f": true})");
  const uint64_t no = insert(R"({"body": "x", "n": -3, "f": false})");
  const uint64_t null = insert(R"({"body": "x", "f": null})");
  BudgetMeter meter(QueryBudget{});
  const ScoreExpr flag{ScoreExpr::Scalar{descriptor(f_idx)}};
  EXPECT_EQ(number(flag, candidate(yes), meter), 1.0);
  EXPECT_EQ(number(flag, candidate(no), meter), 0.0);
  EXPECT_EQ(number(flag, candidate(null), meter), 0.0);
  const ScoreExpr n{ScoreExpr::Scalar{descriptor(n_idx)}};
  EXPECT_EQ(number(n, candidate(no), meter), -3.0);
  EXPECT_EQ(number(n, candidate(null), meter), 0.0);  // missing

  // A quotient by either zero is the one quiet NaN, whatever the dividend.
  const double zeros[] = {0.0, -0.0};
  // Plain IEEE division would give infinity for 1 / 0.0 and minus infinity for 1 / -0.0, so the
  // evaluator has to treat a zero divisor apart.
  for (double zero : zeros) {
    for (double dividend : {1.0, 0.0, std::numeric_limits<double>::infinity()}) {
      const ScoreExpr q{ScoreExpr::Div{{score_op(score_lit(dividend)), score_op(score_lit(zero))}}};
      // Compared as bits because a NaN is unequal even to itself, and because the sign and payload
      // must match too, not just the fact of being a NaN.
      EXPECT_EQ(std::bit_cast<uint64_t>(number(q, candidate(yes), meter)), 0x7FF8000000000000u);
    }
  }
  // The divisor here is a NaN and not a zero, so only a NaN result is required, with no particular
  // bits.
  const ScoreExpr by_nan{
      ScoreExpr::Div{{score_op(score_lit(1)), score_op(score_lit(std::numeric_limits<double>::quiet_NaN()))}}};
  EXPECT_TRUE(std::isnan(number(by_nan, candidate(yes), meter)));
  const ScoreExpr negated_zero{ScoreExpr::Neg{score_op(score_lit(0))}};
  // The sign bit is tested because -0.0 == 0.0 holds, and an equality check would accept either
  // zero.
  EXPECT_TRUE(std::signbit(number(negated_zero, candidate(yes), meter)));
  // (n - f) * 2 + 1 over 7 and true.
  const ScoreExpr mixed{ScoreExpr::Add{
      {score_op(ScoreExpr{ScoreExpr::Mul{{score_op(ScoreExpr{ScoreExpr::Sub{
                                              {score_op(ScoreExpr{ScoreExpr::Scalar{descriptor(n_idx)}}),
                                               score_op(ScoreExpr{ScoreExpr::Scalar{descriptor(f_idx)}})}}}),
                                          score_op(score_lit(2))}}}),
       score_op(score_lit(1))}}};
  // (7 - 1) * 2 + 1 = 13, with true counting as 1.
  EXPECT_EQ(number(mixed, candidate(yes), meter), 13.0);

  // A Text key is no number; a key of the wrong kind does not decode.
  const JsonValue word("w");
  const auto text_key = testing::must(store::ScalarKey::encode_value(Kind::Text, &word));
  // Called without a row or an expression. Under the Text descriptor the key is of the right kind
  // and is refused for not being a number; under the Int descriptor below the same key already
  // fails, and only the failure is checked.
  auto refused = score_scalar_value(descriptor(t_idx), text_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Database(Corrupt(\"score scalar is not numeric\"))");
  EXPECT_FALSE(score_scalar_value(descriptor(n_idx), text_key));
}

TEST_F(ScoreEvaluationTest, RowsAreReadOnceAndOnlyWhenNothingElseAnswers) {
  const uint64_t s = insert(R"({"body": "alpha beta", "n": 5, "f": true})");
  const ScoreExpr two{ScoreExpr::Add{{score_op(ScoreExpr{ScoreExpr::Scalar{descriptor(n_idx)}}),
                                      score_op(ScoreExpr{ScoreExpr::Scalar{descriptor(f_idx)}})}}};
  BudgetMeter read(QueryBudget{});
  EXPECT_EQ(number(two, candidate(s), read), 6.0);
  // Two leaves over two fields, 5 + 1 = 6, yet one read and one decode: the second leaf takes its
  // value from the row the first one loaded.
  EXPECT_EQ(read.used().row_decodes, 1u);
  EXPECT_EQ(read.used().primary_reads, 1u);

  // The driving scalar index's posting carries the key: nothing is read.
  DriverCandidate posted = candidate(s);
  const JsonValue five(5);
  // The posting names the index it came from, and the leaf evaluated below is over that same
  // index. The stored row would give 5 as well, so the zero counters are what prove the posting
  // was used.
  posted.posting = DriverPosting{DriverPosting::Scalar{n_idx, testing::must(store::ScalarKey::encode_value(Kind::Int, &five))}};
  BudgetMeter none(QueryBudget{});
  EXPECT_EQ(number(ScoreExpr{ScoreExpr::Scalar{descriptor(n_idx)}}, posted, none), 5.0);
  EXPECT_EQ(none.used().row_decodes, 0u);
  EXPECT_EQ(none.used().primary_reads, 0u);

  // A bm25 leaf over words alone reads postings, never the row; a miss is 0.
  const ScoreExpr plus_one{ScoreExpr::Add{
      {score_op(ScoreExpr{ScoreExpr::Bm25{TextMatch::Any, text_query("gamma", TextMatch::Any)}}),
       score_op(score_lit(1))}}};
  EXPECT_EQ(number(plus_one, posted, none), 1.0);
  const ScoreExpr hit{ScoreExpr::Bm25{TextMatch::Any, text_query("alpha", TextMatch::Any)}};
  EXPECT_GT(number(hit, posted, none), 0.0);
  // The meter is the one started for the posting leaf, so this zero covers that leaf and both text
  // expressions.
  EXPECT_EQ(none.used().primary_reads, 0u);
}

TEST_F(ScoreEvaluationTest, TheTextDriversCountsStandInForLookups) {
  const uint64_t s = insert(R"({"body": "alpha beta"})");
  auto query = text_query("alpha beta", TextMatch::Any);
  // The reuse key and the counts' source below name the same stream, the order's, with the same
  // number 0.
  query.frequency_reuse_key = {index::text::FrequencyReuseKey::Stream::FromOrder, 0};
  const ScoreExpr leaf{ScoreExpr::Bm25{TextMatch::Any, query}};
  DriverCandidate counted = candidate(s);
  counted.text_frequencies = TextFrequencies{{TextFrequencySource::Kind::Order, 0}, {1, 1}, 2};

  QueryBudget budget;
  budget.text_postings = 10;
  for (const bool stands_in : {true, false}) {
    BudgetMeter meter(budget);
    // Leaves room for one posting. Looking up both terms would need 9 + 2 = 11 against a limit of
    // 10, so the evaluation succeeds only if the driver's counts replace the lookups.
    ASSERT_TRUE(meter.charge(store::BudgetResource::TextPostings, 9));
    const std::string got = value(leaf, stands_in ? counted : candidate(s), meter);
    if (stands_in) {
      // A refusal would come back as text, on which stod throws, so this also fails if the budget
      // ran out.
      EXPECT_GT(std::stod(got), 0.0);
    } else {
      EXPECT_EQ(got, "BudgetExceeded { resource: TextPostings, limit: 10, attempted: 11 }");
    }
  }
}

TEST_F(ScoreEvaluationTest, SearchScoreIsTheMeanOfEachGroupsBestPresentWeight) {
  const uint64_t s = insert(R"({"body": "alpha beta"})");
  // Puts gamma into the index without putting it into the row that is scored.
  insert(R"({"body": "gamma"})");
  auto query = text_query("alpha beta gamma", TextMatch::Search);
  // Hand-set groups over the terms in their prepared (ascending) order:
  // alpha 0, beta 1, gamma 2.
  ASSERT_EQ(query.terms, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  using index::text::FuzzyMatch;
  // Each entry is a term's position in query.terms and its weight; the other members stay 0.
  const auto group = [](std::vector<std::pair<uint64_t, double>> entries) {
    std::vector<FuzzyMatch> g;
    for (auto [term, weight] : entries) g.push_back(FuzzyMatch{term, 0, weight, 0});
    return g;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<std::vector<FuzzyMatch>> groups;
    double expected;
  };
  // First case: gamma's 9.0 is ignored because the row lacks it, so the groups' best are 1.0 and
  // 0.5 and the mean is 0.75. Second case: a group without a present term makes the whole score 0,
  // not the mean 0.5. With no groups the score is 0, not 0 / 0.
  const Case cases[] = {
      {{group({{0, 1.0}, {2, 9.0}}), group({{1, 0.5}})}, 0.75},  // gamma is absent
      {{group({{0, 1.0}}), group({{2, 0.5}})}, 0.0},             // a group with no present term
      {{group({{0, nan}, {1, 0.25}})}, 0.25},                    // a NaN weight never wins
      {{}, 0.0},
  };
  for (const Case& c : cases) {
    query.match_groups = c.groups;
    BudgetMeter meter(QueryBudget{});
    EXPECT_EQ(number(ScoreExpr{ScoreExpr::SearchScore{query}}, candidate(s), meter), c.expected);
  }

  // Nine terms: no driver's counts stand in, and each is looked up.
  auto nine = query;
  nine.terms = {"alpha", "b", "c", "d", "e", "f", "g", "h", "i"};
  nine.match_groups = {group({{0, 1.0}})};
  // Key and source match as in the test of the driver's counts, so what differs here is the number
  // of terms.
  nine.frequency_reuse_key = {index::text::FrequencyReuseKey::Stream::FromOrder, 0};
  DriverCandidate counted = candidate(s);
  counted.text_frequencies = TextFrequencies{{TextFrequencySource::Kind::Order, 0}, {}, 9};
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(number(ScoreExpr{ScoreExpr::SearchScore{nine}}, counted, meter), 1.0);
  // Charged per term, present or not: only alpha is in the row, yet all nine count.
  EXPECT_EQ(meter.used().text_postings, 9u);

  auto wide = query;
  // Keeps the three terms and pads the list to 65 with "zz". The refusal is a returned error, so
  // value() is used to get its text.
  wide.terms.resize(65, "zz");
  wide.match_groups = {group({{0, 1.0}})};
  EXPECT_EQ(value(ScoreExpr{ScoreExpr::SearchScore{wide}}, candidate(s), meter),
            "Database(Corrupt(\"prepared text query exceeds its term bound\"))");
}

}  // namespace
}  // namespace dravino::engine::query::rank
