// Index drops: bounded steps over an index's keyspaces in their order, the
// per-index tree's last page given back, the catalog records removed, and
// the refusals that change nothing.
#include <gtest/gtest.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/text/text_keys.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"
#include "support/store_pages.h"

namespace dravino::engine::drop {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::count_keys;
using testing::must;
using testing::outcome;

// The answers of the steps that drop the index, begun here, and the tree the
// descriptor names after each step but the last.
std::vector<bool> drop_steps(database::Database& db, uint64_t index,
                             std::vector<std::optional<catalog::PerIndexTree>>* trees = nullptr) {
  // The mark has to come first: a step on an index that was never marked is refused.
  must(db.begin_drop_index(index));
  std::vector<bool> steps;
  do {
    // The answer is true once the drop is complete. The loop gives up after ten steps, so a drop
    // that never finishes shows up as a wrong list of answers and not as a hang.
    steps.push_back(must(db.drop_index_step(index)));
    if (trees && !steps.back()) trees->push_back(must(db.index_descriptor(index)).tree);
  } while (!steps.back() && steps.size() < 10);
  return steps;
}

// Goes past the descriptor lookup to the raw store: the copies of the index record, the owner
// record, the registry entry under the collection and the entry for the name must each be absent.
// A key that survived is printed in hex.
void expect_records_gone(CatalogFixture& fixture, uint32_t collection, uint64_t index, std::string_view name) {
  auto& store = fixture.store();
  EXPECT_EQ(outcome(fixture.db().index_descriptor(index)), "NotFound(\"index\")");
  const catalog::CopyKeys copies = catalog::index_copy_keys(index);
  std::vector<std::vector<uint8_t>> records(copies.begin(), copies.end());
  records.push_back(catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, index));
  records.push_back(catalog::index_registry_key(collection, index));
  records.push_back(catalog::index_name_key(collection, name));
  for (const auto& key : records) EXPECT_FALSE(must(store::lift(store.get(key)))) << testing::to_hex(key);
}

// A step that uses up its 256 deletions answers false even if nothing is left, so 256 rows take
// two steps and the second just finishes the drop. With 700 rows the steps remove 256, 256 and 188
// entries. The flag `tree` chooses between entries in the index's own tree and entries in the
// shared store.
TEST(IndexDrop, StepsRemoveAtMost256EntriesAndTheLastOneFreesTheTreeAndTheRecords) {
  struct Case {
    int rows;
    bool tree;
    std::vector<bool> steps;
  };
  const Case cases[] = {
      {0, true, {true}},  // a tree that never got a page: nothing to free
      {256, false, {false, true}},
      {256, true, {false, true}},
      // Deep enough that the root collapses in the middle of a batch: every
      // later delete must start from the new root.
      {700, true, {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, tree " << c.tree);
    CatalogFixture fixture;
    auto& db = fixture.db();
    const uint32_t coll = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
    const uint64_t index = fixture.add_scalar_index(coll, "by_n", "n", Kind::Int, c.tree);
    // A second index over the same field, with the same storage, shows that the drop leaves a
    // neighbour's entries alone.
    const uint64_t kept = fixture.add_scalar_index(coll, "kept", "n", Kind::Int, c.tree);
    // Values repeat from the 98th row on, so entries that share a value must still be counted and
    // removed one by one.
    for (int i = 0; i < c.rows; ++i) must(db.put(coll, "k" + std::to_string(i), {{"n", i % 97}}));
    // The drop runs on a database opened again from what was committed. `db` is not used after
    // this point; the handle is fetched anew.
    fixture.commit_and_reopen();
    database::Database& reopened = fixture.db();
    const catalog::IndexFields before = *reopened.index_fields();
    const auto first_root = must(reopened.index_descriptor(index)).tree;

    std::vector<std::optional<catalog::PerIndexTree>> trees;
    EXPECT_EQ(drop_steps(reopened, index, &trees), c.steps);
    // `trees` holds one entry per unfinished step, so its last one is the root as it stood before
    // the final step. The row bound also keeps back() off the empty list that the case of 0 rows
    // leaves.
    if (c.rows > 256 && c.tree) {
      EXPECT_NE(first_root, trees.back()) << "the root never moved";
    }
    must(reopened.commit());

    expect_records_gone(fixture, coll, index, "by_n");
    // Without a tree of its own the index kept its entries in the shared store, where they can
    // still be counted by prefix after the drop.
    if (!c.tree) {
      EXPECT_EQ(count_keys(reopened, catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, index)), 0u);
    }
    // The count of live indexes falls by one while the allocator stays, since it holds the next id
    // to hand out.
    EXPECT_EQ(reopened.index_fields()->count, before.count - 1);
    EXPECT_EQ(reopened.index_fields()->allocator, before.allocator) << "ids are never reused";
    const auto other = must(reopened.index_descriptor(kept));
    EXPECT_EQ(count_keys(reopened, catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, kept), other.tree),
              size_t(c.rows));
    EXPECT_EQ(testing::check_page_accounting(fixture.store()), "") << "the freed tree's pages are free";
    must(fixture.reopen());
    // Run after another reopen, so the freed name and the unchanged allocator are read back from
    // storage.
    EXPECT_EQ(fixture.add_scalar_index(coll, "by_n", "n", Kind::Int, c.tree), before.allocator)
        << "the name is free again and gets a new id";
  }
}

// The index holds 200 postings, 100 norms, 2 term statistics, 2 segments, 1 corpus record and 1
// norm block. The first step takes the 200 postings and 56 norms, 256 keys together, and leaves 44
// norms. The second removes the remaining 50 keys, stays under the limit and so completes the
// drop.
TEST(IndexDrop, ATextIndexEmptiesItsKeyspacesInOrderAndOneStepMaySpanTwo) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t coll = must(db.create_collection("public", "c", {{{"t", Kind::Text}}}));
  database::IndexRequest request;
  request.collection = coll;
  request.name = "ft";
  request.field = "t";
  request.family = catalog::IndexFamily::Text;
  request.features = catalog::FEATURE_TEXT;
  const uint64_t index = must(db.add_index(request));
  using namespace index::text;
  // Keys go straight into the store with empty values, which fixes the number in each keyspace
  // exactly without indexing any text.
  auto put = [&](const std::vector<uint8_t>& key) { must(store::lift(fixture.store().put(key, {}))); };
  for (int i = 0; i < 200; ++i) put(text_posting_key(index, "w" + std::to_string(i), 1));
  for (uint64_t s = 1; s <= 100; ++s) put(text_norm_key(index, s));
  for (const char* term : {"a", "b"}) {
    put(term_statistics_key(index, term));
    put(text_segment_key(index, term, 7));
  }
  put(corpus_statistics_key(index));
  put(text_norm_block_key(index, 0));
  // The next index id's keys lie right after this index's.
  put(text_posting_key(index + 1, "w", 1));
  must(db.commit());

  must(db.begin_drop_index(index));
  EXPECT_FALSE(must(db.drop_index_step(index)));
  // Counts what is left of one keyspace, for this index alone.
  auto left = [&](uint8_t t) { return count_keys(db, text_key_prefix(t, index)); };
  EXPECT_EQ(left(catalog::tag::TEXT_POSTING), 0u);
  EXPECT_EQ(left(catalog::tag::TEXT_NORM), 44u) << "the step went on into the norms";
  EXPECT_EQ(left(catalog::tag::TEXT_TERM_STATS), 2u);
  EXPECT_TRUE(must(db.drop_index_step(index)));
  for (const uint8_t t : {catalog::tag::TEXT_POSTING, catalog::tag::TEXT_NORM, catalog::tag::TEXT_TERM_STATS,
                          catalog::tag::TEXT_CORPUS_STATS, catalog::tag::TEXT_SEGMENT, catalog::tag::TEXT_NORM_BLOCK}) {
    EXPECT_EQ(left(t), 0u) << int(t);
  }
  // The neighbour's posting survives, so the deletion stops at the end of this index's own key
  // range.
  EXPECT_EQ(count_keys(db, text_key_prefix(catalog::tag::TEXT_POSTING, index + 1)), 1u);
  expect_records_gone(fixture, coll, index, "ft");
}

// Both calls are tried on an id that does not exist, and the step also on a live index that was
// never marked. Each must fail before it writes anything.
TEST(IndexDrop, AStepBeforeTheMarkAndAnUnknownIndexChangeNothing) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t coll = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  const uint64_t index = fixture.add_scalar_index(coll, "by_n", "n", Kind::Int, true);
  must(db.put(coll, "a", {{"n", 1}}));
  must(db.commit());
  const catalog::IndexDescriptor before = must(db.index_descriptor(index));

  EXPECT_EQ(outcome(db.drop_index_step(index)), "InvalidInput(\"call begin_drop_index first\")");
  EXPECT_EQ(outcome(db.begin_drop_index(index + 1)), "NotFound(\"index\")");
  // The unknown id is reported ahead of the missing mark.
  EXPECT_EQ(outcome(db.drop_index_step(index + 1)), "NotFound(\"index\")");
  // A refusal leaves the database usable, unlike the failure in the test below.
  EXPECT_FALSE(db.poisoned());
  EXPECT_EQ(must(db.index_descriptor(index)), before);
  EXPECT_EQ(count_keys(db, catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, index), before.tree), 1u);
}

// The last step lowers the header's index count. From zero that would wrap around, so the step
// must report corruption instead, and the database is poisoned.
TEST(IndexDrop, AHeaderCountingNoIndexFailsTheLastStepAndPoisons) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t coll = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  const uint64_t index = fixture.add_scalar_index(coll, "by_n", "n", Kind::Int);
  // Register the same index again under a header that counts none.
  catalog::IndexFields fields = *db.index_fields();
  fields.count = 0;
  must(db.register_index(fields, must(db.read_collection_header()), must(db.index_descriptor(index))));
  // Marking the index does not look at the count, so the damage stays unnoticed until the step.
  must(db.begin_drop_index(index));
  // The index has no entries, so the first step is also the one that would remove the records.
  EXPECT_EQ(outcome(db.drop_index_step(index)), "Corrupt(\"index count underflow\")");
  EXPECT_TRUE(db.poisoned());
}

}  // namespace
}  // namespace dravino::engine::drop
