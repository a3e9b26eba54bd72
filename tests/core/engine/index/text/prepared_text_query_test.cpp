// Query preparation over a real database: which index a query may use, and
// the prepared record of each match mode.
#include "core/engine/index/text/prepared_text_query.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "core/engine/index/text/text_descriptor.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::index::text {
namespace {

using catalog::IndexDescriptor;
using catalog::IndexFamily;
using store::Kind;
using testing::must;

template <typename T>
std::string failure(const run::QueryResult<T>& r) {
  return r ? "ok" : r.error().display();
}

// Holds one collection of four documents with a ready text index on body. The members depend on
// their order: table is built on fixture, and index comes from table, so moving one breaks the
// initialisation.
class PreparedTextQueryTest : public ::testing::Test {
 protected:
  PreparedTextQueryTest() {
    // The texts have 3, 4, 2 and 2 tokens, 11 in all, and the expectations below count on it. cat
    // stands in the first and the last; its second occurrence in the last does not raise the
    // document frequency.
    for (const char* body : {"the cat sat", "a catalog of cats", "the dog", "cat cat"}) {
      must(table.insert({{"body", body}}));
    }
    table.set_ready(index);
  }

  run::QueryResult<PreparedTextQuery> prepare(std::string_view text, TextMatch mode) {
    return prepare_text_query(fixture.db(), table.collection(), index, text, mode);
  }

  // A query that must prepare; a failure ends the test.
  PreparedTextQuery prepared(std::string_view text, TextMatch mode) {
    auto r = prepare(text, mode);
    if (!r) {
      ADD_FAILURE() << r.error().display();
      // An ASSERT needs a function returning void, so the failure is thrown; GoogleTest catches it
      // and ends this test alone.
      throw std::runtime_error(r.error().display());
    }
    return std::move(*r);
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "docs", {{"body", Kind::Text}, {"title", Kind::Text}}};
  uint64_t index = table.add_index("body_text", "body");
};

TEST_F(PreparedTextQueryTest, ResolvesOnlyAReadyTextIndexOfTheQuerysCollection) {
  testing::TextTable other{fixture, "other", {{"body", Kind::Text}}};
  const uint64_t foreign = other.add_index("other_text", "body");
  const uint64_t scalar = fixture.add_scalar_index(table.collection(), "title_index", "title", Kind::Text);
  // The scalar index is made ready so that its family is the sole reason left to refuse it.
  auto ready_scalar = table.descriptor(scalar);
  ready_scalar.lifecycle.state = catalog::IndexState::Ready;
  must(fixture.db().write_index_descriptor(ready_scalar));
  // Without set_ready the new index is not yet usable for queries.
  const uint64_t building = table.add_index("title_text", "title");
  const auto at = [&](uint64_t id) {
    return failure(prepare_text_query(fixture.db(), table.collection(), id, "cat", TextMatch::Any));
  };
  // The collection is checked first, whatever the family and state.
  EXPECT_EQ(at(foreign), "Database(InvalidInput(\"query index belongs to another collection\"))");
  EXPECT_EQ(at(scalar), "Database(InvalidInput(\"query requires a text index\"))");
  EXPECT_EQ(at(building), "Database(InvalidInput(\"query index is not ready\"))");
  EXPECT_EQ(at(999), "Database(NotFound(\"index\"))");
  EXPECT_EQ(at(index), "ok");
}

TEST(TextDescriptor, OnlyThePlainVersionOneFormPasses) {
  IndexDescriptor plain;
  plain.family = IndexFamily::Text;
  plain.kind = Kind::Text;
  EXPECT_TRUE(check_text_descriptor(plain));
  // Six copies, each changed in one field, so a refusal points to that field.
  std::vector<IndexDescriptor> others(6, plain);
  others[0].family = IndexFamily::Scalar;
  others[1].version = 2;
  others[2].kind = Kind::Int;
  others[3].unique = true;
  others[4].tree = catalog::PerIndexTree{9, 0};
  others[5].expression = catalog::IndexExpression{catalog::IndexExpression::Kind::Lower, ""};
  for (const IndexDescriptor& d : others) {
    EXPECT_EQ(testing::outcome(check_text_descriptor(d)), "Corrupt(\"text descriptor family/options\")");
  }
}

TEST_F(PreparedTextQueryTest, RecordsWhatEachModeNeeds) {
  // 4 documents of 11 tokens; "cat" is in 2 of them, "the" in 2, "zebra" in none.
  const auto idf = [](double n, double df) { return std::log(((n - df) + 0.5) / (df + 0.5) + 1.0); };
  auto any = prepared("The cat, the ZEBRA", TextMatch::Any);
  EXPECT_EQ(any.terms, (std::vector<std::string>{"cat", "the", "zebra"}));
  EXPECT_EQ(any.document_frequencies, (std::vector<uint64_t>{2, 2, 0}));
  // idf(4, 2) is ln(2.5 / 2.5 + 1) = ln 2. A term in no document gets 0 by rule; the formula would
  // give ln(4.5 / 0.5 + 1) = ln 10.
  EXPECT_EQ(any.idf, (std::vector<double>{idf(4, 2), idf(4, 2), 0.0}));
  EXPECT_EQ(any.average_document_length, 11.0 / 4.0);
  EXPECT_EQ(any.index.id, index);
  EXPECT_EQ(any.frequency_reuse_key, FrequencyReuseKey{});
  EXPECT_FALSE(any.phrase_tokens || any.truncated);
  EXPECT_TRUE(any.phrase_table.empty() && any.match_groups.empty());

  auto phrase = prepared("cat the cat", TextMatch::Phrase);
  EXPECT_EQ(phrase.terms, (std::vector<std::string>{"cat", "the"}));
  EXPECT_EQ(phrase.phrase_tokens, (std::vector<std::string>{"cat", "the", "cat"}));
  // phrase_tokens keeps the order and the repeats, which terms loses. The table's last entry is 1
  // because "cat the cat" ends with the one token it starts with.
  EXPECT_EQ(phrase.phrase_table, (std::vector<uint64_t>{0, 0, 1}));

  // Search: "cat" is the last token, so it also matches the longer terms.
  auto search = prepared("cat", TextMatch::Search);
  EXPECT_EQ(search.terms, (std::vector<std::string>{"cat", "catalog", "cats"}));
  EXPECT_EQ(search.document_frequencies, (std::vector<uint64_t>{2, 1, 1}));
  ASSERT_EQ(search.match_groups.size(), 1u);
  // Matches are ordered by score, while the terms they index are in byte order: cats, at index 2
  // with 3/4, comes before catalog, at index 1 with 3/7.
  EXPECT_EQ(search.match_groups[0], (std::vector<FuzzyMatch>{{0, 0, 1.0, 0}, {2, 1, 0.75, 0}, {1, 4, 3.0 / 7.0, 0}}));
  EXPECT_FALSE(search.truncated);
  EXPECT_EQ(search.mode, TextMatch::Search);

  // The phrase limit counts tokens with their repeats; 65 times w is a single term.
  const std::string tokens65 = fmt::format("{}", fmt::join(std::vector<std::string>(65, "w"), " "));
  EXPECT_EQ(failure(prepare(tokens65, TextMatch::Phrase)),
            "Database(InvalidInput(\"text phrase query exceeds 64 tokens\"))");
  EXPECT_EQ(failure(prepare(tokens65, TextMatch::Any)), "ok");
}

TEST_F(PreparedTextQueryTest, SearchStopsAtItsBoundsOverALargeDictionary) {
  const uint64_t titles = table.add_index("title_text", "title");
  table.set_ready(titles);
  auto writer = must(fixture.db().begin_store_write());
  for (int i = 0; i < 5000; ++i) {
    // Statistics go in without rows, which is enough for preparation, and the query reads them
    // with no commit in between.
    must(store::lift(writer->put(term_statistics_key(titles, fmt::format("cat{:04}", i)), encode_term_statistics(1))));
  }
  // The corpus count must be no lower than a queried term's frequency; the end of the test raises
  // one to 5001 against 5000 documents and expects the refusal.
  must(store::lift(writer->put(corpus_statistics_key(titles), CorpusStatistics{5000, 5000}.encode())));
  auto search = prepare_text_query(fixture.db(), table.collection(), titles, "cat", TextMatch::Search);
  ASSERT_TRUE(search) << search.error().display();
  EXPECT_TRUE(search->truncated);
  ASSERT_EQ(search->terms.size(), 64u);
  EXPECT_EQ(search->terms.front(), "cat0000");
  EXPECT_EQ(search->terms.back(), "cat0063");

  must(store::lift(writer->put(term_statistics_key(titles, "cat0001"), encode_term_statistics(5001))));
  EXPECT_EQ(failure(prepare_text_query(fixture.db(), table.collection(), titles, "cat0001", TextMatch::Any)),
            "Database(Corrupt(\"text document frequency exceeds corpus document count\"))");
}

}  // namespace
}  // namespace dravino::engine::index::text
