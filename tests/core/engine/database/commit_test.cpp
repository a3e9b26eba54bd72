// The engine commit: counters kept in memory during a transaction reach the
// store once, right before the store commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// Reads the record from the store itself, past any allocator the Database still holds in memory.
// The difference between the two is what shows when a write happened.
uint64_t stored_sequence(CatalogFixture& fixture, uint32_t collection) {
  return must(catalog::read_three_copies<uint64_t>(fixture.store(), catalog::sequence_copy_keys(collection),
                                                   catalog::decode_sequence_record));
}

// Returns nullopt when the collection has no count record, which differs from a record of zero
// rows. A record that is there but cannot be decoded fails the test through must.
std::optional<catalog::LiveRowCountRecord> stored_count(CatalogFixture& fixture, uint32_t collection) {
  auto value = must(store::lift(fixture.store().get(catalog::live_row_count_key(collection))));
  if (!value) return std::nullopt;
  return must(catalog::decode_live_row_count(*value));
}

// Collections a and b, committed, in a database whose header admits live
// row counts.
std::pair<uint32_t, uint32_t> counted_collections(CatalogFixture& fixture) {
  // The feature has to be admitted before the collections are created, so that each starts with a
  // count record of zero rows at revision 1. A collection created without it has none.
  must(fixture.db().admit_feature(catalog::FEATURE_LIVE_ROW_COUNTS));
  const uint32_t a = fixture.add_collection("a", {});
  const uint32_t b = fixture.add_collection("b", {});
  must(fixture.db().commit());
  return {a, b};
}

// One collection's allocator is pending at a time, and the record holds the next sequence, not the
// last one used. Handing out 1 and 2 for `a` leaves 3 pending while the store still says 1.
// Turning to `b` writes that 3, turning back writes 2 for `b`, and handing out 3 for `a` makes the
// commit write 4.
TEST(Commit, TheSequenceAllocatorIsWrittenWhenItChangesCollectionAndAtCommit) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = fixture.add_collection("a", {});
  const uint32_t b = fixture.add_collection("b", {});
  must(db.commit());

  EXPECT_EQ(must(db.allocate_entity_sequence(a)), 1u);
  EXPECT_EQ(must(db.allocate_entity_sequence(a)), 2u);
  EXPECT_EQ(stored_sequence(fixture, a), 1u) << "not yet written";
  EXPECT_EQ(must(db.read_sequence_record(a)), 3u) << "the pending allocator answers";
  EXPECT_EQ(must(db.allocate_entity_sequence(b)), 1u);
  EXPECT_EQ(stored_sequence(fixture, a), 3u) << "written at the switch to b";
  EXPECT_EQ(must(db.allocate_entity_sequence(a)), 3u);
  EXPECT_EQ(stored_sequence(fixture, b), 2u) << "written at the switch back";
  must(db.commit());
  EXPECT_EQ(stored_sequence(fixture, a), 4u) << "written at commit";
  // Every copy, not just one a reader would settle for.
  const auto record = catalog::encode_sequence_record(4);
  for (const auto& key : catalog::sequence_copy_keys(a)) {
    const auto stored = must(store::lift(fixture.store().get(key)));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(std::ranges::equal(*stored, record));
  }
  fixture.commit_and_reopen();
  EXPECT_EQ(must(fixture.db().allocate_entity_sequence(a)), 4u);
}

// The record the last commit wrote answers the next transaction without a
// read, but only while nothing has written the primary tree since.
TEST(Commit, TheCommittedSequenceIsReusedOnlyWhileThePrimaryTreeIsUntouched) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = fixture.add_collection("a", {});
  const uint32_t b = fixture.add_collection("b", {});
  must(db.commit());
  EXPECT_EQ(must(db.allocate_entity_sequence(a)), 1u);
  must(db.commit());
  EXPECT_EQ(must(db.read_sequence_record(a)), 2u);
  EXPECT_EQ(must(db.read_sequence_record(b)), 1u) << "another collection reads its own record";

  // The store is written directly, so the Database is not told. All copies get the 7, so the kept
  // value of 2 is the only thing that could still give another answer.
  const auto slot = catalog::encode_sequence_record(7);
  for (const auto& key : catalog::sequence_copy_keys(a)) must(store::lift(fixture.store().put(key, slot)));
  EXPECT_EQ(must(db.read_sequence_record(a)), 7u) << "a write behind the kept value is seen";
  EXPECT_EQ(must(db.allocate_entity_sequence(a)), 7u);
  must(db.commit());
  EXPECT_EQ(stored_sequence(fixture, a), 8u);
  // Handing out 8 leaves 9 pending in memory only. The rollback has to drop it, or the next
  // allocation would skip 8.
  EXPECT_EQ(must(db.allocate_entity_sequence(a)), 8u);
  must(db.rollback());
  EXPECT_EQ(must(db.allocate_entity_sequence(a)), 8u) << "the rolled-back allocation is handed out again";
}

TEST(Commit, AnExhaustedSequencePoisons) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = fixture.add_collection("a", {});
  // The record holds the next sequence, so at UINT64_MAX there is no following value to store. The
  // allocation is refused instead of wrapping to 0, which would hand out used sequences again.
  must(db.write_sequence_record(a, UINT64_MAX));
  EXPECT_EQ(outcome(db.allocate_entity_sequence(a)), "InvalidInput(\"entity sequence exhausted\")");
  EXPECT_TRUE(db.poisoned());
}

// A record holds the row count and a revision that goes up once for each commit that changed the
// count, not once per row. For `a`, +1 and -1 cancel and the record stays at {0, 1}. For `b`, two
// inserts in one commit give {2, 2}, and the later delete gives {1, 3}.
TEST(Commit, LiveRowCountsAreWrittenOnlyWhenTheyMoved) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const auto [a, b] = counted_collections(fixture);

  must(db.add_live_row_delta(a, +1));
  must(db.add_live_row_delta(a, -1));
  must(db.add_live_row_delta(b, +1));
  must(db.add_live_row_delta(b, +1));
  must(db.commit());
  EXPECT_EQ(stored_count(fixture, a), (catalog::LiveRowCountRecord{0, 1}))
      << "an insert and a delete leave it untouched";
  EXPECT_EQ(stored_count(fixture, b), (catalog::LiveRowCountRecord{2, 2}));

  must(db.add_live_row_delta(b, -1));
  must(db.commit());
  EXPECT_EQ(stored_count(fixture, b), (catalog::LiveRowCountRecord{1, 3}));

  // This record is put into the store behind the Database, with its revision at the maximum. The
  // next commit must count from this 5 to 6 and hold the revision there instead of wrapping it.
  ASSERT_TRUE(fixture.store().put(catalog::live_row_count_key(b), catalog::encode_live_row_count({5, UINT64_MAX})));
  must(db.add_live_row_delta(b, +1));
  must(db.commit());
  EXPECT_EQ(stored_count(fixture, b), (catalog::LiveRowCountRecord{6, UINT64_MAX})) << "the revision saturates";

  // `a` has no rows, so this delta would take it to -1. Adding it succeeds, because deltas are
  // only summed until the commit. The commit then finds the result out of range, and that poisons
  // the database.
  must(db.add_live_row_delta(a, -1));
  EXPECT_EQ(outcome(db.commit()), "Corrupt(\"live row count left its domain\")");
  EXPECT_TRUE(db.poisoned());
}

// The counts the last commit left answer the next transaction without a
// read, but only while no count record was written since.
TEST(Commit, KeptLiveRowCountsAnswerOnlyWhileNoCountRecordWasWritten) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const auto [a, b] = counted_collections(fixture);
  must(db.add_live_row_delta(a, +1));
  must(db.add_live_row_delta(b, +1));
  must(db.commit());

  // Only the record of `b` is changed behind the Database, and the next commit moves only `a`.
  // That commit must not write back the old count of `b`, and the kept 1 must give way to the 6 in
  // the store.
  ASSERT_TRUE(fixture.store().put(catalog::live_row_count_key(b), catalog::encode_live_row_count({6, 10})));
  must(db.add_live_row_delta(a, +1));
  must(db.commit());
  EXPECT_EQ(must(db.live_row_count(b)), 6u) << "a write behind the kept count is seen";
  EXPECT_EQ(must(db.live_row_count(a)), 2u);
  EXPECT_EQ(stored_count(fixture, a), (catalog::LiveRowCountRecord{2, 3}));

  // This insert takes `b` from 6 to 7 and is committed. The next one makes the count read 8 before
  // any commit, since pending deltas are included, and the rollback takes it back to 7.
  must(db.add_live_row_delta(b, +1));
  must(db.commit());
  must(db.add_live_row_delta(b, +1));
  EXPECT_EQ(must(db.live_row_count(b)), 8u);
  must(db.rollback());
  EXPECT_EQ(must(db.live_row_count(b)), 7u) << "the rolled-back row is not counted";
  fixture.commit_and_reopen();
  EXPECT_EQ(must(fixture.db().live_row_count(a)), 2u);
  EXPECT_EQ(must(fixture.db().live_row_count(b)), 7u);
}

// Without the feature a delta is accepted and has no effect, so writers need not ask first. With
// it, the sum of pending deltas is checked as each one is added.
TEST(Commit, LiveRowDeltasStayInRange) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t plain = fixture.add_collection("plain", {});
  must(db.add_live_row_delta(plain, +1));
  must(db.commit());
  EXPECT_EQ(stored_count(fixture, plain), std::nullopt) << "no count without the header's admission";

  must(db.admit_feature(catalog::FEATURE_LIVE_ROW_COUNTS));
  const uint32_t a = fixture.add_collection("a", {});
  // The largest delta is itself accepted, so the next +1 is what would overflow. It is refused
  // before the sum changes, which is why the database is not poisoned. The test ends without
  // committing this delta.
  must(db.add_live_row_delta(a, INT64_MAX));
  EXPECT_EQ(outcome(db.add_live_row_delta(a, +1)), "InvalidInput(\"live row count delta overflow\")");
  EXPECT_FALSE(db.poisoned());
}

TEST(Commit, TheEdgeIdAllocatorIsWrittenWhenDirty) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const auto keys = catalog::copy_keys(catalog::edge_id_allocator_key);
  // The cache pairs the next id with a dirty flag. With the flag off, the commit writes nothing
  // even though a value is there, so reading the record still fails for want of any copy.
  db.edge_id_cache() = {17, false};
  must(db.commit());
  EXPECT_EQ(outcome(catalog::read_three_copies<uint64_t>(fixture.store(), keys, catalog::decode_edge_id_allocator)),
            "Corrupt(\"all metadata copies missing or damaged\")");
  db.edge_id_cache() = {17, true};
  must(db.commit());
  EXPECT_EQ(must(catalog::read_three_copies<uint64_t>(fixture.store(), keys, catalog::decode_edge_id_allocator)), 17u);
  EXPECT_FALSE(db.edge_id_cache().next) << "the next transaction reads the record again";

  // Dirty without a value means the allocator's state is lost. The commit must report it and
  // poison the database, because skipping the write could let edge ids be handed out twice.
  db.edge_id_cache() = {std::nullopt, true};
  EXPECT_EQ(outcome(db.commit()), "Corrupt(\"edge-id allocator marked dirty without a value\")");
  EXPECT_TRUE(db.poisoned());
}

TEST(Commit, ACommitWithNothingPendingStillCommitsTheStore) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  auto writer = must(db.begin_store_write());
  ASSERT_TRUE(writer->put(std::vector<uint8_t>{0x40, 0x81, 0x01, 0x81, 0x01}, std::vector<uint8_t>{1}));
  // The write above went through the store's writer and moved no counter, so the transaction is
  // marked by hand. The commit must still commit the store and clear the mark.
  db.set_pending_writes();
  must(db.commit());
  EXPECT_FALSE(db.pending_writes());
  ASSERT_TRUE(fixture.reopen());
  // The star unwraps the result of the read, so what is tested is that the key is present after
  // the reopen, not the byte stored under it.
  EXPECT_TRUE(*fixture.store().get(std::vector<uint8_t>{0x40, 0x81, 0x01, 0x81, 0x01}));
}

}  // namespace
}  // namespace dravino::engine::database
