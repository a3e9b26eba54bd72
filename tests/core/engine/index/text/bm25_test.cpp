/*
 * Checks BM25 scores, idf values and average document lengths against hand-worked arithmetic, and
 * checks the message of each refusal. Most expected values are compared exactly, so the
 * expressions here must round in the same way as the code under test.
 */
#include "core/engine/index/text/bm25.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dravino::engine::index::text {
namespace {

// Turns success into the word "score", so one string column can describe both outcomes.
std::string refusal(const Result<double>& r) { return r ? "score" : r.error().message(); }

TEST(Bm25, ScoresToTheBit) {
  const uint32_t one[] = {1};
  const double unit[] = {1.0};
  // dl = avgdl: 2.2 / (1.2 + 1) is exactly 1.
  EXPECT_EQ(bm25_score(10, one, unit, 10.0), 1.0);
  // dl = 2 avgdl: 2.2 / (1 + 1.2 x 1.75), as the arithmetic rounds it.
  const auto twice = bm25_score(20, one, unit, 10.0);
  ASSERT_TRUE(twice);
  // 1.75 is 0.25 + 0.75 x 20 / 10.
  EXPECT_EQ(*twice, 2.2 / (1.75 * 1.2 + 1.0));
  EXPECT_DOUBLE_EQ(*twice, 2.2 / 3.1);
  // Terms add in list order, each with its own idf.
  const uint32_t tfs[] = {3, 1};
  const double idfs[] = {0.5, 2.0};
  const double norm = ((7.0 * 0.75) / 4.5 + 0.25) * 1.2;
  // Floating-point addition depends on order, so the grouping matters to the last bit.
  EXPECT_EQ(bm25_score(7, tfs, idfs, 4.5), 0.0 + ((3.0 * 2.2) * 0.5) / (norm + 3.0) + ((1.0 * 2.2) * 2.0) / (norm + 1.0));
  // tf = dl is allowed.
  const uint32_t all[] = {7};
  EXPECT_TRUE(bm25_score(7, all, unit, 4.5));
}

TEST(Bm25, ScoreRefusals) {
  struct Case {
    uint32_t dl;
    std::vector<uint32_t> tfs;
    std::vector<double> idfs;
    const char* refusal;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The list lengths are compared first: {0, 9} with three idfs gets the statistics message
  // although both frequencies are out of bounds. Each frequency must then lie between 1 and dl.
  // Last, the sum must be finite and above zero, which also refuses empty lists.
  const Case cases[] = {
      {5, {1, 1}, {1.0, 1.0, 1.0}, "text corpus statistics cannot score postings"},
      {5, {0, 9}, {1.0, 1.0, 1.0}, "text corpus statistics cannot score postings"},
      {5, {0}, {1.0}, "text posting/statistics scoring bounds"},
      {5, {6}, {1.0}, "text posting/statistics scoring bounds"},
      {5, {1, 6}, {1.0, 1.0}, "text posting/statistics scoring bounds"},
      {0, {1}, {1.0}, "text posting/statistics scoring bounds"},
      {0, {0}, {1.0}, "text posting/statistics scoring bounds"},
      {5, {}, {}, "non-finite text score"},
      {5, {1, 2}, {0.0, 0.0}, "non-finite text score"},
      {5, {1}, {-1.0}, "non-finite text score"},
      {5, {1}, {inf}, "non-finite text score"},
      {5, {1}, {std::nan("")}, "non-finite text score"},
      {5, {1}, {4.9e-324}, "score"},  // a positive subnormal sum passes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(bm25_score(c.dl, c.tfs, c.idfs, 3.0)), c.refusal) << c.dl << " " << c.tfs.size();
  }
}

TEST(Bm25, IdfAndAverageLength) {
  // (10 - 0 + 0.5) / (0 + 0.5) + 1 is 22.
  EXPECT_EQ(bm25_idf(10, 0), std::log(22.0));  // ln(2N + 2)
  EXPECT_EQ(bm25_idf(10, 10), std::log(0.5 / 10.5 + 1.0));
  // The fraction is about 5e-10, still large enough to lift the sum above 1 in a double.
  EXPECT_GT(*bm25_idf(1000000000, 1000000000), 0.0);
  EXPECT_EQ(refusal(bm25_idf(10, 11)), "text document frequency exceeds the corpus");

  EXPECT_EQ(average_document_length(4, 10), 2.5);
  EXPECT_EQ(average_document_length(0, 0), 1.0);
  // Documents whose texts hold no token average 1.0 too, so such an index
  // stays searchable.
  EXPECT_EQ(average_document_length(5, 0), 1.0);
  // Tokens without any document contradict each other, unlike the empty corpus above.
  EXPECT_EQ(refusal(average_document_length(0, 5)), "text corpus statistics cannot score postings");
}

}  // namespace
}  // namespace dravino::engine::index::text
