// The packed build over a real database: what it writes for a collection's
// rows, how it cuts segments, chunks the scan and paces its commits, how it
// clears an earlier attempt, and the rows it refuses.
#include "core/engine/index/text/text_build.h"

#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/record.h"
#include "support/catalog_fixture.h"
#include "support/text_index_check.h"
#include "support/text_table.h"

namespace dravino::engine::index::text {
namespace {

using catalog::IndexState;
using store::Column;
using store::Kind;
using testing::must;
using testing::outcome;
using Records = std::map<std::string, std::string>;

// Gives each test a collection with one Text field and an index over it that is not yet ready.
// put_rows stores rows by sequence without going through the insert path, so the index records of
// those rows come from build.
class TextBuildTest : public ::testing::Test {
 protected:
  // Rows written straight to the store, as if they predated the index.
  void put_rows(uint64_t first, uint64_t last, const std::function<JsonValue(uint64_t)>& document,
                uint32_t layout_id = 0) {
    // Layout 0 means the collection's own; a test passes another id to store rows of an older
    // layout.
    auto layout = must(fixture.db().layout(layout_id ? layout_id : layout_of_collection()));
    auto writer = must(fixture.db().begin_store_write());
    for (uint64_t s = first; s <= last; ++s) {
      JsonValue d = document(s);
      d[std::string(catalog::KEY_COLUMN)] = "k" + std::to_string(s);
      auto row = store::encode_dense_row(*layout, d);
      ASSERT_TRUE(row) << row.error().message;
      must(store::lift(writer->put(catalog::row_key(table.collection(), s), row->bytes)));
    }
  }
  uint32_t layout_of_collection() {
    return must(fixture.db().read_collection_descriptor(table.collection())).layout_id;
  }
  // The result matches the rows divided by batch, rounded up, and is 1 for an empty collection.
  // The descriptor is fetched on every call, so a second build starts from the state left by the
  // first.
  Result<uint64_t> build(uint64_t batch = 32, uint64_t interval = 64) {
    return TextIndex::build_step(fixture.db(), table.descriptor(index), batch, interval);
  }
  // Records are rendered as text: the key w and a term maps to its document frequency, x to the
  // corpus's documents and tokens, and { and a block number to position:length pairs.
  Records records() { return testing::text_index_records(fixture.db(), index); }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "docs", {{"body", Kind::Text}}};
  uint64_t index = table.add_index("body_text", "body");
};

TEST_F(TextBuildTest, WritesSegmentsNormBlocksAndStatisticsThenMarksTheIndexReady) {
  put_rows(1, 2000, [](uint64_t) { return JsonValue{{"body", "w"}}; });
  // 2000 rows in batches of 32 make 62.5, so 63.
  EXPECT_EQ(must(build(32)), 63u);
  const Records r = records();
  // One posting of "w" per document: the first segment closes at 1789
  // postings, the second holds the other 211, its first delta 1790.
  std::vector<Posting> postings;
  // A segment is keyed by the last sequence it holds, which decoding also returns.
  ASSERT_EQ(must(decode_text_segment(*must(store::lift(fixture.store().get(text_segment_key(index, "w", 1789)))),
                                     postings)),
            1789u);
  EXPECT_EQ(postings.size(), 1789u);
  ASSERT_EQ(must(decode_text_segment(*must(store::lift(fixture.store().get(text_segment_key(index, "w", 2000)))),
                                     postings)),
            2000u);
  EXPECT_EQ(postings.size(), 211u);
  EXPECT_EQ(postings.front().sequence, 1790u);
  // Sequences 1 to 2000 fall in blocks 0 to 7, as 2000 / 256 is 7.8; hence eight norm blocks, with
  // { 7 as the last.
  EXPECT_EQ(r.size(), 2u + 8u + 2u) << "two segments, eight norm blocks, term and corpus statistics";
  EXPECT_EQ(r.at("w w"), "2000");
  EXPECT_EQ(r.at("x"), "2000 2000");
  EXPECT_TRUE(r.contains("{ 7"));
  EXPECT_TRUE(fixture.db().has_feature(catalog::FEATURE_TEXT_SEGMENTS));
  EXPECT_EQ(table.descriptor(index).lifecycle.state, IndexState::Ready);
  EXPECT_EQ(testing::text_index_disagreement(fixture.db(), index), "");
}

TEST_F(TextBuildTest, RowsWithoutTextOrTokens) {
  // With no rows the build still writes corpus statistics of zero and marks the index ready, but
  // leaves the segment feature off, as neither a segment nor a norm block was stored.
  EXPECT_EQ(must(build()), 1u);
  EXPECT_EQ(records(), (Records{{"x", "0 0"}}));
  EXPECT_FALSE(fixture.db().has_feature(catalog::FEATURE_TEXT_SEGMENTS));
  EXPECT_EQ(table.descriptor(index).lifecycle.state, IndexState::Ready);

  // Null and missing fields are passed over; a text without a token is a
  // document of length 0.
  put_rows(1, 3, [](uint64_t s) {
    return s == 1 ? JsonValue{{"body", nullptr}} : s == 2 ? JsonValue::object() : JsonValue{{"body", "?!"}};
  });
  // Rows passed over count towards the batches: 3 rows in twos make 2, though a single document is
  // stored.
  EXPECT_EQ(must(build(2)), 2u);
  EXPECT_EQ(records(), (Records{{"x", "1 0"}, {"{ 0", "3:0"}}));
  EXPECT_TRUE(fixture.db().has_feature(catalog::FEATURE_TEXT_SEGMENTS));
  EXPECT_EQ(testing::text_index_disagreement(fixture.db(), index), "");
}

TEST_F(TextBuildTest, ClearsAnEarlierAttemptFirst) {
  put_rows(1, 3, [](uint64_t s) { return JsonValue{{"body", fmt::format("shared word{}", s)}}; });
  auto writer = must(fixture.db().begin_store_write());
  // More leftovers than one clearing pass takes.
  for (int i = 0; i < 5000; ++i) {
    must(store::lift(writer->put(term_statistics_key(index, fmt::format("old{:04}", i)), encode_term_statistics(1))));
  }
  // Leftovers of other record kinds: a segment of junk, a single posting and wrong corpus totals.
  // A build that kept or merged them would fail the checks below.
  must(store::lift(writer->put(text_segment_key(index, "shared", 9), testing::text_bytes("junk"))));
  must(store::lift(writer->put(text_posting_key(index, "word1", 1), encode_text_posting(4))));
  must(store::lift(writer->put(corpus_statistics_key(index), CorpusStatistics{9, 99}.encode())));
  must(build());
  // Ten records: the four terms shared, word1, word2 and word3 have a segment (1 + 3) and a
  // statistics record each, plus one norm block and the corpus record.
  EXPECT_EQ(records().size(), 1u + 4u + 1u + 3u + 1u) << "segments, statistics, the block and the corpus";
  EXPECT_EQ(testing::text_index_disagreement(fixture.db(), index), "");

  // The corpus record must exist before a build starts; its absence is corruption, not an empty
  // index.
  must(store::lift(writer->remove(corpus_statistics_key(index))));
  EXPECT_EQ(outcome(build()), "Corrupt(\"missing text corpus statistics\")");
}

// The second chunk seeks the last row the first one processed, passes over
// it and takes the rest.
TEST_F(TextBuildTest, ScansInChunks) {
  put_rows(1, kBuildChunkRows + 1, [](uint64_t s) { return JsonValue{{"body", s % 2 ? "odd" : "even"}}; });
  // Adding 255 before dividing rounds up to whole batches.
  EXPECT_EQ(must(build(256, 1 << 20)), (kBuildChunkRows + 1 + 255) / 256);
  const Records r = records();
  // With an even chunk size the extra row has an odd sequence: a chunk of 4 would give rows 1 to
  // 5, 3 odd and 2 even. A row read twice or missed at the chunk border would change these counts.
  EXPECT_EQ(r.at("w odd"), std::to_string(kBuildChunkRows / 2 + 1));
  EXPECT_EQ(r.at("w even"), std::to_string(kBuildChunkRows / 2));
  EXPECT_EQ(r.at("x"), fmt::format("{} {}", kBuildChunkRows + 1, kBuildChunkRows + 1));
}

TEST_F(TextBuildTest, RefusesAFieldOfAnotherKind) {
  // A historical layout that declared the field as Int, and one without it
  // whose rows hold it among their undeclared members.
  const uint32_t next = must(fixture.db().read_collection_header()).next_layout;
  // The ids start at next_layout, so neither new layout takes the place of one in use.
  const store::Layout as_int{{{std::string(catalog::KEY_COLUMN), Kind::Text}, {"body", Kind::Int}}, next};
  const store::Layout without{{{std::string(catalog::KEY_COLUMN), Kind::Text}}, next + 1};
  must(fixture.db().write_layout(as_int));
  must(fixture.db().write_layout(without));
  const auto row = [&](const store::Layout& layout, JsonValue d) {
    d[std::string(catalog::KEY_COLUMN)] = "k";
    auto encoded = store::encode_dense_row(layout, d);
    EXPECT_TRUE(encoded) << encoded.error().message;
    return encoded ? encoded->bytes : std::vector<uint8_t>{};
  };
  const std::string changed = "InvalidInput(\"historical indexed text field changed kind\")";
  // Folds the three outcomes into one string: the refusal, none for a row without the field, or
  // the token count.
  const auto text_of = [&](std::span<const uint8_t> bytes) {
    auto analyzed = TextBuild::row_text(fixture.db(), "body", bytes);
    if (!analyzed) return analyzed.error().display();
    if (!*analyzed) return std::string("none");
    return std::to_string((*analyzed)->token_count);
  };
  EXPECT_EQ(text_of(row(as_int, {{"body", 5}})), changed);
  // A declared kind of Int is refused whatever the value, null included; without a declaration the
  // stored value itself decides.
  EXPECT_EQ(text_of(row(as_int, {{"body", nullptr}})), changed);
  EXPECT_EQ(text_of(row(without, {{"body", "two words"}})), "2");
  EXPECT_EQ(text_of(row(without, {{"body", 5}})), changed);
  EXPECT_EQ(text_of(row(without, JsonValue::object())), "none");
  EXPECT_EQ(text_of(std::vector<uint8_t>{0x80}), "Corrupt(\"truncated record\")");

  put_rows(1, 1, [](uint64_t) { return JsonValue{{"body", 5}}; }, as_int.id);
  EXPECT_EQ(outcome(build()), changed);
}

// Random row bytes under the collection's layout: an analysis, none, or a
// refusal, never a fault.
TEST_F(TextBuildTest, RandomRowBytesAreReadOrRefused) {
  std::mt19937_64 rng(106);
  const uint32_t layout = layout_of_collection();
  size_t read = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> row;
    // A row starts with its layout id above two low bits; a real id lets decoding reach the random
    // bytes behind it.
    store::write_varint(row, uint64_t{layout} << 2 | rng() % 4);
    for (size_t n = rng() % 24; n > 0; --n) row.push_back(static_cast<uint8_t>(rng() % 3 ? rng() % 8 : rng()));
    auto text = TextBuild::row_text(fixture.db(), "body", row);
    if (text) {
      ++read;
    } else {
      EXPECT_EQ(text.error().kind(), Error::Kind::Corrupt) << text.error().display();
    }
  }
  // Without this, a reader that refused all rows would pass.
  EXPECT_GT(read, 0u);
}

TEST(TextBuildPacing, CommitsEveryIntervalOfBatchCrossings) {
  testing::CatalogFixture fixture;
  // pacing outlives both calls and carries the count: 1023 records weigh 2046, which is 63 * 32 +
  // 30, and the last one brings 2048 and the 64th crossing, where the commit falls due.
  WritePacing pacing{32, 64};
  const auto pending = [](int from, int count) {
    std::vector<PendingRecord> records;
    for (int i = from; i < from + count; ++i) {
      records.push_back({text_norm_key(1, static_cast<uint64_t>(i) + 1), std::vector<uint8_t>(100, 'v')});
    }
    return records;
  };
  // 100-byte values weigh 2: a crossing every 16 records, the first commit
  // with the 1024th.
  auto first = pending(0, 1023);
  must(TextBuild::write_packed(fixture.db(), first, pacing));
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(pacing.admitted);
  EXPECT_EQ(pacing.crossings, 63u);
  EXPECT_EQ(pacing.weight, 30u);
  EXPECT_TRUE(fixture.store().dirty());
  auto second = pending(1023, 1);
  must(TextBuild::write_packed(fixture.db(), second, pacing));
  EXPECT_EQ(pacing.crossings, 64u);
  EXPECT_FALSE(fixture.store().dirty()) << "committed";
}

TEST(PrefixHasKeys, AsksForOneKeyUnderThePrefix) {
  testing::CatalogFixture fixture;
  auto writer = must(fixture.db().begin_store_write());
  must(store::lift(writer->put(text_norm_key(5, 1), encode_text_norm(1))));
  EXPECT_TRUE(must(fixture.db().prefix_has_keys(text_key_prefix(catalog::tag::TEXT_NORM, 5))));
  // The first key at or after the prefix belongs to another one.
  EXPECT_FALSE(must(fixture.db().prefix_has_keys(text_key_prefix(catalog::tag::TEXT_NORM, 4))));
  // For 6 the seek starts beyond the stored key.
  EXPECT_FALSE(must(fixture.db().prefix_has_keys(text_key_prefix(catalog::tag::TEXT_NORM, 6))));
  fixture.db().poison();
  // A poisoned database must fail the question, not answer false.
  EXPECT_EQ(outcome(fixture.db().prefix_has_keys(text_key_prefix(catalog::tag::TEXT_NORM, 5))), "Failed");
}

}  // namespace
}  // namespace dravino::engine::index::text
