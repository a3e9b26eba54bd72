/*
 * Checks how Database guards the catalog: which calls it refuses and with what error, what it
 * keeps in memory, and when a failure poisons it. Tests build a catalog through CatalogFixture,
 * then call the Database or put records straight into the store beneath it, and compare errors by
 * their rendered text. What the store holds and what the Database remembers can differ, so the
 * order of writes, cache fills, commits and reopens inside a test is part of what it proves.
 */
#include "core/engine/database/database.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/open.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/fault.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using store::Column;
using store::Kind;
using store::Layout;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// The defaults describe a scalar Int index with no feature bits and no tree of its own, so a call
// spells out just what its test varies. An expression has no parameter here; tests that need one
// set request.expression afterwards.
IndexRequest request_of(uint32_t collection, std::string name, std::string field,
                        catalog::IndexFamily family = catalog::IndexFamily::Scalar, Kind kind = Kind::Int,
                        uint64_t features = 0, bool tree = false) {
  IndexRequest request;
  request.collection = collection;
  request.name = std::move(name);
  request.field = std::move(field);
  request.family = family;
  request.kind = kind;
  request.features = features;
  request.per_index_tree = tree;
  return request;
}

// The phase and the count come from the DropState that TheLiveGateRefusesADroppingCollection
// stores, Rows and 512. Changing either there means changing this text.
const char* const DROPPING_C =
    "InvalidInput(\"collection `c` is DROPPING (phase rows, 512 entries removed): it holds no readable state and "
    "accepts no writes; finish it with drop_collection_step\")";

// Poison lives in the open Database and not in the file: the same catalog works again after a
// reopen. The collection and index are committed beforehand because a poisoned database refuses
// commit, and the final check needs index 1 on disk.
TEST(Database, APoisonedDatabaseRefusesWritesAndCatalogReadsUntilReopened) {
  CatalogFixture fixture;
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  fixture.add_scalar_index(c, "i", "n", Kind::Int);
  fixture.commit_and_reopen();
  auto& db = fixture.db();
  db.poison();
  EXPECT_EQ(outcome(db.begin_store_write()), "Failed");
  EXPECT_EQ(outcome(db.read_collection_descriptor(c)), "Failed");
  EXPECT_EQ(outcome(db.layout(1)), "Failed");
  EXPECT_EQ(outcome(db.index_descriptor(1)), "Failed");
  EXPECT_EQ(outcome(db.index_registry(c)), "Failed");
  EXPECT_EQ(outcome(db.resolve_collection("public", "c")), "Failed");
  EXPECT_EQ(outcome(db.commit()), "Failed");
  ASSERT_TRUE(fixture.reopen());
  EXPECT_TRUE(fixture.db().begin_store_write());
  EXPECT_EQ(fixture.db().index_descriptor(1)->name, "i");
}

// Reads succeed and writes fail under AccessMode::ReadOnly. The collection is committed and the
// fixture closed first, because the same path is then opened a second time by hand.
TEST(Database, AReadOnlyDatabaseReadsButRefusesEveryWrite) {
  CatalogFixture fixture;
  const uint32_t c = fixture.add_collection("c", {});
  must(fixture.db().commit());
  fixture.close();
  std::optional<OpenedCatalog> opened;
  // The hooks fill `opened` while the store opens, so its header may be dereferenced only after
  // the open succeeded. The store itself is opened for writing, which ties the refusals below to
  // the access mode passed to create.
  auto store = store::pagewal::open_writer_store(fixture.path(), {}, catalog_hooks(std::nullopt, opened));
  ASSERT_TRUE(store);
  const auto& header = opened->header;
  auto db = Database::create(std::move(*store), AccessMode::ReadOnly, header.limits, header.index_fields);
  EXPECT_EQ(db->read_collection_descriptor(c)->name, "c");
  EXPECT_EQ(outcome(db->begin_store_write()), "ReadOnly");
  EXPECT_EQ(outcome(db->write_collection_header(5, 5)), "ReadOnly");
  EXPECT_EQ(outcome(db->admit_feature(catalog::FEATURE_GRAPH)), "ReadOnly");
  EXPECT_EQ(outcome(db->commit()), "ReadOnly");
  // With both conditions true the answer changes from ReadOnly to Failed, so the poison check has
  // to come before the access mode check.
  db->poison();
  EXPECT_EQ(outcome(db->begin_store_write()), "Failed") << "poisoned wins";
}

// Filling the cache with layout 5 and then deleting its stored copies makes the source of an
// answer visible: a hit still succeeds, a miss can only report missing copies.
TEST(Database, TheLayoutCacheHoldsOneLayout) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  for (uint64_t id : {5, 6}) {
    // The vector dimension equals the layout id, so the kind of column 1 tells which layout came
    // back.
    must(db.write_layout(Layout{{{"__zq_key", Kind::Text}, {"v", Kind::vector(id)}}, id}));
  }
  EXPECT_EQ(db.layout(5).value()->columns[1].kind, Kind::vector(5));
  // The copies are removed through the store, behind the Database's back, so nothing tells the
  // cache that layout 5 is gone.
  for (const auto& key : catalog::layout_copy_keys(5)) ASSERT_TRUE(fixture.store().remove(key));
  EXPECT_TRUE(db.layout(5)) << "served from the cache";
  // This read has a purpose beyond its own result: it evicts layout 5 from the single cache place,
  // which sends the next read of 5 to the store.
  EXPECT_TRUE(db.layout(6));
  EXPECT_EQ(outcome(db.layout(5)), "Corrupt(\"all metadata copies missing or damaged\")") << "6 replaced it";
}

TEST(Database, AnExactVectorLocatorMustNameAVectorColumnOfItsLayout) {
  CatalogFixture fixture;
  must(fixture.db().write_layout(Layout{{{"__zq_key", Kind::Text}, {"n", Kind::Int}, {"v", Kind::vector(3)}}, 4}));
  struct Case {
    std::vector<uint8_t> locator;
    const char* field;
    uint64_t dimension;
    const char* expected;
  };
  // A locator is a four-byte layout id and a two-byte column ordinal, both big-endian: 0,0,0,4,0,2
  // means column 2 of layout 4, which is `v`. The refusals cover a wrong dimension, an Int column
  // whose name does match, ordinal 3 in a layout of three columns, and layout 5, which was not
  // written.
  const Case cases[] = {
      {{0, 0, 0, 4, 0, 2}, "v", 3, "2"},
      {{0, 0, 0, 4, 0, 2}, "v", 4, "Corrupt(\"exact vector locator field/layout mismatch\")"},
      {{0, 0, 0, 4, 0, 1}, "n", 3, "Corrupt(\"exact vector locator field/layout mismatch\")"},
      {{0, 0, 0, 4, 0, 3}, "v", 3, "Corrupt(\"exact vector locator field/layout mismatch\")"},
      {{0, 0, 0, 5, 0, 2}, "v", 3, "Corrupt(\"all metadata copies missing or damaged\")"},
  };
  for (const auto& c : cases) {
    auto ordinal = index::vector::resolve_exact_vector_locator(fixture.db(), c.field, c.dimension, c.locator);
    EXPECT_EQ(ordinal ? std::to_string(*ordinal) : ordinal.error().display(), c.expected);
  }
}

// Three identical, well-encoded copies are still refused when their content is wrong: one layout
// lacks the key column, the other carries id 4 but sits under the keys of id 7. Both go in through
// put_copies, since write_layout throws on a layout without the key column.
TEST(Database, ALayoutWithoutTheKeyColumnIsNeverReturned) {
  CatalogFixture fixture;
  const Layout keyless{{{"name", Kind::Text}}, 3};
  const Layout misfiled{{{"__zq_key", Kind::Text}}, 4};
  fixture.put_copies(catalog::layout_copy_keys(3), *keyless.encode_descriptor());
  fixture.put_copies(catalog::layout_copy_keys(7), *misfiled.encode_descriptor());
  EXPECT_EQ(outcome(fixture.db().layout(3)), "Corrupt(\"all metadata copies missing or damaged\")");
  EXPECT_EQ(outcome(fixture.db().layout(7)), "Corrupt(\"all metadata copies missing or damaged\")");
}

// A writer lays down nothing its own reader would refuse: the next open
// would refuse the whole catalog. Such a record is a broken contract, caught
// before the first byte of it is written.
TEST(Database, TheCatalogWritersRefuseWhatTheirReadersWouldRefuse) {
  using catalog::GraphHeader;
  using catalog::GraphNameKind;
  // A plain function pointer suffices because the lambdas capture nothing; the database arrives as
  // an argument, so each case can run on a fresh one.
  struct Case {
    const char* what;
    void (*write)(Database&);
  };
  // Each record breaks one rule. In {4098, 1, 4097, 0} the next edge type id is 4097 + 1 as
  // required, leaving the name limit as the sole reason to refuse; in {5, 1, 3, 0} the count 3
  // would need next id 4.
  const Case cases[] = {
      {"a graph header past the 4096-name limit",
       [](Database& db) { (void)db.write_graph_header({4098, 1, 4097, 0}); }},
      {"a graph header whose next id is not its count + 1",
       [](Database& db) { (void)db.write_graph_header({5, 1, 3, 0}); }},
      {"the 4097th edge type through the dictionary's writer",
       [](Database& db) { (void)db.add_graph_name(GraphNameKind::EdgeType, 4097, "e4097", {4098, 1, 4097, 0}); }},
      {"a zero sequence", [](Database& db) { (void)db.write_sequence_record(1, 0); }},
      {"a layout without the key column", [](Database& db) { (void)db.write_layout({{{"n", Kind::Int}}, 2}); }},
      {"a header whose next collection is 0", [](Database& db) { (void)db.write_collection_header(0, 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture fixture;
    Database& db = fixture.db();
    fixture.add_collection("c", {{"n", Kind::Int}});
    must(db.begin_graph_write());
    // Committing leaves the store clean, so the dirty() check after the throw can show that the
    // refused writer put nothing into it.
    must(db.commit());
    EXPECT_THROW(c.write(db), kernel::InternalFault);
    EXPECT_FALSE(fixture.store().dirty());
    ASSERT_TRUE(fixture.reopen()) << "the catalog on disk is the one committed";
  }
}

// The generation counts calls, not changes: two invalidations in a row with no registry cached
// still add two.
TEST(Database, EachInvalidationMovesTheGenerationOnByOne) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint64_t start = db.catalog_generation();
  db.invalidate_index_cache();
  db.invalidate_index_cache();
  EXPECT_EQ(db.catalog_generation(), start + 2);
  db.put_index_registry_cache({1, db.catalog_generation(), {}});
  EXPECT_TRUE(db.take_index_registry_cache());
  // Cached afresh so that the empty result below is due to the invalidation and not to the take
  // just above.
  db.put_index_registry_cache({1, db.catalog_generation(), {}});
  db.invalidate_index_cache();
  EXPECT_FALSE(db.take_index_registry_cache()) << "an invalidation empties the registry cache";
}

// A dropping collection passes two checks in turn. Without the drop feature admitted its record
// counts as Corrupt; once admitted the record can be read, and the live gate turns callers away
// with InvalidInput.
TEST(Database, TheLiveGateRefusesADroppingCollection) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  auto descriptor = must(db.read_collection_descriptor(c));
  descriptor.drop_state = catalog::DropState{catalog::DropPhase::Rows, catalog::DropMode::Cascade, 512};
  must(db.write_collection_descriptor(descriptor));
  // Drops the remembered descriptor so that the next read has to judge the stored record, where
  // the missing feature shows.
  db.forget_collection_descriptor();
  EXPECT_EQ(outcome(db.read_collection_descriptor(c)),
            "Corrupt(\"DROPPING catalog record without feature admission\")");
  must(db.admit_feature(catalog::FEATURE_DROP_IN_FLIGHT));
  EXPECT_EQ(outcome(db.live_collection(c)), DROPPING_C);
  EXPECT_EQ(outcome(db.collection_info(c)), DROPPING_C);
  EXPECT_EQ(outcome(db.resolve_collection("public", "c")), DROPPING_C);
  EXPECT_EQ(outcome(db.add_index(request_of(c, "i", "n"))), DROPPING_C);
  // add_index was refused at the gate, ahead of any write, so the database stays usable. Compare
  // AFailedRegistrationPoisons, where the refusal comes later.
  EXPECT_FALSE(db.poisoned());
}

// Column 0 of a stored layout is the key column; the info leaves it out and lists the columns the
// collection was created with, in their order.
TEST(Database, CollectionInfoShowsTheColumnsAfterTheKey) {
  CatalogFixture fixture;
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}, {"v", Kind::vector(3)}});
  auto info = must(fixture.db().collection_info(c));
  EXPECT_EQ(info.schema, "public");
  EXPECT_EQ(info.columns, (std::vector<Column>{{"n", Kind::Int}, {"v", Kind::vector(3)}}));
}

// Adding one index changes several records together: the header gains index fields, the descriptor
// is stored and the registry gains an entry.
TEST(Database, TheFirstIndexOpensTheIndexFieldsOfTheHeader) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.add_collection("c", {{"t", Kind::Text}});
  auto request =
      request_of(c, "lower_t", "t", catalog::IndexFamily::Scalar, Kind::Text, catalog::FEATURE_EXPRESSION_INDEX, true);
  request.expression = catalog::IndexExpression::lower();
  EXPECT_EQ(must(db.add_index(request)), 1u);
  // Read from the store and not through the Database, so this sees what add_index wrote even
  // before a commit.
  auto header = must(catalog::load_collection_header(fixture.store()));
  EXPECT_EQ(header.counters, (catalog::HeaderCounters{2, 2}));
  // The second field is the next index id: index 1 was just handed out, so it reads 2.
  EXPECT_EQ(header.index_fields, (catalog::IndexFields{0x1 | 0x400 | 0x80, 2, 1}));
  auto index = must(db.index_descriptor(1));
  EXPECT_EQ(index.version, 3);
  EXPECT_EQ(index.tree, (catalog::PerIndexTree{2, 0}));
  EXPECT_EQ(index.lifecycle.state, catalog::IndexState::Building);
  EXPECT_EQ(must(db.index_registry(c)).size(), 1u);
}

// Requests that fail admission must leave the store clean, which is why the setup is committed
// before the cases run.
TEST(Database, AdmissionRefusesBeforeWritingAnything) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  fixture.add_scalar_index(c, "taken", "n", Kind::Int);
  must(db.commit());
  struct Case {
    std::string name;
    std::string field;
    bool tree;
    bool expression;
    const char* expected;
  };
  // The limit counts bytes: 128 pass, 129 fail, in the name as in the field. "\xFF" has a legal
  // length but is not UTF-8.
  const Case cases[] = {
      {std::string(128, 'i'), "n", false, false, "ok"},
      {std::string(129, 'i'), "n", false, false, "InvalidInput(\"index name and field require 1..128 UTF-8 bytes\")"},
      {"", "n", false, false, "InvalidInput(\"index name and field require 1..128 UTF-8 bytes\")"},
      {"i", std::string(129, 'n'), false, false, "InvalidInput(\"index name and field require 1..128 UTF-8 bytes\")"},
      {"\xFF", "n", false, false, "InvalidInput(\"index name and field require 1..128 UTF-8 bytes\")"},
      {"taken", "n", false, false, "AlreadyExists"},
      {"expr", "n", false, true,
       "InvalidInput(\"an expression index requires a per-index tree (descriptor version 3 or 4)\")"},
  };
  for (const auto& k : cases) {
    auto request = request_of(c, k.name, k.field, catalog::IndexFamily::Scalar, Kind::Int, 0, k.tree);
    if (k.expression) request.expression = catalog::IndexExpression::lower();
    auto added = db.add_index(request);
    EXPECT_EQ(added ? "ok" : added.error().display(), k.expected) << k.name;
    if (!added) {
      EXPECT_FALSE(fixture.store().dirty()) << k.name;
    }
    // The accepted request leaves changes behind; committing them keeps the next case's dirty()
    // check meaningful. That commit succeeds after a refusal too, so the refusals did not poison
    // the database.
    must(db.commit());
  }
}

TEST(Database, ACollectionHoldsAtMost64Indexes) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  for (int i = 0; i < 64; ++i) fixture.add_scalar_index(c, "i" + std::to_string(i), "n", Kind::Int);
  EXPECT_EQ(outcome(db.add_index(request_of(c, "one_more", "n"))),
            "InvalidInput(\"at most 64 indexes per collection\")");
  EXPECT_EQ(must(db.index_registry(c)).size(), 64u);
  // A 65th entry put in behind add_index makes the whole registry Corrupt; the read does not cut
  // it down to 64. It also has to notice the entry although the registry was read just before.
  ASSERT_TRUE(fixture.store().put(catalog::index_registry_key(c, 999), {}));
  EXPECT_EQ(outcome(db.index_registry(c)), "Corrupt(\"collection index registry\")");
}

// With 65535 as the next index id, a request for a per-index tree is refused while a plain index
// still gets that id. The refusal therefore neither uses up the id nor poisons the database.
TEST(Database, PerIndexTreeIdentitiesEndAt65535) {
  CatalogFixture fixture;
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  const catalog::TypedCollectionHeader header{{2, 2}, catalog::IndexFields{1, 65535, 0}, std::nullopt};
  fixture.put_copies(catalog::header_copy_keys(), header.encode());
  // The header was replaced beneath the open Database, which received its index fields when it was
  // created; reopening makes it start from the new ones.
  fixture.commit_and_reopen();
  auto& db = fixture.db();
  EXPECT_EQ(outcome(db.add_index(request_of(c, "t", "n", catalog::IndexFamily::Scalar, Kind::Int, 0, true))),
            "InvalidInput(\"per-index tree identities exhausted\")");
  EXPECT_EQ(must(db.add_index(request_of(c, "t", "n"))), 65535u);
}

TEST(Database, AFailedRegistrationPoisons) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  // The descriptor's refusal comes after the header was written.
  EXPECT_EQ(
      outcome(db.add_index(request_of(c, "t", "n", catalog::IndexFamily::Text, Kind::Int, catalog::FEATURE_TEXT))),
      "InvalidInput(\"text index requires a non-unique Text field\")");
  // The error alone reads like a harmless bad request, but the header has already moved on without
  // a matching index. Poisoning blocks commit, so that half-done registration cannot reach disk.
  EXPECT_TRUE(db.poisoned());
  EXPECT_EQ(outcome(db.begin_store_write()), "Failed");
}

// The owner entry is looked up before the copies: without it index 9 is NotFound even though three
// readable slots lie under its keys. With it the slots are read, and the identity inside them, 1,
// gives them away.
TEST(Database, IndexDescriptorsNeedTheirOwnerEntryAndTheirOwnIdentity) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  fixture.add_scalar_index(c, "i", "n", Kind::Int);
  auto slot = must(must(db.index_descriptor(1)).encode());
  fixture.put_copies(catalog::index_copy_keys(9), slot);
  EXPECT_EQ(outcome(db.index_descriptor(9)), "NotFound(\"index\")");
  ASSERT_TRUE(
      fixture.store().put(catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, 9), std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(outcome(db.index_descriptor(9)), "Corrupt(\"all metadata copies missing or damaged\")")
      << "copies of index 1 under the keys of index 9 are damaged copies";
}

TEST(Database, GraphRecordsReadByTheThreeCopyRule) {
  using namespace catalog;
  using namespace index::graph;
  CatalogFixture fixture;
  auto& db = fixture.db();
  EXPECT_EQ(outcome(db.graph_header()), "InvalidInput(\"graph feature is not enabled\")");
  must(db.admit_feature(catalog::FEATURE_GRAPH));
  fixture.put_copies(catalog::copy_keys(catalog::graph_header_key), catalog::encode_graph_header({3, 2, 2, 1}));
  EXPECT_EQ(must(db.graph_header()), (catalog::GraphHeader{3, 2, 2, 1}));
  // Overwriting the store directly does not touch the cached header, so the earlier value must
  // come back.
  fixture.put_copies(catalog::copy_keys(catalog::graph_header_key), catalog::encode_graph_header({4, 2, 3, 1}));
  EXPECT_EQ(must(db.graph_header()), (catalog::GraphHeader{3, 2, 2, 1})) << "the header is cached";

  auto keys = catalog::copy_keys(
      [](uint8_t copy) { return catalog::graph_name_descriptor_key(GraphNameKind::EdgeType, copy, 2); });
  fixture.put_copies(keys, catalog::encode_graph_name_descriptor({GraphNameKind::EdgeType, 2, "knows"}));
  // Copies 0 and 2 still agree on "knows", so losing copy 1 does no harm.
  ASSERT_TRUE(fixture.store().put(
      keys[1], catalog::encode_graph_name_descriptor({catalog::GraphNameKind::Context, 2, "other"})));
  EXPECT_EQ(must(db.graph_name_descriptor(GraphNameKind::EdgeType, 2)), "knows")
      << "a copy naming another kind counts as damaged";
  // Copy 2 is now sound in itself, with the right kind and id, but says "knew" where copy 0 says
  // "knows". Two sound copies that differ are a conflict, not damage, and neither is preferred.
  // Unlike the graph header, the name is read from the store again.
  ASSERT_TRUE(fixture.store().put(
      keys[2], catalog::encode_graph_name_descriptor({catalog::GraphNameKind::EdgeType, 2, "knew"})));
  EXPECT_EQ(outcome(db.graph_name_descriptor(GraphNameKind::EdgeType, 2)),
            "Corrupt(\"conflicting metadata copies\")");
}

}  // namespace
}  // namespace dravino::engine::database
