// Rollback: the store back at its last commit, every cache and uncommitted
// counter of the Database gone, the catalog checked again; and the way back
// from writes that failed on injected page-write and sync faults.
#include <gtest/gtest.h>

#include <functional>

#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/open.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/replay.h"
#include "core/kernel/io.h"
#include "support/catalog_fixture.h"
#include "support/fault_pager.h"

namespace dravino::engine::database {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::kFirstCollection;
using testing::must;
using testing::outcome;

// Drives a writer Database through puts and commits, rolls it back, and then asks both the
// Database and the store beneath it what is left. Rows are written piece by piece with put_row,
// while stored and live_rows read the store directly, so that a stale cache in the Database cannot
// hide a wrong record. Some tests change records through the store behind the Database, which
// makes cached and stored values differ before the rollback. The last test reopens the fixture's
// directory over pagers that fail on demand, rolls back, writes again, and then reopens the
// directory once more to compare the files with what the live store reported.
constexpr uint64_t INDEX = 1;

// Collection 1 {n Int} with live row counts and index 1 on n, the graph on,
// committed.
void seed_rollback_catalog(CatalogFixture& f) {
  // put_row records a live row delta for its row and live_rows reads the stored count, so the
  // tests rest on this feature being on.
  must(f.db().admit_feature(catalog::FEATURE_LIVE_ROW_COUNTS));
  f.add_collection("c", {{"n", Kind::Int}});
  f.add_scalar_index(kFirstCollection, "by_n", "n", Kind::Int);
  must(f.db().begin_graph_write());
  // The commit is the floor that later rollbacks return to; without it a rollback would take the
  // collection and its index away too.
  must(f.db().commit());
}

// The raw key bytes follow the collection's prefix with nothing between or after them, and the
// same helper builds the key for writing and for looking up.
std::vector<uint8_t> external_key(std::string_view key) {
  auto out = catalog::keyspace_prefix(catalog::tag::EXTERNAL_KEY, kFirstCollection);
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

// All rows share the value 42, so the sequence at the end is what keeps their entries apart: rows
// 1 and 2 give (42, 1) and (42, 2).
std::vector<uint8_t> index_entry(uint64_t sequence) {
  auto out = catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, INDEX);
  store::push_integer_key(out, 42);
  store::push_integer_key(out, sequence);
  return out;
}

// The stored parts of one put of `key`: the row, its external key, its index
// entry and its live row count.
Result<uint64_t> put_row(Database& db, std::string_view key) {
  // The sequence comes first because the row key, the index entry and the value stored under the
  // external key are all built from it.
  auto sequence = db.allocate_entity_sequence(kFirstCollection);
  if (!sequence) return sequence;
  auto store = db.begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  // The puts below go straight to the store, so the Database is told of them by hand. Marking it
  // before the first put keeps the mark right even when a later put fails halfway.
  db.set_pending_writes();
  const std::vector<uint8_t> row(600, static_cast<uint8_t>(*sequence));
  for (const auto& [k, v] : {std::pair{catalog::row_key(kFirstCollection, *sequence), row},
                             std::pair{external_key(key), store::encode_integer_key(*sequence)},
                             std::pair{index_entry(*sequence), std::vector<uint8_t>{}}}) {
    // A failure returns at once and leaves the earlier parts in the open transaction; taking them
    // back is the caller's rollback.
    if (auto r = store::lift((*store)->put(k, v)); !r) return std::unexpected(std::move(r.error()));
  }
  // The delta waits in the Database until a commit flushes it, so undoing the store's pages alone
  // would not undo it.
  if (auto r = db.add_live_row_delta(kFirstCollection, +1); !r) return std::unexpected(std::move(r.error()));
  return *sequence;
}

// A failed read also returns false, but it is recorded as a test failure first, so it cannot pass
// for an absent key.
bool stored(store::pagewal::PageWalStore& store, const std::vector<uint8_t>& key) {
  auto value = store.get(key);
  EXPECT_TRUE(value);
  return value && value->has_value();
}

// Reads the count as stored, without deltas still pending in the Database. Both results are
// dereferenced unchecked, so the record must exist; the tests commit before they call this.
uint64_t live_rows(store::pagewal::PageWalStore& store) {
  return must(catalog::decode_live_row_count(**store.get(catalog::live_row_count_key(kFirstCollection)))).count;
}

// With "kept" at sequence 1, "gone" takes 2. After the rollback its three keys are absent and the
// sequence record names 2 again, while the committed row stays.
TEST(Rollback, APutIsUndoneWholeAndTheCommittedCountsStay) {
  CatalogFixture fixture;
  seed_rollback_catalog(fixture);
  auto& db = fixture.db();
  must(put_row(db, "kept"));
  must(db.commit());
  const uint64_t sequence = must(put_row(db, "gone"));
  must(db.rollback());

  auto& store = fixture.store();
  EXPECT_FALSE(stored(store, catalog::row_key(kFirstCollection, sequence)));
  EXPECT_FALSE(stored(store, external_key("gone")));
  EXPECT_FALSE(stored(store, index_entry(sequence)));
  EXPECT_TRUE(stored(store, external_key("kept")));
  EXPECT_FALSE(db.pending_writes());
  EXPECT_EQ(must(db.read_sequence_record(kFirstCollection)), sequence) << "the rolled-back sequence is handed out again";
  // A leftover delta would show only once it is flushed, so an otherwise empty commit comes before
  // the count is read: it must be 1, not 2.
  must(db.commit());
  EXPECT_EQ(live_rows(store), 1u) << "the rolled-back delta was not flushed";
}

// Each cache filled, then the records changed under it by a commit that does
// not pass through the Database: after the rollback every read finds the
// stored record, not the cached one.
TEST(Rollback, EveryCacheAndUncommittedCounterIsDropped) {
  using namespace catalog;
  using namespace index::graph;
  CatalogFixture fixture;
  seed_rollback_catalog(fixture);
  auto& db = fixture.db();
  auto& store = fixture.store();
  // These reads are made for their side effect of filling the caches; the values also serve as the
  // base for the changed records below.
  const auto descriptor = must(db.read_collection_descriptor(kFirstCollection));
  const auto layout = *must(db.layout(descriptor.layout_id));
  must(db.cached_index_descriptor(INDEX));
  db.put_index_registry_cache({kFirstCollection, db.catalog_generation(), {must(db.index_descriptor(INDEX))}});
  EXPECT_EQ(must(db.graph_header()), (catalog::GraphHeader{1, 1, 0, 0}));
  // Leaves a pending sequence and, with the next line, a pending row delta, neither of which has a
  // row behind it.
  EXPECT_EQ(must(db.allocate_entity_sequence(kFirstCollection)), 1u);
  must(db.add_live_row_delta(kFirstCollection, +1));
  // Set by hand to a dirty value, so that an empty cache after the rollback can come from nothing
  // but the drop.
  db.edge_id_cache() = {9, true};
  db.set_pending_writes();
  const uint64_t generation = db.catalog_generation();

  // Each record is rewritten with a visible difference from its cached form: another declared
  // type, one more column, another index state. The same bytes go under all the copy keys, so the
  // copies agree when the catalog is checked.
  auto changed_descriptor = descriptor;
  changed_descriptor.declared_types = {{"n", "BIGINT"}};
  fixture.put_copies(catalog::collection_copy_keys(kFirstCollection), must(changed_descriptor.encode()));
  auto changed_layout = layout;
  changed_layout.columns.push_back({"m", Kind::Text});
  auto layout_slot = changed_layout.encode_descriptor();
  ASSERT_TRUE(layout_slot);
  fixture.put_copies(catalog::layout_copy_keys(static_cast<uint32_t>(layout.id)), *layout_slot);
  auto changed_index = must(db.index_descriptor(INDEX));
  changed_index.lifecycle = {catalog::IndexState::Ready, 0};
  fixture.put_copies(catalog::index_copy_keys(INDEX), must(changed_index.encode()));
  // The edge type needs its descriptor, its name lookup and a header that accounts for it, since
  // the rollback checks the catalog again and the three have to fit together.
  fixture.put_copies(
      catalog::copy_keys([](uint8_t c) { return catalog::graph_name_descriptor_key(GraphNameKind::EdgeType, c, 1); }),
      catalog::encode_graph_name_descriptor({GraphNameKind::EdgeType, 1, "KNOWS"}));
  ASSERT_TRUE(store.put(catalog::graph_name_lookup_key(catalog::GraphNameKind::EdgeType, "KNOWS"),
                        store::encode_integer_key(1)));
  fixture.put_copies(catalog::copy_keys(catalog::graph_header_key), catalog::encode_graph_header({2, 1, 1, 0}));
  // Without this commit the rollback would undo the changed records as well, stored and cached
  // values would match again, and the checks below would prove nothing.
  ASSERT_TRUE(store.commit());

  must(db.rollback());
  EXPECT_FALSE(db.pending_writes());
  EXPECT_EQ(must(db.read_collection_descriptor(kFirstCollection)).declared_types, changed_descriptor.declared_types);
  EXPECT_EQ(must(db.layout(layout.id))->columns.size(), changed_layout.columns.size());
  EXPECT_EQ(must(db.cached_index_descriptor(INDEX)).lifecycle.state, catalog::IndexState::Ready);
  EXPECT_FALSE(db.take_index_registry_cache());
  // The generation moves forward rather than back, so a registry cached under the old number
  // cannot match the new one.
  EXPECT_GT(db.catalog_generation(), generation);
  EXPECT_EQ(must(db.graph_header()), (catalog::GraphHeader{2, 1, 1, 0}));
  // Sequence 1 was allocated but not committed, so the record still says 1; a surviving allocation
  // would have moved it to 2.
  EXPECT_EQ(must(db.read_sequence_record(kFirstCollection)), 1u) << "no pending sequence";
  EXPECT_FALSE(db.edge_id_cache().next);
  EXPECT_FALSE(db.edge_id_cache().dirty);
  must(db.commit());
  EXPECT_EQ(live_rows(store), 0u) << "no pending live row delta";
}

// The Database and its store carry separate poison marks. Both are set here, and one rollback of
// the Database has to clear them both.
TEST(Rollback, APoisonedDatabaseAndStoreWriteAgainAfterARollback) {
  CatalogFixture fixture;
  seed_rollback_catalog(fixture);
  auto& db = fixture.db();
  db.poison();
  fixture.store().poison();
  EXPECT_EQ(outcome(put_row(db, "k")), "Failed");
  must(db.rollback());
  EXPECT_FALSE(db.poisoned());
  EXPECT_FALSE(fixture.store().poisoned()) << "a store rollback that succeeds clears its mark";
  must(put_row(db, "k"));
  must(db.commit());
}

TEST(Rollback, ACommittedDropIsFoundAgain) {
  CatalogFixture fixture;
  seed_rollback_catalog(fixture);
  auto& db = fixture.db();
  fixture.add_collection("doomed", {});
  must(db.admit_feature(catalog::FEATURE_DROP_IN_FLIGHT));
  // The seeded collection has id 1, so this one has id 2.
  auto doomed = must(db.read_collection_descriptor(2));
  doomed.drop_state = catalog::DropState{catalog::DropPhase::Rows, catalog::DropMode::Restrict, 0};
  must(db.write_collection_descriptor(doomed));
  db.set_drop_in_flight(2);
  must(db.commit());

  // Clears the mark in memory alone; the committed descriptor still says the drop is under way.
  // The rollback can therefore learn of collection 2 only from the stored catalog.
  db.set_drop_in_flight(std::nullopt);
  must(put_row(db, "k"));
  must(db.rollback());
  EXPECT_EQ(db.drop_in_flight(), 2u);
  EXPECT_EQ(outcome(db.live_collection(2)),
            "InvalidInput(\"collection `doomed` is DROPPING (phase rows, 0 entries removed): it holds no readable "
            "state and accepts no writes; finish it with drop_collection_step\")");
}

TEST(Rollback, AReloadThatFailsLeavesTheDatabasePoisonedUntilOneSucceeds) {
  CatalogFixture fixture;
  seed_rollback_catalog(fixture);
  auto& db = fixture.db();
  auto& store = fixture.store();
  // An orphan descriptor copy committed behind the Database's back.
  const auto orphan = catalog::index_replica_key(9, 0);
  ASSERT_TRUE(store.put(orphan, must(must(db.index_descriptor(INDEX)).encode())));
  ASSERT_TRUE(store.commit());

  // The reload fails after the caches are gone, so the Database stays poisoned rather than serve a
  // catalog it could not check.
  EXPECT_EQ(outcome(db.rollback()), "Corrupt(\"orphan index descriptor\")");
  EXPECT_TRUE(db.poisoned());
  EXPECT_FALSE(db.drop_in_flight());
  EXPECT_EQ(outcome(put_row(db, "k")), "Failed");
  EXPECT_EQ(outcome(db.commit()), "Failed");

  // The repair goes through the store, which still takes writes, because the Database refuses both
  // puts and commits until a rollback succeeds.
  ASSERT_TRUE(store.remove(orphan));
  ASSERT_TRUE(store.commit());
  must(db.rollback());
  must(put_row(db, "k"));
  must(db.commit());
}

TEST(Rollback, AReadOnlyDatabaseIsRefused) {
  CatalogFixture fixture;
  fixture.close();
  std::optional<OpenedCatalog> opened;
  // The store underneath is opened for writing and the Database alone is read-only, so the refusal
  // comes from the Database's mode. The fixture is closed first to let go of the directory.
  auto store = store::pagewal::open_writer_store(fixture.path(), {}, catalog_hooks(std::nullopt, opened));
  ASSERT_TRUE(store);
  auto db = Database::create(std::move(*store), AccessMode::ReadOnly, std::nullopt, std::nullopt);
  EXPECT_EQ(outcome(db->rollback()), "ReadOnly");
}

// A writer Database over a directory whose data file and log fail on demand,
// with a pool small enough that a transaction spills pages into the log.
struct FaultyDatabase {
  // Goes through the steps of opening a writer one at a time, so that fault pagers can stand
  // between the store and its files. The log is replayed before the shared state is built from the
  // result, and the catalog is read before the Database, which takes its limits and index fields.
  explicit FaultyDatabase(const std::filesystem::path& dir) {
    using namespace store::pagewal;
    // The files already hold the fixture's committed rows, and creating a pager over them keeps
    // that content.
    data = std::make_shared<testing::FaultPager>(*kernel::FilePager::create(dir / "data"));
    wal = std::make_shared<testing::FaultPager>(*kernel::FilePager::create(dir / "wal"));
    auto state = replay_wal(*data, *wal, std::nullopt);
    EXPECT_TRUE(state);
    auto shared = std::make_shared<WalShared>(data, wal, std::move(*state), SyncMode::Full);
    auto lock = kernel::open_or_create_read_write(dir / "writer.lock");
    EXPECT_TRUE(lock && *kernel::try_lock_file(lock->fd(), kernel::LockKind::Exclusive));
    // The store takes over the writer lock and keeps it, so this object must be gone before
    // another writer opens the directory.
    auto store = PageWalStore::open_writer(dir, shared, StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Full},
                                           std::move(*lock));
    EXPECT_TRUE(store && (*store)->read_pilot());
    const auto header = must(Database::open_catalog(**store));
    EXPECT_TRUE(open_reader_table(*shared, dir, std::nullopt));
    db = Database::create(std::move(*store), AccessMode::Writer, header.limits, header.index_fields);
  }

  // Shared with the store's own state, so a fault armed here strikes the store's next writes and
  // syncs.
  std::shared_ptr<testing::FaultPager> data, wal;
  std::unique_ptr<Database> db;
};

// Puts rows until one fails or `count` went in; the first error.
Result<void> put_rows(Database& db, std::string_view prefix, int count) {
  // Nothing is committed here, and rows put before a failure stay in the open transaction.
  for (int i = 0; i < count; ++i) {
    if (auto r = put_row(db, fmt::format("{}{}", prefix, i)); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

TEST(Rollback, AWriteFailedByThePagerIsRolledBackAndTheNextOneSucceeds) {
  using Fault = testing::FaultPager::WriteFault;
  struct Case {
    const char* what;
    // Arms its own fault at the point it wants to hit, and must come back with the error.
    std::function<Result<void>(FaultyDatabase&)> write;
    // Whether the "new" rows are there after the rollback even though the step failed, which
    // depends on whether their whole transaction had reached the log.
    bool failed_commit_survives;
  };
  const Case cases[] = {
      {"a page spilled into the log",
       [](FaultyDatabase& f) {
         // Armed before the puts, because the failing write happens during them: 200 rows of 600
         // bytes are 120,000 bytes, more than the smallest pool holds.
         f.wal->fault_write(2);
         if (auto r = put_rows(*f.db, "new", 200); !r) return r;
         return f.db->commit();
       },
       false},
      {"a torn commit frame",
       [](FaultyDatabase& f) {
         if (auto r = put_rows(*f.db, "new", 3); !r) return r;
         // Armed after the puts, so that the fault falls on the commit's own writes. A transaction
         // cut off in its commit frame does not count, and its rows are gone.
         f.wal->fault_write(2, Fault::Short, 100);
         return f.db->commit();
       },
       false},
      // The commit frame reached the file: replay finds the transaction.
      {"the log's sync at the commit",
       [](FaultyDatabase& f) {
         if (auto r = put_rows(*f.db, "new", 3); !r) return r;
         f.wal->fault_sync(0);
         return f.db->commit();
       },
       true},
      {"a data page of a checkpoint",
       [](FaultyDatabase& f) -> Result<void> {
         if (auto r = put_rows(*f.db, "new", 3); !r) return r;
         // This commit succeeds, so the log already holds the rows when the checkpoint starts
         // copying pages to the data file; a failure there costs none of them.
         if (auto r = f.db->commit(); !r) return r;
         f.data->fault_write(1);
         auto checkpoint = store::lift(f.db->store().checkpoint());
         if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
         return {};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture fixture;
    seed_rollback_catalog(fixture);
    must(put_rows(fixture.db(), "base", 5));
    must(fixture.db().commit());
    fixture.close();
    {
      FaultyDatabase f(fixture.path());
      EXPECT_FALSE(c.write(f)) << "the fault went unnoticed";
      // Makes sure the error came from the injected fault and not from something else in the step.
      EXPECT_TRUE(f.data->fired() || f.wal->fired());
      // The rollback and the commit after it use the same pagers, so the faults are switched off
      // first.
      f.data->disarm();
      f.wal->disarm();
      must(f.db->rollback());
      auto& store = f.db->store();
      EXPECT_FALSE(f.db->poisoned());
      EXPECT_FALSE(store.poisoned());
      EXPECT_TRUE(stored(store, external_key("base4")));
      EXPECT_EQ(stored(store, external_key("new0")), c.failed_commit_survives);
      must(put_row(*f.db, "after"));
      must(f.db->commit());
    }
    // The inner block has closed the faulty store by now, so this reads what really reached the
    // files.
    ASSERT_TRUE(fixture.reopen()) << "the reopen passes the whole catalog check";
    auto& store = fixture.store();
    EXPECT_TRUE(stored(store, external_key("after")));
    EXPECT_EQ(stored(store, external_key("new0")), c.failed_commit_survives);
    // Five "base" rows and "after" make 6; the three "new" rows bring it to 9 where their commit
    // survived. In the spill case none of the 200 count.
    EXPECT_EQ(live_rows(store), 6u + (c.failed_commit_survives ? 3 : 0));
  }
}

}  // namespace
}  // namespace dravino::engine::database
