// A node's text match and BM25 score read one node at a time, checked
// against the collection-wide text filter and BM25 order of the same query:
// the per-node answers must be the ones the ranked query gives each row.
#include "core/engine/query/gql/node_text_reads.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/engine/query/plan/plan_query.h"
#include "support/query_pages.h"
#include "support/text_table.h"

namespace dravino::engine::query::gql {
namespace {

using index::text::TextMatch;
using store::Column;
using store::Kind;
using testing::must;

class NodeTextReadsTest : public ::testing::Test {
 protected:
  NodeTextReadsTest() : docs_(fixture_, "docs", {Column{"body", Kind::Text}}) {
    index_ = docs_.add_index("docs_body", "body");
    docs_.set_ready(index_);
    for (const char* body : {"red apple pie", "green apple", "apple apple apple tart", "blue sky", "pie of red"}) {
      sequences_.push_back(must(docs_.insert(JsonValue{{"body", body}})));
    }
    sequences_.push_back(must(docs_.insert(JsonValue{{"body", nullptr}})));
  }

  store::EntityId node(uint64_t sequence) const {
    return store::EntityId{sequence, store::CollectionId{docs_.collection()}};
  }

  // The rows the whole collection's query returns, with their scores.
  std::map<uint64_t, double> ranked(QueryOrder order, std::vector<QueryFilter> filters = {}) {
    TypedQuery typed;
    typed.collection = docs_.collection();
    typed.filters = std::move(filters);
    typed.order = std::move(order);
    typed.limit = 100;
    auto prepared = testing::must_query(plan::plan_query(fixture_.db(), typed));
    auto pages = testing::drive_valued_pages(prepared, 100);
    EXPECT_TRUE(pages) << pages.error();
    std::map<uint64_t, double> rows;
    for (const auto& page : *pages) {
      for (const auto& row : page.rows) rows[row.sequence] = row.value.value_or(0);
    }
    return rows;
  }

  testing::CatalogFixture fixture_;
  testing::TextTable docs_;
  uint64_t index_ = 0;
  std::vector<uint64_t> sequences_;
  run::QueryBudget budget_;
  run::BudgetMeter meter_{budget_};
};

TEST_F(NodeTextReadsTest, EachNodeAgreesWithTheCollectionQuery) {
  const struct {
    const char* text;
    TextMatch mode;
  } queries[] = {
      {"apple", TextMatch::Any},    {"red pie", TextMatch::Any},    {"red pie", TextMatch::All},
      {"red apple", TextMatch::Phrase}, {"absent", TextMatch::Any},
  };
  for (const auto& q : queries) {
    const NodeTextQuery query{index_, q.text, q.mode};
    const auto scored = ranked(QueryOrder{QueryOrder::Bm25{index_, q.text, q.mode}});
    const auto matched = ranked(QueryOrder{QueryOrder::EntityId{}},
                                {QueryFilter{QueryFilter::Text{index_, q.text, q.mode}}});
    for (uint64_t sequence : sequences_) {
      SCOPED_TRACE(std::string(q.text) + " #" + std::to_string(sequence));
      const bool is_match = testing::must_query(node_text_match(fixture_.db(), node(sequence), query, meter_));
      const double score = testing::must_query(node_text_score(fixture_.db(), node(sequence), query, meter_));
      EXPECT_EQ(is_match, matched.contains(sequence));
      // A node the query does not match scores zero, not NULL; one it
      // matches scores what the ranked query gave it, to the bit.
      const auto found = scored.find(sequence);
      EXPECT_EQ(score, found == scored.end() ? 0.0 : found->second);
      if (is_match) {
        EXPECT_GT(score, 0.0);
      }
    }
  }
}

TEST_F(NodeTextReadsTest, RefusesTheTypoTolerantSearch) {
  const NodeTextQuery query{index_, "aple", TextMatch::Search};
  const std::string refusal =
      "the typo-tolerant search() is not read per node: its dictionary walk can stop at a bound with a notice a "
      "per-node answer cannot carry";
  auto matched = node_text_match(fixture_.db(), node(sequences_[0]), query, meter_);
  ASSERT_FALSE(matched);
  EXPECT_EQ(matched.error().error().kind(), Error::Kind::InvalidInput);
  EXPECT_EQ(matched.error().error().message(), refusal);
  auto scored = node_text_score(fixture_.db(), node(sequences_[0]), query, meter_);
  ASSERT_FALSE(scored);
  EXPECT_EQ(scored.error().error().message(), refusal);
}

}  // namespace
}  // namespace dravino::engine::query::gql
