// Upkeep of a text index on row changes, over a real database: the records
// each change writes, the damage it refuses before making it worse, and the
// layering over a packed build.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "support/catalog_fixture.h"
#include "support/text_index_check.h"
#include "support/text_table.h"

namespace dravino::engine::index::text {
namespace {

using catalog::IndexDescriptor;
using store::Column;
using store::Kind;
using testing::must;
using testing::outcome;
using Records = std::map<std::string, std::string>;

// The records of `after` that differ from `before`: "key=value", or
// "key gone".
std::string changes(const Records& before, const Records& after) {
  std::string out;
  for (const auto& [key, value] : after) {
    const auto it = before.find(key);
    if (it == before.end() || it->second != value) out += key + "=" + value + "; ";
  }
  for (const auto& [key, value] : before) {
    if (!after.contains(key)) out += key + " gone; ";
  }
  return out;
}

class TextUpkeep : public ::testing::Test {
 protected:
  Records records() { return testing::text_index_records(fixture.db(), index); }
  std::string disagreement() { return testing::text_index_disagreement(fixture.db(), index); }
  void put_raw(const Key& key, std::span<const uint8_t> value) { must(store::lift(fixture.store().put(key, value))); }
  void erase_raw(const Key& key) { must(store::lift(fixture.store().remove(key))); }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "docs", {{"body", Kind::Text}, {"n", Kind::Int}}};
  uint64_t index = table.add_index("body_text", "body");
};

TEST(IndexedTextOf, AnalysesStringsOnly) {
  const std::string long_text(70000, 'a');
  struct Case {
    JsonValue document;
    std::string want;
  } cases[] = {
      {JsonValue::array({1}), "none"},
      {{{"other", "x"}}, "none"},
      {{{"body", nullptr}}, "none"},
      {{{"body", "A cat, a CAT!"}}, "a:2 cat:2 (4)"},
      {{{"body", "..."}}, "(0)"},
      {{{"body", 7}}, "InvalidInput(\"indexed text field must be a string\")"},
      {{{"body", JsonValue::array({"a"})}}, "InvalidInput(\"indexed text field must be a string\")"},
      {{{"body", long_text}}, "InvalidInput(\"indexed text exceeds 64 KiB\")"},
  };
  for (const Case& c : cases) {
    auto analyzed = indexed_text_of(c.document, "body");
    std::string got;
    if (!analyzed) {
      got = analyzed.error().display();
    } else if (!*analyzed) {
      got = "none";
    } else {
      for (const auto& [term, frequency] : (*analyzed)->terms) got += term + ":" + std::to_string(frequency) + " ";
      got += "(" + std::to_string((*analyzed)->token_count) + ")";
    }
    EXPECT_EQ(got, c.want) << c.document.dump();
  }
}

TEST_F(TextUpkeep, InsertsUpdatesAndDeletesWriteTheirRecords) {
  const uint64_t a = must(table.insert({{"body", "the cat saw the cat"}}));
  EXPECT_EQ(records(), (Records{{"u cat 1", "2"},
                                {"u saw 1", "1"},
                                {"u the 1", "2"},
                                {"v 1", "5"},
                                {"w cat", "1"},
                                {"w saw", "1"},
                                {"w the", "1"},
                                {"x", "1 5"}}));
  auto before = records();
  const uint64_t b = must(table.insert({{"body", "The dog"}}));
  EXPECT_EQ(changes(before, records()), "u dog 2=1; u the 2=1; v 2=2; w dog=1; w the=2; x=2 7; ");

  // No text, no entries; a text without a token is a document of length 0.
  before = records();
  must(table.insert({{"n", 1}}));
  must(table.insert({{"body", nullptr}}));
  EXPECT_EQ(changes(before, records()), "");
  must(table.insert({{"body", " -- "}}));
  EXPECT_EQ(changes(before, records()), "v 5=0; x=3 7; ");

  before = records();
  must(table.update(a, {{"body", "a cat"}}));
  EXPECT_EQ(changes(before, records()),
            "u a 1=1; u cat 1=1; v 1=2; w a=1; w the=1; x=3 4; u saw 1 gone; u the 1 gone; w saw gone; ");
  before = records();
  must(table.remove(b));
  EXPECT_EQ(changes(before, records()), "x=2 2; u dog 2 gone; u the 2 gone; v 2 gone; w dog gone; w the gone; ");
  EXPECT_EQ(disagreement(), "");

  // A document whose field is not a string is refused before any write.
  before = records();
  const JsonValue number = {{"body", 7}};
  database::RowChange change;
  change.entity = {9, {table.collection()}};
  change.new_document = &number;
  IndexDescriptor descriptor = table.descriptor(index);
  EXPECT_EQ(outcome(maintain_text_index(fixture.db(), descriptor, change)),
            "InvalidInput(\"indexed text field must be a string\")");
  EXPECT_EQ(changes(before, records()), "");
}

TEST_F(TextUpkeep, MovingOccurrencesBetweenTermsRewritesOnlyTheirPostings) {
  const uint64_t s = must(table.insert({{"body", "a b b"}}));
  must(table.insert({{"body", "b"}}));
  const auto before = records();
  must(table.update(s, {{"body", "a a b"}}));
  EXPECT_EQ(changes(before, records()), "u a 1=2; u b 1=1; ");
}

// Each case damages the records of row 1 ("a b b", ready index) and then
// updates the row to "a c".
TEST_F(TextUpkeep, RefusesStoredRecordsThatDisagreeWithTheOldText) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string want;
  };
  const auto posting = [&](const char* term) { return text_posting_key(index, term, 1); };
  const Case cases[] = {
      {"norm", [&] { put_raw(text_norm_key(index, 1), encode_text_norm(5)); },
       "Corrupt(\"text norm disagrees with primary text\")"},
      {"norm bytes", [&] { put_raw(text_norm_key(index, 1), std::vector<uint8_t>{0, 3}); },
       "Corrupt(\"text document length\")"},
      {"no norm", [&] { erase_raw(text_norm_key(index, 1)); },
       "Corrupt(\"ready text index is missing a document norm\")"},
      {"no corpus", [&] { erase_raw(corpus_statistics_key(index)); },
       "Corrupt(\"missing text corpus statistics\")"},
      {"corpus", [&] { put_raw(corpus_statistics_key(index), CorpusStatistics{1, 2}.encode()); },
       "Corrupt(\"text corpus statistics underflow\")"},
      {"frequency", [&] { put_raw(posting("b"), encode_text_posting(3)); },
       "Corrupt(\"text posting disagrees with primary text\")"},
      {"zero", [&] { put_raw(posting("a"), encode_text_posting(0)); },
       "Corrupt(\"zero text posting frequency\")"},
      {"posting bytes", [&] { put_raw(posting("a"), std::vector<uint8_t>{1}); },
       "Corrupt(\"text posting frequency length\")"},
      {"missing posting", [&] { erase_raw(posting("b")); }, "Corrupt(\"text posting is missing\")"},
      {"stray posting", [&] { put_raw(posting("c"), encode_text_posting(1)); },
       "Corrupt(\"unexpected text posting\")"},
      {"no statistics", [&] { erase_raw(term_statistics_key(index, "a")); },
       "Corrupt(\"text posting has no term statistics\")"},
      {"statistics", [&] { put_raw(term_statistics_key(index, "a"), encode_term_statistics(2)); },
       "Corrupt(\"text document frequency exceeds corpus\")"},
  };
  must(table.insert({{"body", "a b b"}}));
  table.set_ready(index);
  must(fixture.db().commit());
  for (const Case& c : cases) {
    c.damage();
    const auto damaged = records();
    EXPECT_EQ(outcome(table.update(1, {{"body", "a c"}})), c.want) << c.name;
    // The checks of the norm and the corpus come before any write.
    if (c.want.find("norm") != std::string::npos || c.want.find("corpus") != std::string::npos) {
      EXPECT_EQ(changes(damaged, records()), "") << c.name;
    }
    must(fixture.db().rollback());
  }
  EXPECT_EQ(disagreement(), "");

  IndexDescriptor unique = table.descriptor(index);
  unique.unique = true;
  const JsonValue doc = {{"body", "a"}};
  database::RowChange change;
  change.entity = {1, {table.collection()}};
  change.new_document = &doc;
  EXPECT_EQ(outcome(maintain_text_index(fixture.db(), unique, change)),
            "Corrupt(\"text descriptor family/options\")");
  EXPECT_EQ(outcome(TextIndex::apply_change(fixture.db(), unique, 1, std::nullopt, std::nullopt)),
            "Corrupt(\"text descriptor family/options\")");
}

TEST_F(TextUpkeep, ANormForARowWithoutOldTextIsDamage) {
  put_raw(text_norm_key(index, 1), encode_text_norm(2));
  EXPECT_EQ(outcome(table.insert({{"body", "a b"}})), "Corrupt(\"text norm exists for absent old value\")");
}

TEST_F(TextUpkeep, APoisonedDatabaseOrStoreIsRefusedBeforeAnyRead) {
  must(table.insert({{"body", "a"}}));
  must(fixture.db().commit());
  const IndexDescriptor descriptor = table.descriptor(index);
  fixture.db().poison();
  EXPECT_EQ(outcome(TextIndex::read_document_norm(fixture.db(), index, 1)), "Failed");
  EXPECT_EQ(outcome(TextIndex::apply_change(fixture.db(), descriptor, 1, std::nullopt, std::nullopt)), "Failed");
  must(fixture.reopen());
  fixture.store().poison();
  EXPECT_EQ(outcome(TextIndex::read_document_norm(fixture.db(), index, 1)), "Kernel(StorePoisoned)");
}

// A row written before its collection had the index has text but no norm:
// while the index builds, an update indexes it as an insert would; once the
// index is ready, the missing norm is damage.
TEST(TextUpkeepLifecycle, ARowNotYetIndexedCountsOnlyWhileBuilding) {
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "docs", {{"body", Kind::Text}}};
  const uint64_t first = must(table.insert({{"body", "old words"}}));
  const uint64_t second = must(table.insert({{"body", "old words"}}));
  const uint64_t index = table.add_index("body_text", "body");
  must(table.update(first, {{"body", "new words"}}));
  EXPECT_EQ(testing::text_index_records(fixture.db(), index),
            (Records{{"u new 1", "1"},
                     {"u words 1", "1"},
                     {"v 1", "2"},
                     {"w new", "1"},
                     {"w words", "1"},
                     {"x", "1 2"}}));
  table.set_ready(index);
  EXPECT_EQ(outcome(table.update(second, {{"body", "new words"}})),
            "Corrupt(\"ready text index is missing a document norm\")");
}

TEST_F(TextUpkeep, OverAPackedBuildWithdrawsWithZeroPostingsAndEmptyNorms) {
  must(table.insert({{"body", "red fox"}}));
  must(table.insert({{"body", "red red hen"}}));
  must(table.insert({{"body", "blue fox"}}));
  must(table.build(index));
  ASSERT_TRUE(fixture.db().has_feature(catalog::FEATURE_TEXT_SEGMENTS));
  const auto packed = records();
  EXPECT_EQ(packed.at("z red 2"), "1:1 2:2");
  EXPECT_EQ(packed.at("{ 0"), "1:2 2:3 3:2");

  // The packed records stay; single ones withdraw the deleted document.
  must(table.remove(2));
  EXPECT_EQ(changes(packed, records()), "u hen 2=0; u red 2=0; v 2=empty; w red=1; x=2 4; w hen gone; ");
  EXPECT_EQ(disagreement(), "");

  // A null field withdraws the same way; text again makes it live again.
  auto before = records();
  must(table.update(3, {{"body", nullptr}}));
  EXPECT_EQ(changes(before, records()), "u blue 3=0; u fox 3=0; v 3=empty; w fox=1; x=1 2; w blue gone; ");
  before = records();
  must(table.update(3, {{"body", "blue fox fox"}}));
  EXPECT_EQ(changes(before, records()), "u blue 3=1; u fox 3=2; v 3=3; w blue=1; w fox=2; x=2 5; ");
  EXPECT_EQ(disagreement(), "");

  // A frequency that changes in a packed document gets a single posting
  // over the segment's, and one withdrawn from it a posting of 0.
  before = records();
  must(table.update(1, {{"body", "fox fox"}}));
  EXPECT_EQ(changes(before, records()), "u fox 1=2; u red 1=0; w red gone; ");
  EXPECT_EQ(disagreement(), "");
}

// Random inserts, updates and deletes, with a packed build in the middle and
// texts without tokens, null and missing fields: after every round the
// index agrees with the rows.
TEST_F(TextUpkeep, RandomChangesKeepTheIndexConsistent) {
  std::mt19937_64 rng(24);
  const std::vector<std::string> words = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen"};
  const auto text = [&]() -> JsonValue {
    switch (rng() % 8) {
      case 0: return {{"n", 1}};
      case 1: return {{"body", nullptr}};
      case 2: return {{"body", "?!"}};
    }
    std::string t;
    for (size_t i = 0, n = 1 + rng() % 6; i < n; ++i) t += words[rng() % words.size()] + " ";
    return {{"body", t}};
  };
  std::vector<uint64_t> live;
  for (int round = 0; round < 12; ++round) {
    if (round == 5) {
      // The packed build runs over the rows that exist; later rounds layer
      // single records over it.
      must(table.build(index));
    }
    for (int i = 0; i < 25; ++i) {
      const uint64_t op = rng() % 4;
      if (live.empty() || op == 0) {
        live.push_back(must(table.insert(text())));
      } else if (op == 3) {
        const size_t at = rng() % live.size();
        must(table.remove(live[at]));
        live.erase(live.begin() + static_cast<ptrdiff_t>(at));
      } else {
        must(table.update(live[rng() % live.size()], text()));
      }
    }
    ASSERT_EQ(disagreement(), "") << "round " << round;
    must(fixture.db().commit());
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
