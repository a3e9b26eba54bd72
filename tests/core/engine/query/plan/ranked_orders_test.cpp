// BM25 and Score pages end to end, from plan_query through the page loop:
// their order, ties, misses and resume points, the phrase check's damage
// report, and a vector leaf's rows without a vector.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/store/dense_row.h"
#include "support/catalog_fixture.h"
#include "support/query_pages.h"
#include "support/text_table.h"
#include "support/vector_collection.h"

namespace dravino::engine::query::plan {
namespace {

using index::text::TextMatch;
using store::Kind;

ScoreNode::Operand ranked_op(ScoreNode n) { return std::make_shared<const ScoreNode>(std::move(n)); }

class RankedOrdersTest : public ::testing::Test {
 protected:
  // Runs after the initializers of the members below, so the three index ids are already set. The
  // indexes are marked ready before a test inserts its first row.
  RankedOrdersTest() {
    for (uint64_t index : {words, r_idx, s_idx}) table.set_ready(index);
  }

  database::Database& db() { return fixture.db(); }
  // Returns the row's sequence, which the tests use in expected texts and in row_key. The parse
  // result is dereferenced unchecked, so the literal has to be valid JSON.
  uint64_t insert(const char* document) { return testing::must(table.insert(*dravino::json::parse_json(document))); }

  // Every page's sequences, "|" between pages; the error's display instead
  // when a page fails.
  std::string pages(QueryOrder order, uint64_t page_size, std::vector<double>* scores = nullptr) {
    auto prepared = plan_query(db(), TypedQuery{table.collection(), {}, std::move(order), std::nullopt, std::nullopt, {}});
    if (!prepared) return prepared.error().display();
    std::string text;
    // The bound turns a query that never reports done into a text no expectation matches, instead
    // of a hang.
    for (int guard = 0; guard < 100; ++guard) {
      // Only *prepared passes from one call to the next, so it is what carries the resume point.
      auto page = drive_query_page(page_size, *prepared, run::QueryBudget{}, nullptr);
      if (!page) return page.error().display();
      // An empty page adds no separator, so a last page that only reports done leaves the text
      // unchanged.
      if (!page->rows.empty()) {
        if (!text.empty()) text += "|";
        for (size_t i = 0; i < page->rows.size(); ++i) {
          text += (i ? " " : "") + std::to_string(page->rows[i].entity.sequence);
          if (auto score = testing::ranked_number(page->rows[i]); score && scores) scores->push_back(*score);
        }
      }
      if (page->done) return text;
    }
    return "never done";
  }
  static std::string flat(std::string paged) {
    std::ranges::replace(paged, '|', ' ');
    return paged;
  }
  QueryOrder bm25(std::string text, TextMatch mode = TextMatch::Any) {
    return {QueryOrder::Bm25{words, std::move(text), mode}};
  }

  // Members are built in this order: table needs fixture, words needs table, and the scalar
  // indexes need table.collection().
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "ranked", {{"body", Kind::Text}, {"r", Kind::Real}, {"s", Kind::Real}}};
  uint64_t words = table.add_index("body_text", "body");
  uint64_t r_idx = fixture.add_scalar_index(table.collection(), "r_idx", "r", Kind::Real);
  uint64_t s_idx = fixture.add_scalar_index(table.collection(), "s_idx", "s", Kind::Real);
};

TEST_F(RankedOrdersTest, Bm25PagesRankBestFirstAndLeaveMissesOut) {
  insert(R"({"body": "apple"})");                // 1
  insert(R"({"body": "cherry"})");               // 2: one of three terms
  insert(R"({"body": "date"})");                 // 3: no term
  insert(R"({"body": "apple banana cherry"})");  // 4
  insert(R"({"body": "apple"})");                // 5: ties with 1
  insert(R"({"body": "banana banana"})");        // 6
  std::vector<double> scores;
  const std::string whole = pages(bm25("apple banana cherry"), 100, &scores);
  // Row 4 holds all three terms and row 6 has banana twice. Cherry occurs in two rows and apple in
  // three, so the rarer cherry puts row 2 above rows 1 and 5, whose equal scores fall back to
  // ascending sequence.
  EXPECT_EQ(whole, "4 6 2 1 5");
  ASSERT_EQ(scores.size(), 5u);
  EXPECT_TRUE(std::ranges::is_sorted(scores, std::greater<>()));
  EXPECT_EQ(scores[3], scores[4]);
  // A candidate holding one term scores as that term alone.
  std::vector<double> alone;
  // Row 2 beats row 4 here because its text is shorter. alone[0] and scores[2] are both row 2's
  // score, so the absent apple and banana must add nothing.
  EXPECT_EQ(pages(bm25("cherry"), 100, &alone), "2 4");
  EXPECT_EQ(alone[0], scores[2]);

  // Sizes 1 and 2 cut between the tied rows 1 and 5, so the resume point needs the sequence as
  // well as the score.
  for (uint64_t size : {1, 2, 3}) EXPECT_EQ(flat(pages(bm25("apple banana cherry"), size)), whole) << size;
  EXPECT_EQ(pages(bm25("apple banana cherry"), 2), "4 6|2 1|5");
  EXPECT_EQ(pages(bm25("zebra"), 10), "");
}

TEST_F(RankedOrdersTest, Bm25PhrasesAreSettledOnTheStoredText) {
  const uint64_t overlapping = insert(R"({"body": "a a a"})");
  // Holds the term twice but never side by side, so a match on the term alone would wrongly admit
  // it.
  insert(R"({"body": "a b a"})");
  const uint64_t twice = insert(R"({"body": "a a b a a"})");
  // "a a a" scores above "a a b a a": more of its text is the term.
  EXPECT_EQ(pages(bm25("a a", TextMatch::Phrase), 10), std::to_string(overlapping) + " " + std::to_string(twice));

  // The text nulled behind the index's back is damage, not a miss.
  const auto stored = db().store().get(catalog::row_key(table.collection(), overlapping));
  ASSERT_TRUE(stored && *stored);
  const auto header = testing::must(store::read_row_header(**stored));
  const auto layout = testing::must(db().layout(header));
  auto row = store::encode_dense_row(*layout, *dravino::json::parse_json(R"({"__zq_key": "k", "body": null})"));
  ASSERT_TRUE(row);
  // Writing straight to the store leaves the index untouched. The row still has postings for a
  // text that is gone, and the whole query fails even though the other row still matches.
  ASSERT_TRUE(db().store().put(catalog::row_key(table.collection(), overlapping), row->bytes));
  EXPECT_EQ(pages(bm25("a a", TextMatch::Phrase), 10),
            "Database(Corrupt(\"text posting points to absent authoritative primary text\"))");
}

TEST_F(RankedOrdersTest, ScorePagesPlaceInfinitiesAndNaN) {
  // r / s by row: 3, -inf, NaN, 3, 0 (r missing), NaN, -2.
  const char* rows[] = {R"({"r": 3, "s": 1})", R"({"r": -1e308, "s": 1e-10})", R"({"r": 1, "s": 0})",
                        R"({"r": 6, "s": 2})", R"({"s": 1})",                  R"({"r": 5, "s": -0.0})",
                        R"({"r": -2, "s": 1})"};
  for (const char* r : rows) insert(r);
  // A zero divisor gives NaN whatever its sign: 1/0 and 5/-0.0 are not infinities here. The -inf
  // of row 2 comes from overflow, -1e308 / 1e-10.
  const ScoreNode quotient{ScoreNode::Div{ranked_op({ScoreNode::Scalar{r_idx}}), ranked_op({ScoreNode::Scalar{s_idx}})}};
  const std::string ascending = "2 7 5 1 4 3 6";
  // Not the ascending list reversed: NaN stays last in both directions, and the ties 1, 4 and 3, 6
  // keep ascending sequence.
  const std::string descending = "1 4 5 7 2 3 6";
  for (uint64_t size : {1, 2, 3, 100}) {
    EXPECT_EQ(flat(pages({QueryOrder::Score{quotient, false}}, size)), ascending) << size;
    EXPECT_EQ(flat(pages({QueryOrder::Score{quotient, true}}, size)), descending) << size;
  }
  // The last cut falls between the two NaN rows, where resuming cannot rely on comparing scores,
  // since NaN equals nothing.
  EXPECT_EQ(pages({QueryOrder::Score{quotient, true}}, 3), "1 4 5|7 2 3|6");

  // A bm25 leaf plus one: every row, the misses at 1.
  insert(R"({"body": "kiwi"})");  // 8
  const ScoreNode plus{ScoreNode::Add{ranked_op({ScoreNode::Bm25{words, "kiwi", TextMatch::Any}}),
                                      ranked_op({ScoreNode::Literal{1}})}};
  std::vector<double> scores;
  // The seven rows without a body miss the term, and their leaf counts as 0, so they tie at 0 + 1
  // and follow by sequence.
  EXPECT_EQ(pages({QueryOrder::Score{plus, true}}, 100, &scores), "8 1 2 3 4 5 6 7");
  EXPECT_GT(scores[0], 1.0);
  EXPECT_EQ(scores[1], 1.0);
}

// A Score order over one vector leaf walks every entity, with or without a
// filter: rows without a vector stay in the result at -inf.
TEST(ScoreVectorPages, RowsWithoutAVectorRankAtNegativeInfinity) {
  testing::VectorCollection vc{2, {catalog::IndexFamily::ExactVector}};
  // 1 and 5 at the query, 3 at 1, 2 at sqrt 2, 7 farthest; 4 and 6 without.
  const std::optional<testing::Lanes> rows[] = {testing::Lanes{1, 0}, testing::Lanes{0, 1}, testing::Lanes{0, 0},
                                                std::nullopt,         testing::Lanes{1, 0}, std::nullopt,
                                                testing::Lanes{2, 2}};
  for (uint64_t key = 1; key <= 7; ++key) testing::must(vc.put(key, rows[key - 1]));
  testing::must(vc.commit());
  const ScoreNode leaf{ScoreNode::VectorSimilarity{vc.index(catalog::IndexFamily::ExactVector),
                                                   index::vector::VectorMetric::L2, {1, 0}}};
  // A key range open at both ends admits every row, so the filtered query must give the same
  // answer as the unfiltered one.
  const std::vector<QueryFilter> admit_all{{QueryFilter::Key{KeyBound::unbounded(), KeyBound::unbounded()}}};
  for (const auto& filters : {std::vector<QueryFilter>{}, admit_all}) {
    for (const bool descending : {true, false}) {
      TypedQuery q{vc.collection(), filters, {QueryOrder::Score{leaf, descending}}, std::nullopt, std::nullopt, {}};
      auto prepared = testing::must_query(plan_query(vc.db(), q));
      // Pages of 3 cut the descending order between 4 and 6, both at -inf, and the ascending one
      // between 1 and 5, which tie.
      auto pages = testing::drive_valued_pages(prepared, 3);
      ASSERT_TRUE(pages) << pages.error();
      std::string order;
      std::vector<double> values;
      for (const auto& page : *pages) {
        for (const auto& row : page.rows) {
          order += (order.empty() ? "" : " ") + std::to_string(row.sequence);
          values.push_back(row.value.value_or(0));
        }
      }
      const std::string label = fmt::format("{} filter(s), {}", filters.size(), descending ? "desc" : "asc");
      EXPECT_EQ(order, descending ? "1 5 3 2 7 4 6" : "4 6 7 2 3 1 5") << label;
      ASSERT_EQ(values.size(), 7u) << label;
      const auto at_minus_infinity = std::ranges::count(values, -std::numeric_limits<double>::infinity());
      EXPECT_EQ(at_minus_infinity, 2) << label;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query::plan
