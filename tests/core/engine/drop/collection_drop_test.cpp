// Collection drops: the phases and their bounded steps, the refusals that
// change nothing, CASCADE through rows with any number of edges, the last
// step's proof and its refusals, and drops resumed after a reopen or a
// rollback.
#include <functional>

#include <gtest/gtest.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "support/catalog_fixture.h"
#include "support/store_pages.h"

namespace dravino::engine::drop {

// Runs collection drops step by step and holds the reported progress, then the keys left in the
// store, against exact expectations. A drop begins on a database with no pending writes, and its
// steps then remove entries phase by phase. What a step did lasts only once it is committed, so a
// rollback or a reopen returns to the last commit. Tests step through drop_steps or by hand, and
// look for leftovers with expect_gone or by comparing all keys. Printing a DropProgress like the
// expected lists makes a failed comparison readable.
void PrintTo(const database::DropProgress& p, std::ostream* os) {
  *os << "{" << p.removed << ", " << p.total << ", " << catalog::drop_phase_name(p.phase) << (p.done ? ", done}" : "}");
}

namespace {

using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;
using store::Kind;
using testing::add_graph_names;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// Short names in the order a drop passes through the phases. A step reports the phase the drop is
// in after it, so the step that finishes the indexes already says SIDECARS.
constexpr catalog::DropPhase INDEXES = catalog::DropPhase::Indexes;
constexpr catalog::DropPhase SIDECARS = catalog::DropPhase::VectorSidecars;
constexpr catalog::DropPhase ROWS = catalog::DropPhase::Rows;
constexpr catalog::DropPhase KEYS = catalog::DropPhase::ExternalKeys;
constexpr catalog::DropPhase LAST = catalog::DropPhase::Descriptor;

const std::vector<uint8_t> PROPERTIES = must(index::graph::encode_edge_properties(JsonValue::object()));

// Leaves the edge uncommitted, so callers commit before begin_drop_collection, which refuses
// pending writes. The tests call add_graph_names first for the types and contexts they use.
void link(database::Database& db, EntityId from, EntityId to, uint64_t type = 1, uint64_t context = 0) {
  must(db.write_new_edge(EdgeKey{from, EdgeTypeId{type}, to, GraphContextId{context}}, PROPERTIES, false));
}

size_t count_prefix(CatalogFixture& fixture, const std::vector<uint8_t>& prefix) {
  return testing::count_keys(fixture.db(), prefix);
}

// Every step of a drop begun here, each followed by a commit.
std::vector<database::DropProgress> drop_steps(database::Database& db, uint32_t collection,
                                               catalog::DropMode mode = catalog::DropMode::Cascade) {
  must(db.begin_drop_collection(collection, mode));
  std::vector<database::DropProgress> steps;
  // The cap of 200 turns a drop that never reports done into a failed comparison instead of an
  // endless loop.
  do {
    steps.push_back(must(db.drop_collection_step(collection)));
    must(db.commit());
  } while (!steps.back().done && steps.size() < 200);
  return steps;
}

// Nothing of the collection is left, and every page is accounted for.
void expect_gone(CatalogFixture& fixture, uint32_t collection, uint32_t layout, const std::string& name) {
  for (const uint8_t t : {catalog::tag::INDEX_REGISTRY, catalog::tag::LIVE_ROW_COUNT, catalog::tag::INDEX_NAME,
                          catalog::tag::EXTERNAL_KEY, catalog::tag::ROW, catalog::tag::VECTOR_SIDECAR,
                          catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
    EXPECT_EQ(count_prefix(fixture, catalog::keyspace_prefix(t, collection)), 0u) << int(t);
  }
  // Each copy is asked for by its own key, so a single one left behind is found even where the
  // others are gone.
  for (uint8_t copy = 0; copy < catalog::COPIES; ++copy) {
    for (const auto& key :
         {catalog::replica_key(catalog::tag::COLLECTION, copy, collection),
          catalog::replica_key(catalog::tag::SEQUENCE, copy, collection), catalog::layout_replica_key(layout, copy)}) {
      EXPECT_FALSE(must(store::lift(fixture.store().get(key))));
    }
  }
  database::Database& db = fixture.db();
  EXPECT_EQ(db.drop_in_flight(), std::nullopt);
  EXPECT_FALSE(db.has_feature(catalog::FEATURE_DROP_IN_FLIGHT));
  EXPECT_EQ(must(db.resolve_collection("public", name)), std::nullopt);
  EXPECT_EQ(testing::check_page_accounting(fixture.store()), "");
}

TEST(CollectionDrop, EachPhaseGoesInStepsOfAt256KeysRecordedInTheDescriptor) {
  struct Case {
    const char* name;
    int rows;
    bool vectors;
    int indexes;
    std::vector<database::DropProgress> steps;
  };
  // Each entry is the step's own count, the running total and the phase after it. With 300 rows a
  // step takes 256 and the next 44, and falling short of 256 ends the phase, hence KEYS beside 44.
  // With exactly 256 rows the full step stays in ROWS, and one more step removes 0 before the
  // phase moves on. An index counts as one entry however many rows it covers. The last step adds
  // 10: 300 + 300 + 10 = 610.
  const Case cases[] = {
      {"300 rows", 300, false, 0,
       {{0, 0, SIDECARS}, {0, 0, ROWS}, {256, 256, ROWS}, {44, 300, KEYS}, {256, 556, KEYS}, {44, 600, LAST},
        {10, 610, LAST, true}}},
      {"256 rows", 256, false, 0,
       {{0, 0, SIDECARS}, {0, 0, ROWS}, {256, 256, ROWS}, {0, 256, KEYS}, {256, 512, KEYS}, {0, 512, LAST},
        {10, 522, LAST, true}}},
      {"two indexes", 10, false, 2,
       {{1, 1, INDEXES}, {1, 2, INDEXES}, {0, 2, SIDECARS}, {0, 2, ROWS}, {10, 12, KEYS}, {10, 22, LAST},
        {10, 32, LAST, true}}},
      {"sidecars", 5, true, 0,
       {{0, 0, SIDECARS}, {5, 5, ROWS}, {5, 10, KEYS}, {5, 15, LAST}, {10, 25, LAST, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture fixture;
    auto& db = fixture.db();
    std::vector<store::Column> fields = {{"n", Kind::Int}};
    if (c.vectors) fields.push_back({"v", Kind::vector(3)});
    const uint32_t coll = must(db.create_collection("public", "c", {fields}));
    const uint32_t other = must(db.create_collection("public", "o", {{{"n", Kind::Int}}}));
    for (int i = 0; i < c.indexes; ++i) fixture.add_scalar_index(coll, "i" + std::to_string(i), "n", Kind::Int, i % 2);
    const uint64_t kept = fixture.add_scalar_index(other, "kept", "n", Kind::Int, true);
    for (int i = 0; i < c.rows; ++i) {
      JsonValue doc = {{"n", i}};
      if (c.vectors) doc["v"] = {1.0, 2.0, i};
      must(db.put(coll, "k" + std::to_string(i), std::move(doc)));
    }
    for (int i = 0; i < 3; ++i) must(db.put(other, "o" + std::to_string(i), {{"n", i}}));
    if (c.vectors) {
      EXPECT_EQ(count_prefix(fixture, catalog::keyspace_prefix(catalog::tag::VECTOR_SIDECAR, coll)), 5u);
    }
    must(db.commit());
    // Read now, because the descriptor that holds the layout id is gone after the drop, and
    // expect_gone needs the id to look for the layout's copies.
    const uint32_t layout = must(db.read_collection_descriptor(coll)).layout_id;

    EXPECT_EQ(drop_steps(db, coll), c.steps);
    expect_gone(fixture, coll, layout, "c");
    EXPECT_EQ(db.index_fields()->count, 1u) << "only `kept` is left";
    // With the descriptor gone the step has no drop to go on with. The error must not poison the
    // handle, which is still used below.
    EXPECT_EQ(outcome(db.drop_collection_step(coll)), "Corrupt(\"all metadata copies missing or damaged\")");
    EXPECT_FALSE(db.poisoned());
    EXPECT_EQ(count_prefix(fixture, catalog::keyspace_prefix(catalog::tag::ROW, other)), 3u);
    EXPECT_EQ(testing::count_keys(db, catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, kept),
                                  must(db.index_descriptor(kept)).tree),
              3u)
        << "another collection's index is untouched";
    fixture.commit_and_reopen();
    // The new `c` gets an id above that of `o`, not its old one, so it can't meet keys of the
    // dropped collection.
    EXPECT_GT(must(fixture.db().create_collection("public", "c", {})), other) << "the name is free again";
  }
}

// What a refusal of begin_drop_collection is given: the fixture, the
// collection `c`, with a row, and `o`, with a row; it returns the collection
// to drop and the mode.
using RefusalSetup = std::function<std::pair<uint32_t, catalog::DropMode>(CatalogFixture&, uint32_t c, uint32_t o)>;

// Declares table `t`, which references `c`, bound by a property graph or not.
uint32_t declare_edge_table(CatalogFixture& fixture, uint32_t c, bool bound) {
  auto& db = fixture.db();
  must(db.admit_feature(catalog::FEATURE_EDGE_TABLES));
  const uint32_t t = must(db.create_collection("public", "t", {{{"src", Kind::Text}}}));
  auto descriptor = must(db.read_collection_descriptor(t));
  // Writes the reference straight into the descriptor of `t`. Nothing is committed here: callers
  // commit first, or begin_drop_collection would answer with its refusal of pending writes rather
  // than the one under test.
  descriptor.edge_table = catalog::EdgeTableBinding{{{"src", c}}, {"src"}, std::nullopt};
  if (bound) descriptor.edge_table->binding = catalog::EdgeTypeBinding{"src", "src", "pg", EdgeTypeId{1}};
  must(db.write_collection_descriptor(descriptor));
  return t;
}

TEST(CollectionDrop, BeginRefusesWhatMayNotBeDroppedAndChangesNothing) {
  const std::string RESTRICT = "InvalidInput(\"RESTRICT: `c` cannot be dropped while graph edges reference its rows; ";
  const std::string OR_CASCADE = ". Drop the edges, or ask for CASCADE.\")";
  struct Case {
    const char* name;
    RefusalSetup setup;
    std::string expected;
  };
  // Ids follow the order of creation in the loop below: `c` is 1 and `o` is 2, the number in the
  // messages. Each starts with one row, entity 1, which the edges between {1, {c}} and {1, {o}}
  // join.
  const Case cases[] = {
      {"pending writes",
       [](CatalogFixture& f, uint32_t c, uint32_t) {
         must(f.db().put(c, "new", JsonValue::object()));
         return std::pair{c, catalog::DropMode::Cascade};
       },
       "InvalidInput(\"commit pending writes before dropping a collection\")"},
      {"another drop in flight",
       [](CatalogFixture& f, uint32_t c, uint32_t o) {
         // Not committed, yet the answer names the drop in flight, not pending writes.
         must(f.db().begin_drop_collection(o, catalog::DropMode::Cascade));
         return std::pair{c, catalog::DropMode::Cascade};
       },
       "InvalidInput(\"collection 2 is already DROPPING; finish it with drop_collection_step before starting "
       "another\")"},
      {"another drop in flight with edge tables",
       [](CatalogFixture& f, uint32_t c, uint32_t o) {
         // Two refusals apply to `c` here, the reference from `t` and the drop of `o`; the drop in
         // flight is the one reported.
         declare_edge_table(f, c, false);
         must(f.db().commit());
         must(f.db().begin_drop_collection(o, catalog::DropMode::Cascade));
         return std::pair{c, catalog::DropMode::Cascade};
       },
       "InvalidInput(\"collection 2 is already DROPPING; finish it with drop_collection_step before starting "
       "another\")"},
      {"the same drop again",
       [](CatalogFixture& f, uint32_t c, uint32_t) {
         must(f.db().begin_drop_collection(c, catalog::DropMode::Cascade));
         return std::pair{c, catalog::DropMode::Cascade};
       },
       "InvalidInput(\"collection `c` is DROPPING (phase indexes, 0 entries removed): it holds no readable state and "
       "accepts no writes; finish it with drop_collection_step\")"},
      {"an edge table references it",
       [](CatalogFixture& f, uint32_t c, uint32_t) {
         // CASCADE covers edges, not a table that references the collection.
         declare_edge_table(f, c, false);
         must(f.db().commit());
         return std::pair{c, catalog::DropMode::Cascade};
       },
       "InvalidInput(\"`c` cannot be dropped while edge table `t` references it\")"},
      {"an edge table a property graph declared",
       [](CatalogFixture& f, uint32_t c, uint32_t) {
         const uint32_t t = declare_edge_table(f, c, true);
         must(f.db().commit());
         return std::pair{t, catalog::DropMode::Cascade};
       },
       "InvalidInput(\"`t` is an edge table a property graph declared: dropping one is not supported yet; its edges "
       "stay under its label\")"},
      {"RESTRICT with an edge from another collection",
       [](CatalogFixture& f, uint32_t c, uint32_t o) {
         add_graph_names(f.db(), 1, 0);
         link(f.db(), {1, {o}}, {1, {c}});
         must(f.db().commit());
         return std::pair{c, catalog::DropMode::Restrict};
       },
       RESTRICT + "1 context(s) hold such edges: `(base graph)`" + OR_CASCADE},
      {"RESTRICT with edges in two contexts",
       [](CatalogFixture& f, uint32_t c, uint32_t o) {
         add_graph_names(f.db(), 1, 2);
         // One edge leaves `c` and one enters it, so the probe must look in both directions. The
         // message lists context 0, shown as `(base graph)`, before `g2` although its edge is
         // written second.
         link(f.db(), {1, {c}}, {1, {o}}, 1, 2);
         link(f.db(), {1, {o}}, {1, {c}}, 1, 0);
         must(f.db().commit());
         return std::pair{c, catalog::DropMode::Restrict};
       },
       RESTRICT + "2 context(s) hold such edges: `(base graph)`, `g2`" + OR_CASCADE},
      {"RESTRICT with more rows than the probe visits",
       [](CatalogFixture& f, uint32_t c, uint32_t o) {
         add_graph_names(f.db(), 1, 0);
         // With `a` from the loop below, `c` has 1026 rows, two more than the 1024 seeks allowed
         // in a direction, so the probe ends early and the message says its count may be
         // incomplete.
         for (int i = 0; i < 1025; ++i) {
           const EntityId row = must(f.db().put(c, "r" + std::to_string(i), JsonValue::object()));
           link(f.db(), {1, {o}}, row);
         }
         must(f.db().commit());
         return std::pair{c, catalog::DropMode::Restrict};
       },
       RESTRICT + "1 context(s) hold such edges: `(base graph)` (the probe stopped after 1024 seeks per direction; "
                  "there may be more)" +
           OR_CASCADE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture fixture;
    auto& db = fixture.db();
    const uint32_t coll = must(db.create_collection("public", "c", {}));
    const uint32_t other = must(db.create_collection("public", "o", {}));
    must(db.put(coll, "a", JsonValue::object()));
    must(db.put(other, "a", JsonValue::object()));
    must(db.commit());
    const auto [dropped, mode] = c.setup(fixture, coll, other);
    // Read after the setup, whose own writes change the descriptor in some cases, so that only a
    // change made by the refused call would show.
    const auto before = must(db.read_collection_descriptor(dropped));
    EXPECT_EQ(outcome(db.begin_drop_collection(dropped, mode)), c.expected);
    EXPECT_FALSE(db.poisoned());
    EXPECT_EQ(must(db.read_collection_descriptor(dropped)), before);
  }
}

TEST(CollectionDrop, CascadeTakesAtMost256EdgesAStepHoweverManyARowHas) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  add_graph_names(db, 3, 0);
  const uint32_t c = must(db.create_collection("public", "c", {}));
  const uint32_t o = must(db.create_collection("public", "o", {}));
  const EntityId first = must(db.put(c, "first", JsonValue::object()));
  const EntityId hub = must(db.put(c, "hub", JsonValue::object()));
  std::vector<EntityId> others;
  for (int i = 0; i < 300; ++i) others.push_back(must(db.put(o, "o" + std::to_string(i), JsonValue::object())));
  // first: 200 edges; hub: a self-loop and 600 edges with o, both ways.
  for (int i = 0; i < 200; ++i) link(db, first, others[i], 3);
  link(db, hub, hub, 3);
  for (const EntityId& other : others) {
    link(db, hub, other, 1);
    link(db, other, hub, 2);
  }
  // An edge inside o stays, with its endpoint-set members.
  link(db, others[0], others[1], 1);
  must(db.commit());
  // Removing a single row is capped at 256 edges and hub has 601, so the cascade has to spread one
  // row's edges over several steps. The rollback leaves nothing pending for begin_drop_collection
  // to refuse.
  EXPECT_EQ(outcome(db.remove(c, "hub")), "InvalidInput(\"entity has more than 256 incident graph edges\")");
  must(db.rollback());

  const auto steps = drop_steps(db, c);
  // Skips the two empty steps of the indexes and sidecars. The counts are rows, not edges: the
  // first step spends its 256 edges on the 200 of `first` and 56 of hub's 601, and reports one
  // row. Hub then has 545 left, 289 after the second step and 33 after the third, and its row goes
  // with those 33 in the fourth. The self-loop counts once.
  const std::vector<database::DropProgress> row_steps(steps.begin() + 2, steps.begin() + 6);
  EXPECT_EQ(row_steps, (std::vector<database::DropProgress>{{1, 1, ROWS}, {0, 1, ROWS}, {0, 1, ROWS}, {1, 2, KEYS}}))
      << "200 + 56 edges, then 256, 256 and the hub's last 33";
  EXPECT_TRUE(steps.back().done);
  expect_gone(fixture, c, 1, "c");
  for (const uint8_t t : {catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
    EXPECT_EQ(count_prefix(fixture, {t}), 1u) << "the edge inside o";
  }
  // Members are left only for that edge's two ends.
  EXPECT_EQ(count_prefix(fixture, {catalog::tag::ENDPOINT_SET}), 2u);
  EXPECT_EQ(count_prefix(fixture, catalog::keyspace_prefix(catalog::tag::ROW, o)), 300u);
}

TEST(CollectionDrop, ALeftoverKeyFailsTheLastStepAndPoisonsUntilARollback) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  must(db.put(c, "a", JsonValue::object()));
  must(db.commit());
  must(db.begin_drop_collection(c, catalog::DropMode::Restrict));
  while (must(db.drop_collection_step(c)).phase != LAST) must(db.commit());
  // The loop ends before committing the step that reached LAST; without this commit the rollback
  // below would take the drop back to the phase before.
  must(db.commit());
  // Put after the rows phase has ended, so it is left to the last step's check to find it.
  must(store::lift(fixture.store().put(catalog::row_key(c, 9), {})));
  EXPECT_EQ(outcome(db.drop_collection_step(c)),
            "Corrupt(\"drop of `c` reached its last step with its rows keyspace not empty\")");
  EXPECT_TRUE(db.poisoned());
  EXPECT_EQ(outcome(db.drop_collection_step(c)), "Failed");
  // Takes back the stray row, which was never committed, and clears the poison. The drop itself
  // stays in flight, since its beginning and its phases so far are committed.
  must(db.rollback());
  EXPECT_EQ(db.drop_in_flight(), c);
  EXPECT_EQ(must(db.drop_collection(c)), 12u) << "a row and its key, then the ten records";
  expect_gone(fixture, c, 1, "c");
}

TEST(CollectionDrop, AReopenedDatabaseGoesOnFromTheRecordedPhaseAndCount) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  for (int i = 0; i < 300; ++i) must(db.put(c, "k" + std::to_string(i), JsonValue::object()));
  must(db.commit());
  must(db.begin_drop_collection(c, catalog::DropMode::Cascade));
  // The three steps end the index and sidecar phases and take 256 rows, so the committed state is
  // ROWS with 256 removed.
  for (int step = 0; step < 3; ++step) {
    must(db.drop_collection_step(c));
    must(db.commit());
  }
  // An uncommitted step is lost with the handle.
  must(db.drop_collection_step(c));
  must(fixture.reopen());
  database::Database& reopened = fixture.db();
  EXPECT_EQ(reopened.drop_in_flight(), c);
  // The lost step is done over: 256 + 44 = 300. It is again left uncommitted and lost in the next
  // reopen, yet the final count is exact: 300 rows, 300 keys and 10 records.
  EXPECT_EQ(must(reopened.drop_collection_step(c)), (database::DropProgress{44, 300, KEYS}));
  must(fixture.reopen());
  EXPECT_EQ(must(fixture.db().drop_collection(c)), 610u) << "drop_collection finishes a drop in flight";
  expect_gone(fixture, c, 1, "c");
}

// Every key of the primary tree, in key order.
std::vector<std::vector<uint8_t>> all_keys(CatalogFixture& fixture) {
  std::vector<std::vector<uint8_t>> keys;
  auto cursor = must(store::lift(fixture.store().seek({})));
  while (auto entry = must(store::lift(cursor.next()))) keys.emplace_back(entry->key.begin(), entry->key.end());
  return keys;
}

// Each ALTER leaves the layout it replaces to the rows stored with it; the
// drop takes them all, 64 a step after the rows have gone, and leaves no key
// of the collection behind.
TEST(CollectionDrop, TheLayoutsAlterLeftBehindGoWithTheCollection) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t other = must(db.create_collection("public", "o", {{{"n", Kind::Int}}}));
  must(db.put(other, "o", {{"n", 1}}));
  must(db.commit());
  // Taken before `c` exists; the drop has to bring back exactly this set of keys.
  const auto before = all_keys(fixture);

  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  must(db.put(c, "first", {{"n", 0}}));
  // Each ALTER has a different f column, so 65 layouts are replaced. Rows are put after ALTERs 0,
  // 16, 32, 48 and 64, which spreads them over different layouts.
  for (int i = 0; i < 65; ++i) {
    must(db.alter_collection(c, {{{"n", Kind::Int}, {"f" + std::to_string(i), Kind::Text}}}));
    if (i % 16 == 0) must(db.put(c, "k" + std::to_string(i), {{"n", i}}));
  }
  must(db.commit());
  const auto steps = drop_steps(db, c);
  ASSERT_GE(steps.size(), 3u);
  const std::vector<database::DropProgress> last(steps.end() - 3, steps.end());
  // 64 layouts give 256 entries, so a layout is 4 keys: a full step, then 4 for the 65th replaced
  // layout, then the ten records. The base comes from the result itself, so the entries removed
  // before these steps are not checked here.
  const uint64_t total = last[0].total - 256;
  EXPECT_EQ(last, (std::vector<database::DropProgress>{{256, total + 256, LAST},
                                                       {4, total + 260, LAST},
                                                       {10, total + 270, LAST, true}}));
  EXPECT_EQ(all_keys(fixture), before);
  must(fixture.reopen());
  EXPECT_EQ(must(fixture.db().entity_by_external_key(other, "o"))->document.at("n"), 1);
}

// An endpoint-set keyspace of more runs than one step examines: the proof
// goes on where the last step stopped, and finds a member of the collection
// however far it lies.
TEST(CollectionDrop, TheEndpointSetProofGoesOnAcrossSteps) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  constexpr uint64_t TYPES = 2100;  // 4200 (context, type, direction) runs
  add_graph_names(db, TYPES, 0);
  const uint32_t c = must(db.create_collection("public", "c", {}));
  const uint32_t o = must(db.create_collection("public", "o", {}));
  const EntityId a = must(db.put(o, "a", JsonValue::object()));
  const EntityId b = must(db.put(o, "b", JsonValue::object()));
  // Each type gives two runs, one for each direction, with members of `o` alone. Committing every
  // 512 types keeps the transactions small.
  for (uint64_t t = 1; t <= TYPES; ++t) {
    link(db, a, b, t);
    if (t % 512 == 0) must(db.commit());
  }
  must(db.commit());
  must(db.begin_drop_collection(c, catalog::DropMode::Cascade));
  while (must(db.drop_collection_step(c)).phase != LAST) must(db.commit());
  must(db.commit());

  // A member of `c` under the highest type, beyond the first 4096 of the 4200 runs. endpoint_key
  // ends at the collection, and the entity id is appended to complete the key.
  auto stray = catalog::endpoint_key(GraphContextId{0}, EdgeTypeId{TYPES}, 1, c);
  store::push_integer_key(stray, 1);
  must(store::lift(fixture.store().put(stray, {})));
  // Not done although nothing was found, since only 4096 runs are covered. The next call looks at
  // the other 104 and meets the stray key.
  EXPECT_EQ(must(db.drop_collection_step(c)), (database::DropProgress{0, 0, LAST})) << "4096 runs examined";
  EXPECT_EQ(outcome(db.drop_collection_step(c)),
            "Corrupt(\"drop of `c` reached its last step with its graph endpoint-set keyspace not empty\")");
  // The rollback removes the stray key, and the proof begins anew: 4096 runs without a finish,
  // then the remaining 104 and the ten records. `c` never had rows, so the total is 10.
  must(db.rollback());
  EXPECT_EQ(must(db.drop_collection_step(c)), (database::DropProgress{0, 0, LAST}));
  EXPECT_EQ(must(db.drop_collection_step(c)), (database::DropProgress{10, 10, LAST, true}));
  must(db.commit());
  expect_gone(fixture, c, 1, "c");
}

}  // namespace
}  // namespace dravino::engine::drop
