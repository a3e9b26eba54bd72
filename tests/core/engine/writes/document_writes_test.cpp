// Document writes through the engine: put, insert, merge_patch and remove
// under external keys, with managed times, the record limit, sequences,
// vector sidecars, live row counts, the lookups that check every link, and
// collection scans.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "core/engine/catalog/collection_layout.h"
#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/database/mapping_key.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/le_bytes.h"
#include "support/catalog_fixture.h"
#include "support/managed_collection.h"

namespace dravino::engine::writes {
namespace {

using store::Column;
using store::EntityId;
using store::Kind;
using testing::CatalogFixture;
using testing::managed_collection;
using testing::SettableClock;
using testing::must;
using testing::outcome;

// A missing count record reads as UINT64_MAX, so a test that expects 0 rows fails unless the
// record exists and says 0.
uint64_t live_rows(CatalogFixture& fixture, uint32_t collection) {
  auto value = must(store::lift(fixture.store().get(catalog::live_row_count_key(collection))));
  return value ? must(catalog::decode_live_row_count(*value)).count : UINT64_MAX;
}

// Asks the store beneath the Database, so it sees the writes of a put or a removal before any
// commit. It tells presence only; the value may be damaged.
bool stored(CatalogFixture& fixture, const std::vector<uint8_t>& key) {
  return must(store::lift(fixture.store().get(key))).has_value();
}

TEST(DocumentWrites, KeysAndDocumentsAreCheckedBeforeAnyWrite) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t plain = must(db.create_collection("public", "plain", {}));
  const uint32_t managed = managed_collection(db, "managed", {});
  // 512 characters of two bytes each make exactly 1024 bytes. One more character gives 1026 bytes
  // but only 513 characters, so the cases fail if the limit ever counts characters.
  std::string two_byte;
  for (int i = 0; i < 512; ++i) two_byte += "\xC3\xA9";
  const char* const KEY = "InvalidInput(\"external key must contain 1..1024 UTF-8 bytes\")";
  const char* const OBJECT = "InvalidInput(\"document/patch must be an object\")";
  const char* const RESERVED = "InvalidInput(\"caller supplied managed/reserved field\")";
  struct Case {
    uint32_t collection;
    std::string key;
    JsonValue document;
    const char* expected;
  };
  // The cases run in order on one Database, and the accepted puts stay stored. The time fields are
  // reserved only where the collection manages them: `_created_unix` is an ordinary member in
  // `plain` and refused in `managed`, while the key and identity fields are refused even in
  // `plain`.
  const std::vector<Case> cases = {
      {plain, std::string(1024, 'k'), JsonValue::object(), "ok"},
      {plain, two_byte, JsonValue::object(), "ok"},
      {plain, std::string(1025, 'k'), JsonValue::object(), KEY},
      {plain, two_byte + "\xC3\xA9", JsonValue::object(), KEY},
      {plain, "", JsonValue::object(), KEY},
      {plain, "a", JsonValue::array(), OBJECT},
      {plain, "a", "text", OBJECT},
      {plain, "a", nullptr, OBJECT},
      {plain, "a", {{"_key", "a"}}, RESERVED},
      {plain, "a", {{"_id", 1}}, RESERVED},
      {plain, "a", {{"__zq_key", "a"}}, RESERVED},
      {plain, "a", {{"_collection", "c"}}, RESERVED},
      {plain, "a", {{"_created_unix", 5}}, "ok"},
      {managed, "a", {{"_created_unix", 5}}, RESERVED},
      {managed, "a", {{"_updated_unix", 5}}, RESERVED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(db.put(c.collection, c.key, c.document)), c.expected) << c.document.dump();
  }
  EXPECT_EQ(outcome(db.insert(plain, std::string(1025, 'k'), JsonValue::object())), KEY);
  EXPECT_EQ(outcome(db.merge_patch(plain, "", JsonValue::object())), KEY);
  EXPECT_EQ(outcome(db.insert(plain, "a", JsonValue::array())), OBJECT);
  EXPECT_EQ(outcome(db.merge_patch(managed, "a", {{"_updated_unix", 1}})), RESERVED);
  // Refused input must leave the Database usable; the removals below still run on it.
  EXPECT_FALSE(db.poisoned());
  // A removal treats a key outside the length limits as one that no row holds and answers false,
  // where a put returns an error.
  EXPECT_FALSE(must(db.remove(plain, std::string(1025, 'k'))));
  EXPECT_FALSE(must(db.remove(plain, "")));
  // This row comes from the first case of the table. The second removal answers false because the
  // first one took it.
  EXPECT_TRUE(must(db.remove(plain, std::string(1024, 'k'))));
  EXPECT_FALSE(must(db.remove(plain, std::string(1024, 'k'))));
}

TEST(DocumentWrites, PutReplacesInsertRefusesAndMergePatchKeepsUnnamedMembers) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  const EntityId first = must(db.put(c, "k", {{"n", 1}, {"a", "x"}}));
  // An identity is a sequence within a collection. Sequences start at 1 and are handed out per new
  // row, so "k" takes 1 and "other" takes 2 even with a replacement between them.
  EXPECT_EQ(first, (EntityId{1, {c}}));
  EXPECT_EQ(must(db.put(c, "k", {{"n", 2}})), first) << "a replacement keeps the identity";
  EXPECT_EQ(must(db.put(c, "other", JsonValue::object())), (EntityId{2, {c}}));
  EXPECT_EQ(outcome(db.insert(c, "k", {{"n", 3}})),
            "Constraint { sqlstate: \"23505\", message: \"duplicate key value violates the primary key of `c`: Key "
            "(_key)=(k) already exists\" }");
  EXPECT_FALSE(db.poisoned());
  // The put replaced the whole document: "a" from the first put is gone, and the refused insert
  // left n at 2. The external key comes back as the member `__zq_key`.
  EXPECT_EQ(must(db.entity_by_external_key(c, "k"))->document, (JsonValue{{"n", 2}, {"__zq_key", "k"}}));

  EXPECT_EQ(outcome(db.merge_patch(c, "missing", {{"n", 1}})), "NotFound(\"entity\")");
  // A null in the patch is stored as a null member. It does not delete the member, as it would
  // under JSON Merge Patch.
  must(db.merge_patch(c, "k", {{"a", nullptr}, {"b", 7}}));
  EXPECT_EQ(must(db.entity_by_external_key(c, "k"))->document,
            (JsonValue{{"n", 2}, {"a", nullptr}, {"b", 7}, {"__zq_key", "k"}}));
  // Sequence 3 shows that neither the refused insert nor the patch of a missing key used one up.
  EXPECT_EQ(must(db.insert(c, "new", JsonValue::object())), (EntityId{3, {c}}));
  fixture.commit_and_reopen();
  EXPECT_EQ(live_rows(fixture, c), 3u);
  // The record holds the next sequence to hand out: after rows 1, 2 and 3 it reads 4, also once
  // the database has been reopened.
  EXPECT_EQ(must(fixture.db().read_sequence_record(c)), 4u);
}

// A put encodes its row without checking the layout again: the layout it
// reads must have passed that check, so a stored layout that repeats a
// column stops the put before any write.
TEST(DocumentWrites, APutNeverEncodesByALayoutThatRepeatsAColumn) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"ab", Kind::Int}, {"ac", Kind::Int}}}));
  const uint32_t layout_id = must(db.read_collection_descriptor(c)).layout_id;
  auto descriptor = must(db.layout(layout_id))->encode_descriptor().value();
  const std::string_view second = "ac";
  const auto at = std::ranges::search(descriptor, second).begin() - descriptor.begin();
  // Changing the second byte of "ac" to 'b' makes both columns "ab" without moving any other byte
  // of the descriptor.
  descriptor[static_cast<size_t>(at) + 1] = 'b';
  const auto content = std::span(descriptor).first(store::Layout::kDescriptorContentLimit);
  // The checksum has to match the altered content. Otherwise the read could fail on the checksum
  // and the test would say nothing about repeated columns.
  kernel::store_u32(descriptor.data() + store::Layout::kDescriptorContentLimit, kernel::crc32c::value(content));
  // Each copy gets the altered descriptor, since an intact copy could still supply a good layout.
  fixture.put_copies(catalog::layout_copy_keys(layout_id), descriptor);
  // Another layout read takes the collection's out of the cache.
  must(db.write_layout(store::Layout{{{"__zq_key", Kind::Text}}, 999}));
  must(db.layout(999));

  EXPECT_EQ(outcome(db.put(c, "k", {{"ab", 1}, {"ac", 2}})), "Corrupt(\"all metadata copies missing or damaged\")");
  EXPECT_FALSE(db.poisoned());
  // The put touches neither the mapping nor the row. The row would have had sequence 1, as the
  // collection is still empty.
  EXPECT_FALSE(stored(fixture, database::external_key_mapping_key(c, "k")));
  EXPECT_FALSE(stored(fixture, catalog::row_key(c, 1)));
}

TEST(DocumentWrites, AnEdgeTableTakesNoRows) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t e = must(db.create_collection("public", "follows", {}));
  auto descriptor = must(db.read_collection_descriptor(e));
  // A default binding is enough: its presence in the descriptor, not its contents, makes the
  // collection an edge table.
  descriptor.edge_table = catalog::EdgeTableBinding{};
  must(db.write_collection_descriptor(descriptor));
  EXPECT_EQ(outcome(db.put(e, "k", JsonValue::object())),
            "InvalidInput(\"`follows` is an edge table: it holds edges, written with `INSERT INTO follows`, never a "
            "row\")");
}

TEST(DocumentWrites, ManagedTimesKeepTheCreationAndNeverMoveTheUpdateBack) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  auto clock = std::make_shared<SettableClock>();
  db.set_clock(clock);
  const uint32_t c = managed_collection(db, "c", {{"n", Kind::Int}});
  must(db.put(c, "k", {{"n", 1}}));
  clock->seconds += 10;
  must(db.put(c, "k", {{"n", 2}}));
  auto row = must(db.entity_by_external_key(c, "k"))->document;
  // The replacement's document carries no times. The creation time is carried over from the stored
  // row, and the update time is the clock at the second put, 10 seconds later.
  EXPECT_EQ(row["_created_unix"], 1'700'000'000);
  EXPECT_EQ(row["_updated_unix"], 1'700'000'010);
  clock->seconds -= 3600;
  // An empty patch still counts as a write and would set the update time. With the clock 3600
  // seconds back, the stored time is the later of the two and stays.
  must(db.merge_patch(c, "k", JsonValue::object()));
  row = must(db.entity_by_external_key(c, "k"))->document;
  EXPECT_EQ(row["_updated_unix"], 1'700'000'010) << "the clock went back, the update time did not";

  // A stored row without its creation time is damage, found before writing.
  const auto layout = must(db.layout(must(db.read_collection_descriptor(c)).layout_id));
  const auto damaged = store::encode_dense_row(*layout, {{"__zq_key", "k"}, {"_updated_unix", 1}});
  ASSERT_TRUE(damaged);
  // The row is written straight to the store under sequence 1, the identity of "k", because a put
  // through the Database would fill in the creation time itself.
  must(store::lift(fixture.store().put(catalog::row_key(c, 1), damaged->bytes)));
  // A replacement needs the old creation time to keep it. Its absence is reported as corruption,
  // not papered over with the current time.
  EXPECT_EQ(outcome(db.put(c, "k", {{"n", 3}})), "Corrupt(\"managed creation time\")");
  EXPECT_FALSE(db.poisoned());
  clock->seconds = -1;
  // A new key is used so that the damaged row of "k" plays no part in the result.
  EXPECT_EQ(outcome(db.put(c, "fresh", JsonValue::object())), "InvalidInput(\"clock predates Unix epoch\")");
}

TEST(DocumentWrites, TheRecordLimitCountsTheRowAndEachSidecarAlone) {
  constexpr uint32_t LIMIT = 1000;
  CatalogFixture fixture(kernel::ResourceLimits{1 << 24, 1 << 22, 1 << 30, 5000, 8, LIMIT});
  auto& db = fixture.db();
  // 240 lanes of four bytes make a 960-byte sidecar, only 8 bytes under the 968 that a record may
  // take here (1000 less 32). A check that added the row to its sidecar would have almost no room
  // left.
  const uint32_t c = must(db.create_collection("public", "c", {{{"t", Kind::Text}, {"v", Kind::vector(240)}}}));
  const auto layout = must(db.layout(must(db.read_collection_descriptor(c)).layout_id));
  // The text length that makes the row exactly LIMIT - 32 bytes.
  size_t fits = 0;
  // The length is found by encoding with the same layout the put uses, so the test keeps its edge
  // if the row format's overhead changes. The loop stops at the first size that reaches 968.
  while (store::encode_dense_row(*layout, {{"__zq_key", "k"}, {"t", std::string(fits, 'x')}})->bytes.size() <
         LIMIT - 32) {
    ++fits;
  }
  // One character more must fail and the length found must pass, which puts the limit between two
  // neighbouring sizes.
  EXPECT_EQ(outcome(db.put(c, "k", {{"t", std::string(fits + 1, 'x')}})),
            "InvalidInput(\"encoded entity exceeds a configured record limit\")");
  EXPECT_FALSE(db.poisoned());
  must(db.put(c, "k", {{"t", std::string(fits, 'x')}}));
  // A 960-byte sidecar passes alone.
  must(db.put(c, "v", {{"v", std::vector<float>(240, 1.0f)}}));
  // 241 lanes would take 964 bytes and still fit under 968, so this error can only come from the
  // dimension check.
  EXPECT_EQ(outcome(db.put(c, "w", {{"v", std::vector<float>(241, 1.0f)}})), "InvalidInput(\"vector dimensions\")");
  fixture.commit_and_reopen();
  // The two rows are "k" and "v"; the refused puts add nothing to the count.
  EXPECT_EQ(live_rows(fixture, c), 2u);
}

TEST(DocumentWrites, SidecarsFollowTheVectorsOfEachReplacementAndDelete) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"v", Kind::vector(2)}, {"w", Kind::vector(2)}}}));
  // The arguments are the collection, the row's sequence and the column. "k" is the first row, so
  // its sequence is 1 throughout the test, replacements included.
  const auto v = catalog::vector_sidecar_key(c, 1, 1);
  const auto w = catalog::vector_sidecar_key(c, 1, 2);
  must(db.put(c, "k", {{"v", {1, 2}}, {"w", {3, 4}}}));
  EXPECT_TRUE(stored(fixture, v) && stored(fixture, w));
  must(db.put(c, "k", {{"v", {1, 2}}}));
  EXPECT_TRUE(stored(fixture, v));
  EXPECT_FALSE(stored(fixture, w)) << "a removed vector deletes its sidecar";
  // The patch names only w, so v has to be read back from the stored row and written again with
  // it. Losing it in the merge would delete its sidecar just as the put above deleted w's.
  must(db.merge_patch(c, "k", {{"w", {5, 6}}}));
  auto row = must(db.entity_by_external_key(c, "k"));
  EXPECT_EQ(row->document["v"], JsonValue({1.0, 2.0})) << "the stored vector survives the merge";
  EXPECT_EQ(row->document["w"], JsonValue({5.0, 6.0}));
  must(db.put(c, "k", JsonValue::object()));
  EXPECT_FALSE(stored(fixture, v) || stored(fixture, w));
  // A vector is stored again so that the removal has a sidecar to delete. The row, the sidecar and
  // the mapping must go together, or a later lookup would find a broken link.
  must(db.put(c, "k", {{"v", {7, 8}}}));
  EXPECT_TRUE(must(db.remove(c, "k")));
  EXPECT_FALSE(stored(fixture, v) || stored(fixture, catalog::row_key(c, 1)) ||
               stored(fixture, database::external_key_mapping_key(c, "k")));
  fixture.commit_and_reopen();
  // Zero, not UINT64_MAX: the count record outlives the last row.
  EXPECT_EQ(live_rows(fixture, c), 0u);
}

// A mapping key holds a short key inline and a longer one whole: either way
// it is the tag, the collection's integer key and the key's bytes, the key a
// put mapped, and a removal takes it while the other keys' mappings stay.
TEST(DocumentWrites, ARemovalTakesTheMappingOfShortAndLongKeysAlike) {
  for (const uint32_t collection : {1u, 300u, 0xFFFFFFFFu}) {
    for (const size_t length : {1u, 54u, 55u, 1024u}) {
      const std::string key(length, 'k');
      std::vector<uint8_t> expected = {catalog::tag::EXTERNAL_KEY};
      // The integer key varies in length. `write_integer_key` returns how many bytes it wrote, and
      // only those go into the expected key.
      uint8_t integer[9];
      // The call writes into the buffer while the arguments are evaluated, before `insert` copies
      // from it, so the range already holds the encoded collection.
      expected.insert(expected.end(), integer, integer + store::write_integer_key(integer, collection));
      expected.insert(expected.end(), key.begin(), key.end());
      EXPECT_TRUE(std::ranges::equal(database::MappingKey(collection, key).bytes(), expected))
          << collection << " " << length;
    }
  }
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  const std::vector<std::string> keys = {"a", std::string(54, 'b'), std::string(55, 'c'), std::string(1024, 'd')};
  for (const auto& key : keys) must(db.put(c, key, JsonValue::object()));
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(must(db.remove(c, keys[i])));
    for (size_t j = 0; j < keys.size(); ++j) {
      // After removal i, exactly the keys behind it must still be mapped: with i = 1, keys 0 and 1
      // are gone and 2 and 3 remain. A removal that built a wrong mapping key would leave its own
      // entry or take another's.
      EXPECT_EQ(stored(fixture, database::external_key_mapping_key(c, keys[j])), j > i) << i << " " << j;
    }
  }
  EXPECT_EQ(live_rows(fixture, c), 0u);
}

TEST(DocumentWrites, TheLookupChecksEveryLinkFromKeyToRow) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  must(db.put(c, "y", JsonValue::object()));
  // Writes mappings past the Database, which makes links that no put would create.
  auto map = [&](const std::string& key, std::vector<uint8_t> value) {
    must(store::lift(fixture.store().put(database::external_key_mapping_key(c, key), value)));
  };
  // Each of these breaks one link. Sequences start at 1, so 0 names no row; a byte after the
  // integer makes the mapping malformed; 9 has no row behind it; and "x" leads to row 1, whose own
  // key is "y".
  map("zero", store::encode_integer_key(0));
  auto trailing = store::encode_integer_key(1);
  trailing.push_back(0);
  map("trailing", trailing);
  map("nowhere", store::encode_integer_key(9));
  map("x", store::encode_integer_key(1));
  // The lookup of the whole row and the one of its key alone check alike.
  using Lookup = std::function<store::Result<std::optional<database::ExistingEntity>>(std::string_view)>;
  const std::vector<Lookup> lookups = {
      [&](std::string_view key) { return db.external_key_lookup(c, key, false, false); },
      [&](std::string_view key) { return db.external_key_row(c, key); },
  };
  for (const auto& lookup : lookups) {
    EXPECT_EQ(outcome(lookup("zero")), "Corrupt(\"external-key mapping\")");
    EXPECT_EQ(outcome(lookup("trailing")), "Corrupt(\"external-key mapping\")");
    EXPECT_EQ(outcome(lookup("nowhere")), "Corrupt(\"external key points to missing entity\")");
    EXPECT_EQ(outcome(lookup("x")), "Corrupt(\"external-key identity mismatch\")");
    // A key without a mapping is an ordinary miss and yields nullopt, not corruption, although "y"
    // is stored.
    EXPECT_EQ(must(lookup("Y")), std::nullopt) << "keys compare as bytes";
    EXPECT_EQ(must(lookup("y"))->id, (EntityId{1, {c}}));
    EXPECT_EQ(must(lookup("y"))->key, "y");
  }
}

// A patch of a key that may not be stored looks the key up before any
// check of the write: a key no row holds, even one no write would take,
// answers false and leaves the Database as it was.
TEST(DocumentWrites, APatchOfAnUnstoredKeyChecksAndWritesNothing) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  const uint32_t managed = managed_collection(db, "managed", {});
  const uint32_t e = must(db.create_collection("public", "follows", {}));
  must(db.put(c, "k", {{"n", 1}, {"a", "x"}}));
  must(db.put(managed, "k", JsonValue::object()));
  fixture.commit_and_reopen();
  auto& reopened = fixture.db();
  auto descriptor = must(reopened.read_collection_descriptor(e));
  descriptor.edge_table = catalog::EdgeTableBinding{};
  must(reopened.write_collection_descriptor(descriptor));
  // The descriptor change is committed first, so that the check for pending writes below sees only
  // what the patches did.
  must(reopened.commit());
  // The empty key and the 1025-byte key would be errors in a put or a plain `merge_patch`. "K"
  // differs from the stored "k" only in case and must miss.
  for (const std::string& key : {std::string("missing"), std::string(), std::string(1025, 'k'), std::string("K")}) {
    EXPECT_FALSE(must(reopened.merge_patch_if_stored(c, key, {{"n", 2}}))) << key.size();
  }
  EXPECT_FALSE(must(reopened.merge_patch_if_stored(e, "k", {{"n", 2}})));
  // The patch names a managed field, yet the answer is false because no row holds the key. The
  // same patch on the stored "k" below is refused.
  EXPECT_FALSE(must(reopened.merge_patch_if_stored(managed, "missing", {{"_updated_unix", 1}})));
  EXPECT_FALSE(reopened.pending_writes());
  EXPECT_EQ(outcome(reopened.merge_patch_if_stored(managed, "k", {{"_updated_unix", 1}})),
            "InvalidInput(\"caller supplied managed/reserved field\")");
  EXPECT_FALSE(reopened.poisoned());

  // The stored "a" was "x", so this shows a null replacing a value, while n, which the patch does
  // not name, stays 1.
  EXPECT_TRUE(must(reopened.merge_patch_if_stored(c, "k", {{"a", nullptr}, {"b", 7}})));
  EXPECT_EQ(must(reopened.entity_by_external_key(c, "k"))->document,
            (JsonValue{{"n", 1}, {"a", nullptr}, {"b", 7}, {"__zq_key", "k"}}));
  fixture.commit_and_reopen();
  EXPECT_EQ(live_rows(fixture, c), 1u);
}

TEST(DocumentWrites, ARollbackTakesBackTheRowItsKeyItsPostingsAndItsCount) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  fixture.add_scalar_index(c, "i", "n", Kind::Int, true, true);
  must(db.put(c, "a", {{"n", 1}}));
  // The commit fixes the point that the rollback returns to: row "a" and its posting survive, and
  // only the later writes go.
  fixture.commit_and_reopen();
  auto& reopened = fixture.db();
  must(reopened.put(c, "b", {{"n", 2}}));
  // "b" already holds n = 2 and the index admits a value once. Only the kind of error is compared,
  // by its first 12 characters.
  EXPECT_EQ(outcome(reopened.put(c, "c", {{"n", 2}})).substr(0, 12), "Constraint {");
  must(reopened.rollback());
  EXPECT_EQ(must(reopened.entity_by_external_key(c, "b")), std::nullopt);
  EXPECT_FALSE(stored(fixture, catalog::row_key(c, 2)));
  // Row "b" had sequence 2 before the rollback and gets 2 again, so the sequence counter went back
  // with the row.
  EXPECT_EQ(must(reopened.put(c, "b", {{"n", 3}})), (EntityId{2, {c}})) << "the sequence is handed out again";
  must(reopened.put(c, "x", {{"n", 2}}));  // the rolled-back posting of 2 is gone
  must(reopened.commit());
  // Rows "a", "b" and "x". A count that had kept the rolled-back "b" would read 4.
  EXPECT_EQ(live_rows(fixture, c), 3u);
}

TEST(CollectionScan, RowsComeInSequenceOrderAfterTheGivenRowAndNeverFromTheNextCollection) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"v", Kind::vector(1)}}}));
  // This collection is created right after `c` and holds a row, so a scan of `c` that missed its
  // end could run into it.
  const uint32_t next = must(db.create_collection("public", "next", {}));
  const uint32_t empty = must(db.create_collection("public", "empty", {}));
  for (int i = 1; i <= 5; ++i) must(db.put(c, "k" + std::to_string(i), {{"v", {i}}}));
  must(db.put(next, "n", JsonValue::object()));
  // The removals leave a gap at 3 and 4, which the scan must step over to reach 5.
  must(db.remove(c, "k3"));
  must(db.remove(c, "k4"));
  auto sequences = [&](uint32_t collection, std::optional<EntityId> after) {
    auto scan = must(db.open_collection_scan(collection, after));
    std::vector<uint64_t> out;
    while (auto row = must(scan.next())) out.push_back(row->id.sequence);
    return out;
  };
  EXPECT_EQ(sequences(c, std::nullopt), (std::vector<uint64_t>{1, 2, 5}));
  // The given row itself is left out, so a caller can resume from the last row it received.
  EXPECT_EQ(sequences(c, EntityId{2, {c}}), (std::vector<uint64_t>{5}));
  // The cursor need not name a stored row: sequence 9 was never handed out, and the scan just
  // finds nothing after it.
  EXPECT_EQ(sequences(c, EntityId{9, {c}}), (std::vector<uint64_t>{}));
  EXPECT_EQ(sequences(empty, std::nullopt), (std::vector<uint64_t>{}));
  EXPECT_EQ(outcome(db.open_collection_scan(c, EntityId{1, {next}})),
            "InvalidInput(\"cursor belongs to another collection\")");

  auto scan = must(db.open_collection_scan(c, std::nullopt));
  // The member v was put as the integer 1 and comes back as 1.0, since vector lanes are stored as
  // floats.
  EXPECT_EQ(must(scan.next())->document, (JsonValue{{"v", {1.0}}, {"__zq_key", "k1"}}));

  // Row 2 is damaged after the scan has opened and returned row 1. The failure below shows that
  // the scan reads rows from the store as it advances, not from a copy made when it opened.
  must(store::lift(fixture.store().put(catalog::row_key(c, 2), std::vector<uint8_t>{0xFF})));
  EXPECT_FALSE(scan.next()) << "a damaged row fails once";
  // Row 5 is intact but is not delivered: an error ends the scan for good. A caller that ignored
  // the error would take the nullopt for a normal end and miss rows.
  EXPECT_EQ(must(scan.next()), std::nullopt) << "then the scan has ended";
}

}  // namespace
}  // namespace dravino::engine::writes
