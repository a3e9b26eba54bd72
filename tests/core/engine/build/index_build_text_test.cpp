// Text index builds over existing rows: the packed build of CREATE INDEX,
// the row-by-row build of an index whose rows were partly indexed by
// upkeep, and the states a build refuses. Each finished index is checked
// against its rows by re-analysing every row.
#include <string>

#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "support/catalog_fixture.h"
#include "support/text_index_check.h"
#include "support/text_table.h"

namespace dravino::engine::build {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::index_named;
using testing::must;
using testing::outcome;
using testing::TextTable;
using testing::text_index_disagreement;
using testing::text_index_records;

JsonValue text_row(size_t i) {
  if (i % 9 == 0) return {{"t", nullptr}};
  if (i % 13 == 0) return JsonValue::object();
  return {{"t", "the quick fox " + std::to_string(i % 17) + " jumps over " + std::to_string(i % 5)}};
}

TEST(TextIndexBuild, CreateIndexPacksTheRowsAndTheIndexAgreesWithThem) {
  CatalogFixture fixture;
  TextTable table(fixture, "docs", {{"t", Kind::Text}});
  for (size_t i = 0; i < 700; ++i) must(table.insert(text_row(i)));
  must(fixture.db().commit());
  must(fixture.db().create_index(table.collection(), "body", database::IndexSpec{database::IndexSpec::Text{"t"}}));
  must(fixture.reopen());
  const auto body = index_named(fixture.db(), table.collection(), "body");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->lifecycle.state, catalog::IndexState::Ready);
  EXPECT_TRUE(fixture.db().has_feature(catalog::FEATURE_TEXT_SEGMENTS));
  EXPECT_EQ(text_index_disagreement(fixture.db(), body->id), "");
}

TEST(TextIndexBuild, AFailedBuildTakesItsCorpusStatisticsWithIt) {
  CatalogFixture fixture;
  TextTable table(fixture, "docs", {{"t", Kind::Text}});
  must(table.insert({{"t", "fine"}}));
  must(table.insert({{"t", std::string(70'000, 'a')}}));
  must(fixture.db().commit());
  EXPECT_EQ(outcome(fixture.db().create_index(table.collection(), "body",
                                              database::IndexSpec{database::IndexSpec::Text{"t"}})),
            "InvalidInput(\"indexed text exceeds 64 KiB\")");
  must(fixture.reopen());
  EXPECT_FALSE(index_named(fixture.db(), table.collection(), "body"));
  // The first index of the database had id 1.
  EXPECT_FALSE(must(store::lift(fixture.db().store().get(index::text::corpus_statistics_key(1)))));
}

// Rows 1..300 are written before the index exists, 301..600 after it is
// registered, so upkeep gave those their single records: a packed build
// cannot run over them, and the build goes row by row.
struct HalfIndexed {
  CatalogFixture fixture;
  TextTable table{fixture, "docs", {{"t", Kind::Text}}};
  uint64_t index = 0;

  HalfIndexed() {
    for (size_t i = 0; i < 300; ++i) must(table.insert(text_row(i)));
    index = table.add_index("body", "t");
    for (size_t i = 300; i < 600; ++i) must(table.insert(text_row(i)));
    must(fixture.db().commit());
  }
};

TEST(TextIndexBuild, AnIndexHoldingSingleDocumentsIsBuiltRowByRow) {
  HalfIndexed half;
  auto& db = half.fixture.db();
  const auto before = text_index_records(db, half.index);
  EXPECT_EQ(must(db.build_index(half.index, 256)), 4u) << "three batches, then the step that finds it ready";
  EXPECT_EQ(must(db.index_descriptor(half.index)).lifecycle.state, catalog::IndexState::Ready);
  EXPECT_EQ(text_index_disagreement(db, half.index), "");
  EXPECT_FALSE(db.has_feature(catalog::FEATURE_TEXT_SEGMENTS)) << "single records only";
  const auto after = text_index_records(db, half.index);
  for (const auto& [key, value] : before) {
    if (key[0] == 'u' || key[0] == 'v') {
      EXPECT_EQ(after.at(key), value) << "upkeep's record stays: " << key;
    }
  }
  EXPECT_EQ(must(db.build_index(half.index, 256)), 0u);
}

TEST(TextIndexBuild, ARowByRowBuildRefusesAPostingOfARowWithoutALength) {
  HalfIndexed half;
  auto& db = half.fixture.db();
  // Row 2 has text "the quick fox ..." and no length yet.
  auto writer = must(db.begin_store_write());
  must(store::lift(
      writer->put(index::text::text_posting_key(half.index, "fox", 2), index::text::encode_text_posting(1))));
  must(db.commit());
  EXPECT_EQ(outcome(db.build_index(half.index, 256)), "Corrupt(\"unexpected text posting\")");
  EXPECT_TRUE(db.poisoned());
}

TEST(TextIndexBuild, APackedBuildThatPublishedDocumentsIsNotResumed) {
  CatalogFixture fixture;
  TextTable table(fixture, "docs", {{"t", Kind::Text}});
  for (size_t i = 0; i < 300; ++i) must(table.insert(text_row(i)));
  const uint64_t index = table.add_index("body", "t");
  must(table.build(index));
  auto descriptor = table.descriptor(index);
  descriptor.lifecycle = {catalog::IndexState::Building, 0};
  must(fixture.db().write_index_descriptor(descriptor));
  must(fixture.db().commit());
  EXPECT_EQ(outcome(fixture.db().build_index(index, 256)),
            "InvalidInput(\"this text index's packed build was interrupted after it published documents; cancel it "
            "with begin_drop_index and create it again\")");
}

}  // namespace
}  // namespace dravino::engine::build
