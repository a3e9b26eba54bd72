// Term streams over a real database: the merge of segments and single
// postings, withdrawn postings, the count checks against the term's
// statistics, the budget and a stream opened at a resume point.
#include "core/engine/index/text/text_term_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/index/text/text_records.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::index::text {
namespace {

using run::BudgetMeter;
using run::QueryBudget;
using testing::must;
using Frequencies = std::map<uint64_t, uint32_t>;

constexpr uint64_t kIndex = 7;

// A budget that limits text postings and leaves its other fields at their defaults.
QueryBudget postings(uint64_t limit) {
  QueryBudget budget;
  budget.text_postings = limit;
  return budget;
}

// Writes posting and segment records straight into the store, without index upkeep, so a test can
// set up records that contradict each other. No term statistics are stored: the expected count is
// passed by hand when the stream is opened.
class TextTermStreamTest : public ::testing::Test {
 protected:
  void packed() { must(fixture.db().admit_feature(catalog::FEATURE_TEXT_SEGMENTS)); }
  void put(const Key& key, std::span<const uint8_t> value) { must(store::lift(fixture.store().put(key, value))); }
  void posting(std::string_view term, uint64_t sequence, uint32_t frequency) {
    put(text_posting_key(kIndex, term, sequence), encode_text_posting(frequency));
  }
  void segment(std::string_view term, const Frequencies& postings) {
    TextSegmentBuilder builder;
    // The map iterates in ascending sequence order, which append requires. The segment is then
    // stored under its last sequence, the one finish reports, because the stream compares the key
    // with the postings.
    for (const auto& [sequence, frequency] : postings) ASSERT_TRUE(builder.append(sequence, frequency));
    auto s = must(builder.finish());
    put(text_segment_key(kIndex, term, s.last_sequence), s.bytes);
  }

  // Every posting the stream gives, then "end", or the error that stopped it.
  std::string drain(Result<TextTermStream> stream, QueryBudget budget = {}) {
    if (!stream) return stream.error().display();
    // Each drain gets a fresh meter, so postings read by an earlier drain do not count against
    // this limit.
    BudgetMeter meter(budget);
    std::string out;
    for (;;) {
      auto next = stream->next(meter);
      // The postings given so far stay in front of the error, so the expected strings also show
      // where the stream stopped.
      if (!next) return out + next.error().display();
      if (!*next) return out + "end";
      out += std::to_string((*next)->sequence) + ":" + std::to_string((*next)->frequency) + " ";
    }
  }
  std::string drain_term(std::string_view term, uint64_t expected) {
    return drain(TextTermStream::open(fixture.db(), kIndex, term, expected));
  }

  testing::CatalogFixture fixture;
};

TEST_F(TextTermStreamTest, MergesSegmentsWithSinglePostingsThatDecide) {
  packed();
  segment("cat", {{5, 1}, {7, 1}, {9, 2}});
  segment("cat", {{300, 1}, {301, 4}});
  posting("cat", 7, 3);    // decides over the segment's 1
  posting("cat", 9, 0);    // withdraws it
  posting("cat", 100, 2);  // only single
  posting("cab", 8, 1);    // other terms stay out
  posting("cats", 8, 1);
  segment("catalog", {{6, 1}});
  EXPECT_EQ(drain_term("cat", 5), "5:1 7:3 100:2 300:1 301:4 end");

  // A withdrawn posting costs one TextPostings all the same: 7 reads and
  // the end.
  EXPECT_EQ(drain(TextTermStream::open(fixture.db(), kIndex, "cat", 5), postings(7)),
            "5:1 7:3 100:2 300:1 301:4 end");
  // The merge passes six distinct sequences, 5, 7, 9, 100, 300 and 301. Sequences 7 and 9 are
  // charged once each, although both a segment and a single posting hold them. That uses up a
  // limit of 6, and finding the end would be the seventh charge.
  EXPECT_EQ(drain(TextTermStream::open(fixture.db(), kIndex, "cat", 5), postings(6)),
            "5:1 7:3 100:2 300:1 301:4 BudgetExceeded { resource: TextPostings, limit: 6, attempted: 7 }");

  // Opened at 300, the stream gives 300 and 301 only, whatever the count.
  EXPECT_EQ(drain(TextTermStream::open_at(fixture.db(), kIndex, "cat", 5, 300)), "300:1 301:4 end");
  // The resume point 8 lies inside the first segment. Its 5 and 7 are skipped and 9 is withdrawn,
  // so 100 comes first.
  EXPECT_EQ(drain(TextTermStream::open_at(fixture.db(), kIndex, "cat", 5, 8)), "100:2 300:1 301:4 end");
  EXPECT_EQ(drain_term("dog", 0), "end");
}

TEST_F(TextTermStreamTest, CountsAgainstTheTermStatistics) {
  posting("a", 1, 1);
  posting("a", 2, 1);
  posting("a", 3, 1);
  EXPECT_EQ(drain_term("a", 3), "1:1 2:1 3:1 end");
  // Too many postings are noticed at the first one past the expected count: the third is refused
  // and not given. Too few can only be noticed at the end, so with an expected count of 4 all
  // three come out before the error.
  EXPECT_EQ(drain_term("a", 2), "1:1 2:1 Database(Corrupt(\"text posting count exceeds term statistics\"))");
  EXPECT_EQ(drain_term("a", 4), "1:1 2:1 3:1 Database(Corrupt(\"text posting count disagrees with term statistics\"))");
  // A stream opened at a resume point sees only part of the term, so its two postings are not held
  // against the count of 4.
  EXPECT_EQ(drain(TextTermStream::open_at(fixture.db(), kIndex, "a", 4, 2)), "2:1 3:1 end");
  EXPECT_EQ(drain_term("b", 1), "Database(Corrupt(\"text posting count disagrees with term statistics\"))");

  const Frequencies five = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
  for (const auto& [sequence, frequency] : five) posting("e", sequence, frequency);
  // All five postings fit the limit and match the count, yet the step that finds the end is
  // charged as well and becomes the sixth.
  EXPECT_EQ(drain(TextTermStream::open(fixture.db(), kIndex, "e", 5), postings(5)),
            "1:1 2:1 3:1 4:1 5:1 BudgetExceeded { resource: TextPostings, limit: 5, attempted: 6 }");
}

TEST_F(TextTermStreamTest, RefusesDamagedRecords) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string want;
  };
  const Key prefix = text_posting_prefix(kIndex, "t");
  const Key segments = text_segment_prefix(kIndex, "t");
  // Takes the key by value and appends raw bytes, so each case extends its own copy of the prefix
  // and can form keys that the key functions would not build.
  const auto with = [](Key key, const std::string& hex) {
    const auto tail = testing::from_hex(hex);
    key.insert(key.end(), tail.begin(), tail.end());
    return key;
  };
  // Cases with segments call packed() themselves, as the first case needs the feature absent: a
  // frequency of 0 is only damage without it. In the overlap case the segments span 2 to 6 and 5
  // to 9, so the second starts before the first has ended.
  const Case cases[] = {
      {"zero without the feature", [&] { posting("t", 4, 0); }, "Corrupt(\"zero text posting frequency\")"},
      {"frequency bytes", [&] { put(text_posting_key(kIndex, "t", 4), std::vector<uint8_t>{1, 2}); },
       "Corrupt(\"text posting frequency length\")"},
      {"sequence 0", [&] { put(with(prefix, "81 00"), encode_text_posting(1)); },
       "Corrupt(\"text posting identity/order\")"},
      {"bytes after the sequence", [&] { put(with(prefix, "81 05 00"), encode_text_posting(1)); },
       "Corrupt(\"text posting identity/order\")"},
      {"sequence key", [&] { put(with(prefix, "89 01"), encode_text_posting(1)); }, "Corrupt(\"integer key width\")"},
      {"segment key", [&] { packed(); segment("t", {{2, 1}}); put(with(segments, "81 02 00"), {}); },
       "Corrupt(\"text segment key identity\")"},
      {"segment sequence", [&] {
         packed();
         // The value is a valid segment on its own, holding the single posting 2:1. Only the 3 in
         // the key contradicts it.
         put(text_segment_key(kIndex, "t", 3), testing::from_hex("01 01 02 02 01"));
       }, "Corrupt(\"text segment key disagrees with its postings\")"},
      {"segment bytes", [&] { packed(); put(text_segment_key(kIndex, "t", 3), testing::from_hex("02")); },
       "Corrupt(\"unknown text segment format\")"},
      {"overlap", [&] { packed(); segment("t", {{2, 1}, {6, 1}}); segment("t", {{5, 1}, {9, 1}}); },
       "Corrupt(\"text segments overlap\")"},
  };
  for (const Case& c : cases) {
    c.damage();
    // The expected count of 10 is more than any case stores, so the check for too many postings
    // cannot fire before the damage is found.
    const std::string got = drain_term("t", 10);
    // The wanted text is searched for, not compared whole, because good postings may come out
    // before the error and the error is printed inside an outer wrapper.
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
    // Drops the uncommitted records of this case, so the next one does not trip over them.
    must(fixture.db().rollback());
  }
}

// Random tails after the term's prefixes and random values: the stream gives
// ascending postings or refuses with Corrupt, and never reads out of bounds.
TEST_F(TextTermStreamTest, RandomRecordsGivePostingsOrCorrupt) {
  packed();
  std::mt19937_64 rng(104);
  const auto bytes = [&](size_t most) {
    std::vector<uint8_t> b(rng() % (most + 1));
    // A quarter of the draws give a byte from 81 to 83. The sequence keys in the damage cases
    // start with 81, so more of the random tails get past the first byte.
    for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? 0x81 + rng() % 3 : rng());
    return b;
  };
  for (int round = 0; round < 60; ++round) {
    for (const Key& prefix : {text_posting_prefix(kIndex, "r"), text_segment_prefix(kIndex, "r")}) {
      for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
        Key key = prefix;
        const auto tail = bytes(4);
        key.insert(key.end(), tail.begin(), tail.end());
        put(key, bytes(12));
      }
    }
    const std::string got = drain(TextTermStream::open(fixture.db(), kIndex, "r", rng() % 6));
    // The length is checked first, because size() - 3 would wrap around for a shorter string.
    const bool ended = got.size() >= 3 && got.compare(got.size() - 3, 3, "end") == 0;
    // Any other failure, such as an exceeded budget or a store error, fails the test.
    EXPECT_TRUE(ended || got.find("Database(Corrupt(") != std::string::npos) << got;
    must(fixture.db().rollback());
  }
}

TEST_F(TextTermStreamTest, APoisonedDatabaseOrStoreIsRefused) {
  posting("a", 1, 1);
  fixture.db().poison();
  EXPECT_EQ(drain_term("a", 1), "Failed");
  // The database must be reopened first, or its own "Failed" would hide the refusal that comes
  // from the poisoned store.
  must(fixture.reopen());
  fixture.store().poison();
  EXPECT_EQ(drain_term("a", 1), "Kernel(StorePoisoned)");
}

}  // namespace
}  // namespace dravino::engine::index::text
