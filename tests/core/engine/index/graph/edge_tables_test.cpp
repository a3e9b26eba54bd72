// Edge tables: declaration and bindings, rows inserted as edges, reads from
// one end, updates and deletes.
#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "support/graph_fixture.h"

namespace dravino::engine::index::graph {
namespace {

using catalog::EdgeKey;
using catalog::EdgeTableReference;
using catalog::EdgeTypeId;
using store::EntityId;
using store::Kind;
using testing::base_edge;
using testing::CatalogFixture;
using testing::delete_edge_rows;
using testing::GraphFixture;
using testing::insert_edge_row;
using testing::must;
using testing::outcome;

// The edges' ends by key and their properties, in the order read.
std::string rows_text(database::Database& db, const std::vector<catalog::EdgeRow>& rows) {
  // Each row ends in a space, so the expected texts in the tests below end in one too.
  std::string out;
  for (const auto& row : rows) {
    const auto from = must(db.get_entity_row(row.key.source));
    const auto to = must(db.get_entity_row(row.key.destination));
    out += fmt::format("{}>{}{} ", (*from)["__zq_key"].get<std::string>(), (*to)["__zq_key"].get<std::string>(),
                       json::render_json(row.properties));
  }
  return out;
}

// Each refused declaration must leave the descriptor, the store and the open transaction as they
// were. The last part then takes the same table through a refusal for its rows and on to a valid
// declaration.
TEST(EdgeTableDeclaration, RefusalsChangeNothing) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.documents();
  const uint32_t e = fixture.edge_table("e", "E");
  // The columns serve the refusals: two TEXT columns that can be ends, and an Int and a Vector
  // that cannot.
  const uint32_t t = must(db.create_collection(
      "public", "t", {{{"s", Kind::Text}, {"d", Kind::Text}, {"weight", Kind::Int}, {"v", Kind::vector(2)}}}));
  const auto descriptor = must(db.read_collection_descriptor(t));
  // Starts the cases from a store without pending changes, so that dirty() afterwards can be
  // blamed on the refused call.
  must(db.commit());

  struct Case {
    std::vector<EdgeTableReference> references;
    std::vector<std::string> key;
    std::string expected;
  };
  const std::string kind_refusal = ": an end is named by its row's key, which is TEXT\")";
  // Some cases hold two mistakes and so fix the order of the checks: `weight` given twice is
  // refused for its kind, not for the repetition. The key `__zq_key` counts as an unknown column
  // although rows carry it.
  const Case cases[] = {
      {{}, {}, "InvalidInput(\"an edge table has at least one REFERENCES column\")"},
      {{{"x", c}}, {}, "InvalidInput(\"REFERENCES names `x`, a column the table has not got\")"},
      {{{"__zq_key", c}}, {}, "InvalidInput(\"REFERENCES names `__zq_key`, a column the table has not got\")"},
      {{{"weight", c}, {"weight", c}}, {}, "InvalidInput(\"REFERENCES column `weight` is Int" + kind_refusal},
      {{{"s", c}, {"v", c}}, {}, "InvalidInput(\"REFERENCES column `v` is Vector(2)" + kind_refusal},
      {{{"s", c}, {"d", c}, {"s", c}}, {}, "InvalidInput(\"`s` carries REFERENCES twice\")"},
      {{{"s", c}, {"d", e}}, {}, "InvalidInput(\"`d` references `e`, an edge table: an edge joins two rows\")"},
      {{{"s", c}}, {"s", "x"}, "InvalidInput(\"PRIMARY KEY names `x`, a column the table has not got\")"},
      {{{"s", c}}, {"s", "weight", "s"}, "InvalidInput(\"PRIMARY KEY names `s` twice\")"},
      {{{"s", c}, {"d", c}},
       {"weight"},
       "InvalidInput(\"an edge table's PRIMARY KEY must name an end: a key over properties alone needs an index "
       "over edge properties, which does not exist (docs/core/EDGE_TABLES.md §3)\")"},
  };
  // All cases run against the same table, so a refusal that changed something would also disturb
  // the cases after it.
  for (const auto& k : cases) {
    EXPECT_EQ(outcome(db.create_edge_table(t, k.references, k.key)), k.expected);
    EXPECT_FALSE(db.poisoned());
    EXPECT_FALSE(fixture.store().dirty());
  }
  // Compares with the descriptor read before the cases, which catches a partly written binding.
  EXPECT_EQ(must(db.read_collection_descriptor(t)), descriptor);

  // The references are valid here; the one row is what stands in the way, and once it is removed
  // the declaration goes through.
  must(db.put(t, "row", JsonValue::object()));
  EXPECT_EQ(outcome(db.create_edge_table(t, {{"s", c}}, {})),
            "InvalidInput(\"`t` holds rows: a table that is declared an edge table must be empty, because its rows "
            "are not edges\")");
  must(db.remove(t, "row"));
  // A key over an end and a property; a reference to the table itself is
  // no reference to an edge table yet.
  must(db.create_edge_table(t, {{"s", c}, {"d", t}}, {"s", "weight"}));
  // The last member is empty because no property graph has said yet which end is the source.
  EXPECT_EQ(must(db.read_collection_descriptor(t)).edge_table,
            (catalog::EdgeTableBinding{{{"s", c}, {"d", t}}, {"s", "weight"}, std::nullopt}));
  // Declaring again is refused even though the references and key differ from the first ones.
  EXPECT_EQ(outcome(db.create_edge_table(t, {{"s", c}}, {})), "InvalidInput(\"`t` is already an edge table\")");
}

TEST(EdgeTableDeclaration, TheFirstAdmitsTheEdgeTableFeature) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.add_collection("c", {});
  const uint32_t t = fixture.add_collection("t", {{"s", Kind::Text}});
  // The fields must be absent first, or the comparison after the declaration would not show that
  // the declaration set them.
  ASSERT_FALSE(db.index_fields());
  must(db.create_edge_table(t, {{"s", c}}, {}));
  EXPECT_EQ(db.index_fields(), (catalog::IndexFields{0x80001, 1, 0}));
  // Reading the fields again after a reopen shows that they were stored and not just held in
  // memory.
  fixture.commit_and_reopen();
  EXPECT_EQ(fixture.db().index_fields(), (catalog::IndexFields{0x80001, 1, 0}));
}

// Follows a table from declared to bound to a graph, then checks that the cached map of bindings
// keeps up with a changed descriptor, a drop in flight and a rollback.
TEST(EdgeTableBindings, StatementsNeedABoundTableAndGraphsListTheirTables) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = fixture.documents();
  const uint32_t follows = fixture.edge_table("follows", "FOLLOWS", {{"since", Kind::Int}});
  const uint32_t likes = fixture.edge_table("likes", "LIKES");
  // An edge table that no graph has declared: it has a reference but no edge type and no source
  // end.
  const uint32_t loose = must(db.create_collection("public", "loose", {{{"s", Kind::Text}}}));
  must(db.create_edge_table(loose, {{"s", c}}, {}));

  EXPECT_EQ(outcome(db.edge_table_binding(c)), "InvalidInput(\"`c` is not an edge table\")");
  EXPECT_EQ(outcome(db.edge_table_binding(loose)),
            "InvalidInput(\"`loose` is an edge table no property graph has declared yet, so neither end is the "
            "source: declare it with CREATE PROPERTY GRAPH ... EDGE TABLES (loose SOURCE KEY (...) ... DESTINATION "
            "KEY (...) ...)\")");
  const auto resolved = must(db.edge_table_binding(follows));
  EXPECT_EQ(resolved.name, "follows");
  // Edge types are numbered in the order of declaration, so `follows` has 1 and `likes` has 2.
  EXPECT_EQ(resolved.edge_type, EdgeTypeId{1});
  EXPECT_EQ(resolved.source_collection, c);
  EXPECT_EQ(resolved.destination_collection, c);
  // The two end columns come first, then the properties in the order given.
  EXPECT_EQ(std::vector(resolved.columns().begin(), resolved.columns().end()),
            (std::vector<store::Column>{{"s", Kind::Text}, {"d", Kind::Text}, {"since", Kind::Int}}));

  // `loose` is missing from the map, since without a binding it has no edge type to be listed
  // under.
  EXPECT_EQ(must(db.edge_table_bindings()),
            (catalog::EdgeTableBindingMap{{EdgeTypeId{1}, follows}, {EdgeTypeId{2}, likes}}));
  EXPECT_EQ(must(db.edge_tables_of_graph("g")), (std::vector{follows, likes}));
  // An unknown graph name gives an empty list, not an error.
  EXPECT_EQ(must(db.edge_tables_of_graph("other")), std::vector<uint32_t>{});

  // DROP PROPERTY GRAPH empties the graph name of its tables' bindings.
  auto descriptor = must(db.read_collection_descriptor(follows));
  descriptor.edge_table->binding->property_graph.clear();
  must(db.write_edge_table_binding(descriptor));
  // The map is cached, so it has to be dropped after a descriptor is rewritten; the next read then
  // builds it from the stored descriptors.
  db.forget_edge_table_bindings();
  EXPECT_EQ(must(db.edge_tables_of_graph("g")), std::vector{likes});
  EXPECT_EQ(must(db.edge_tables_of_graph("")), std::vector{follows});
  // Without a graph name the table still has its edge type and its ends, so statements on it go on
  // working.
  must(db.edge_table_binding(follows));

  // A drop in flight stops every use of the map.
  auto dropping = must(db.read_collection_descriptor(loose));
  dropping.drop_state = catalog::DropState{};
  must(db.admit_feature(catalog::FEATURE_DROP_IN_FLIGHT));
  must(db.write_collection_descriptor(dropping));
  db.forget_edge_table_bindings();
  // `loose` was not in the map, yet its drop fails the call: building the map looks at its
  // descriptor too, and the result is complete or an error.
  EXPECT_EQ(outcome(db.edge_table_bindings()),
            "InvalidInput(\"collection `loose` is DROPPING (phase indexes, 0 entries removed): it holds no readable "
            "state and accepts no writes; finish it with drop_collection_step\")");
  // The test has committed nothing itself, and the rollback takes the declarations of `follows`
  // and `likes` along with the drop. The expected map is therefore empty, and not the two entries
  // seen before.
  must(db.rollback());
  EXPECT_EQ(must(db.edge_table_bindings()), catalog::EdgeTableBindingMap{}) << "rollback empties the cache";
}

// A row is checked in full before anything is written, so a refused insert leaves the store
// without changes and the transaction usable.
TEST(EdgeTableInserts, RowRefusalsWriteNothing) {
  GraphFixture fixture;
  auto& db = fixture.db();
  fixture.doc("a");
  fixture.doc("b");
  // The key is one end and one property, so `label` may not be null here although the column has
  // no NOT NULL rule.
  const uint32_t t = fixture.edge_table("t", "T", {{"w", Kind::Int}, {"label", Kind::Text}}, {"s", "label"});
  // Has no key; its one rule is NOT NULL on `note`, which tests a column constraint apart from the
  // key.
  const uint32_t ruled = fixture.edge_table("ruled", "R", {{"note", Kind::Text}}, {}, {{"note", std::nullopt, true}});
  must(db.commit());
  struct Case {
    uint32_t table;
    JsonValue row;
    std::string expected;
  };
  // The row {"x": 1} lacks both ends as well, and the answer still names the unknown column, so
  // that check comes first. An empty string is a valid TEXT key and fails later, as a reference to
  // a row that does not exist, while 5 and [1,2] fail for their type.
  const Case cases[] = {
      {t, 5, "InvalidInput(\"an edge row is an object\")"},
      {t, {{"s", "a"}, {"d", "b"}, {"x", 1}}, "InvalidInput(\"`t` has no column `x`\")"},
      {t, {{"x", 1}}, "InvalidInput(\"`t` has no column `x`\")"},
      {t,
       {{"s", "a"}, {"d", "b"}, {"label", "l"}, {"__zq_key", "k"}},
       "InvalidInput(\"`t` has no column `__zq_key`\")"},
      {t,
       {{"d", "b"}},
       "Constraint { sqlstate: \"23502\", message: \"null value in column `s` of `t`: an edge has two "
       "ends\" }"},
      {t,
       {{"s", "a"}, {"d", nullptr}},
       "Constraint { sqlstate: \"23502\", message: \"null value in column `d` of `t`: an edge has two ends\" }"},
      {t, {{"s", 5}, {"d", "b"}}, "InvalidInput(\"`s` names a row by its TEXT key, not 5\")"},
      {t,
       {{"s", "a"}, {"d", JsonValue::array({1, 2})}},
       "InvalidInput(\"`d` names a row by its TEXT key, not [1,2]\")"},
      {t,
       {{"s", ""}, {"d", "b"}},
       "Constraint { sqlstate: \"23503\", message: \"insert into `t` violates its reference `s`: key () is not "
       "present in `c`\" }"},
      {t,
       {{"s", "a"}, {"d", "b"}, {"label", nullptr}},
       "Constraint { sqlstate: \"23502\", message: \"null value in key column `label` of `t`\" }"},
      {t,
       {{"s", "a"}, {"d", "b"}, {"label", "l"}, {"w", 1.5}},
       "InvalidInput(\"an edge of `t` does not fit its columns: expected signed integer\")"},
      {ruled,
       {{"s", "a"}, {"d", "b"}, {"note", nullptr}},
       "Constraint { sqlstate: \"23502\", message: \"`note` is NOT NULL and this row does not carry it; a NOT NULL "
       "column refuses a MISSING field and a NULL one alike\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(insert_edge_row(db, c.table, c.row)), c.expected) << c.row.dump();
    EXPECT_FALSE(fixture.store().dirty());
    EXPECT_FALSE(db.poisoned());
  }
}

// Three tables differ in their key alone. A key over both ends gives edges without ids, no key
// gives an id to each row, and a key over one end and a property gives ids plus a search for
// duplicates.
TEST(EdgeTableInserts, TheKeyDecidesBetweenOneEdgePerPairAndEdgesWithIds) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a"), b = fixture.doc("b");
  // The key names the ends in reverse order; what counts is that it covers both.
  const uint32_t pair = fixture.edge_table("pair", "PAIR", {{"w", Kind::Int}}, {"d", "s"});
  const uint32_t free = fixture.edge_table("free", "FREE", {{"w", Kind::Int}});
  const uint32_t labelled = fixture.edge_table("labelled", "LABELLED", {{"label", Kind::Text}}, {"s", "label"});

  const JsonValue ab = {{"s", "a"}, {"d", "b"}};
  // Id 0 marks the edge as told apart by its ends and type.
  EXPECT_EQ(must(insert_edge_row(db, pair, ab)), (std::pair{base_edge(a, 1, b), uint64_t{0}}));
  EXPECT_EQ(must(db.read_primary_edge(base_edge(a, 1, b), 0)), (std::vector<uint8_t>{1, 8, 0}));
  // `w` differs, but it is no part of the key, so the pair is already taken.
  EXPECT_EQ(outcome(insert_edge_row(db, pair, {{"s", "a"}, {"d", "b"}, {"w", 3}})), "AlreadyExists");

  JsonValue row = ab;
  row["w"] = nullptr;  // a null member is no property
  EXPECT_EQ(must(insert_edge_row(db, free, row)).second, 1u);
  // The same row again is a second, parallel edge, because the table has no key.
  EXPECT_EQ(must(insert_edge_row(db, free, row)).second, 2u);
  // The same bytes as for the row above that left `w` out: a null and a missing property are
  // stored alike.
  EXPECT_EQ(must(db.read_primary_edge(base_edge(a, 2, b), 2)), (std::vector<uint8_t>{1, 8, 0}));

  // The ids go on from the two drawn for `free`, so one allocator serves the tables together.
  EXPECT_EQ(must(insert_edge_row(db, labelled, {{"s", "a"}, {"d", "b"}, {"label", "x"}})).second, 3u);
  EXPECT_EQ(must(insert_edge_row(db, labelled, {{"s", "a"}, {"d", "b"}, {"label", "y"}})).second, 4u);
  // The destination is another one, but the key is (s, label), and (a, y) was taken by the row
  // before.
  EXPECT_EQ(outcome(insert_edge_row(db, labelled, {{"s", "a"}, {"d", "a"}, {"label", "y"}})), "AlreadyExists");
  // A stored edge without the key property matches only a row without it.
  const auto resolved = must(db.edge_table_binding(labelled));
  // Stores an edge without `label`, which an insert would refuse as a null in a key column. It
  // draws id 5, so the refused insert above used up none.
  must(db.allocate_edge_id(base_edge(a, 3, a), must(encode_edge_properties(JsonValue::object()))));
  // The edge asked for goes to b and the one found goes to a: the key names `s` alone, so the
  // destination plays no part in the match. The edges labelled x and y start at a too and are
  // passed over.
  EXPECT_EQ(must(db.select_edges_by_end(resolved, base_edge(a, 3, b), JsonValue::object())),
            (catalog::EdgeRow{base_edge(a, 3, a), 5, JsonValue::object()}));
  EXPECT_EQ(must(db.select_edges_by_end(resolved, base_edge(a, 3, b), {{"label", "z"}})), std::nullopt);
  // link would store an edge without the table's column and key checks, so it is refused for a
  // type that belongs to a table.
  EXPECT_EQ(outcome(db.link(a, "LABELLED", b, JsonValue::object())),
            "InvalidInput(\"edge type 3 belongs to edge table `labelled`: its edges carry typed properties and a key, "
            "so they are written with INSERT INTO labelled\")");
}

// A filter picks an end to read from and then compares the remaining members with each edge found
// there.
TEST(EdgeTableReads, AWhereNamesAnEndAndComparesValuesStrictly) {
  GraphFixture fixture;
  auto& db = fixture.db();
  for (const char* key : {"a", "b", "c"}) fixture.doc(key);
  const uint32_t t = fixture.edge_table("t", "T", {{"w", Kind::Int}, {"r", Kind::Real}, {"j", Kind::Json}});
  // Each property is missing from some row, so that a comparison with an absent value is covered
  // too.
  for (const JsonValue& row :
       {JsonValue{{"s", "a"}, {"d", "b"}, {"w", 1}}, JsonValue{{"s", "a"}, {"d", "b"}, {"r", 1.0}},
        JsonValue{{"s", "a"}, {"d", "c"}, {"w", 2}, {"j", {{"k", 1}}}}, JsonValue{{"s", "c"}, {"d", "a"}, {"w", 1}}}) {
    must(insert_edge_row(db, t, row));
  }
  const auto table = must(db.edge_table_binding(t));
  struct Case {
    JsonValue filter;
    std::string expected;
  };
  // Values match by type as well as by number: 1 does not find the stored 1.0. A null finds
  // nothing, not even the edge that lacks `w`. A key that names no row gives an empty result,
  // while a filter without an end is refused because it would have to read all edges of the type.
  const Case cases[] = {
      {{{"s", "a"}}, R"(a>b{"w":1} a>b{"r":1.0} a>c{"j":{"k":1},"w":2} )"},
      {{{"s", "a"}, {"w", 1}}, R"(a>b{"w":1} )"},
      {{{"s", "a"}, {"r", 1}}, ""},
      {{{"s", "a"}, {"r", 1.0}}, R"(a>b{"r":1.0} )"},
      {{{"s", "a"}, {"j", {{"k", 1}}}}, R"(a>c{"j":{"k":1},"w":2} )"},
      {{{"s", "a"}, {"w", nullptr}}, ""},
      {{{"d", "a"}}, R"(c>a{"w":1} )"},
      {{{"s", "a"}, {"d", "c"}}, R"(a>c{"j":{"k":1},"w":2} )"},
      {{{"s", "nobody"}}, ""},
      {{{"s", "a"}, {"d", "nobody"}}, ""},
      {{{"w", 1}},
       "InvalidInput(\"a WHERE on `t` must name `s` or `d`: without an end the read is every edge of the type, and "
       "there is no index over edge properties (docs/core/EDGE_TABLES.md §4.5)\")"},
      {{{"s", 7}}, "InvalidInput(\"`s` names a row by its TEXT key, not 7\")"},
      {{{"s", "a"}, {"__zq_key", "a"}}, "InvalidInput(\"`t` has no column `__zq_key`\")"},
      {JsonValue::array(), "InvalidInput(\"an edge filter is an object\")"},
  };
  for (const auto& c : cases) {
    auto rows = db.select_edges(table, c.filter);
    // Rows and error text share one expected column, so a case fails as well when it succeeds
    // where a refusal was due.
    EXPECT_EQ(rows ? rows_text(db, *rows) : rows.error().display(), c.expected) << c.filter.dump();
  }
}

// Edits two edges in opposite directions, deletes one, and then damages the other directly in the
// store to see what the pair read and the delete report.
TEST(EdgeTableEdits, UpdatesRewriteOnlyPropertiesAndDeletesTakeBothEntries) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a"), b = fixture.doc("b");
  const uint32_t t = fixture.edge_table("t", "T", {{"w", Kind::Int}});
  must(insert_edge_row(db, t, {{"s", "a"}, {"d", "b"}, {"w", 1}}));
  must(insert_edge_row(db, t, {{"s", "b"}, {"d", "a"}, {"w", 2}}));
  const auto table = must(db.edge_table_binding(t));

  auto rows = must(db.select_edges(table, {{"d", "b"}}));
  ASSERT_EQ(rows.size(), 1u);
  // The key and id stay as read; they tell update_edges which edge to rewrite.
  rows[0].properties["w"] = 10;
  EXPECT_EQ(must(db.update_edges(rows)), 1u);
  EXPECT_EQ(rows_text(db, must(db.select_edges(table, {{"s", "a"}}))), R"(a>b{"w":10} )");

  EXPECT_EQ(must(delete_edge_rows(db, t, {{"s", "a"}})), 1u);
  EXPECT_FALSE(must(db.update_edge(rows[0].key, rows[0].id, {{"w", 11}}))) << "the edge is gone";
  // Unlike update_edge, this call answers with the key and id even when the edge is gone. The read
  // after it shows that the update did not bring the edge back.
  EXPECT_EQ(must(db.update_one_edge(rows[0].key, rows[0].id, {{"w", 11}})), std::pair(rows[0].key, rows[0].id));
  EXPECT_FALSE(must(db.read_edge_pair(rows[0].key, rows[0].id)));
  EXPECT_EQ(must(db.count_edges()), 1u);

  // Damage: a reverse entry gone, properties that do not decode.
  const EdgeKey ba = base_edge(b, 1, a);
  must(store::lift(db.store().remove(catalog::edge_key(catalog::tag::REVERSE_EDGE, ba, 2))));
  EXPECT_EQ(outcome(db.read_edge_pair(ba, 2)), "Corrupt(\"missing/nonempty reverse edge marker\")");
  // The delete reports the missing reverse entry, but by then the primary entry has been removed,
  // as the next check shows.
  EXPECT_EQ(outcome(db.delete_edges(ba, 2, true)), "Corrupt(\"edge disappeared during delete\")");
  EXPECT_FALSE(must(store::lift(db.store().get(catalog::edge_key(catalog::tag::PRIMARY_EDGE, ba, 2)))));
  must(
      store::lift(db.store().put(catalog::edge_key(catalog::tag::PRIMARY_EDGE, ba, 2), std::vector<uint8_t>{2, 8, 0})));
  // Puts the reverse marker back, so that the property bytes written just before are the one
  // damage left to report.
  must(store::lift(db.store().put(catalog::edge_key(catalog::tag::REVERSE_EDGE, ba, 2), {})));
  EXPECT_EQ(outcome(db.read_edge_pair(ba, 2)), "Corrupt(\"edge property encoding/size\")");

  EXPECT_EQ(must(db.get_entity_row(a)), (JsonValue{{"__zq_key", "a"}}));
  // An id without a row gives no value, not an error.
  EXPECT_EQ(must(db.get_entity_row(EntityId{99, a.collection})), std::nullopt);
}

// Fills one end to exactly the limit, where reads still work, and then adds one edge to see them
// refused. The refusal counts the edges read at the end, not the ones that match.
TEST(EdgeTableReads, OneEndHoldsAtMost65536EdgesOfATable) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a"), b = fixture.doc("b");
  fixture.doc("c");
  const uint32_t t = fixture.edge_table("t", "T", {{"n", Kind::Int}}, {"s", "n"});
  const auto table = must(db.edge_table_binding(t));
  // Writes the edges directly, since an insert into this table first searches the end for its key.
  // The ids run from 1 to 65536 and `n` from 0 to 65535.
  for (int64_t n = 0; n < 65536; ++n) {
    must(db.allocate_edge_id(base_edge(a, 1, b), must(encode_edge_properties({{"n", n}}))));
  }
  EXPECT_EQ(must(db.edges_at_end(table, a, 0)).size(), 65536u);
  EXPECT_EQ(must(db.select_edges(table, {{"d", "b"}, {"n", 65535}})).size(), 1u);
  // The duplicate is found with the end at its limit; the other destination does not matter,
  // because the key is (s, n).
  EXPECT_EQ(outcome(insert_edge_row(db, t, {{"s", "a"}, {"d", "c"}, {"n", 7}})), "AlreadyExists");

  // The 65537th edge, with id 65537, takes both ends over the limit: `a` as source and `b` as
  // destination.
  must(db.allocate_edge_id(base_edge(a, 1, b), must(encode_edge_properties({{"n", -1}}))));
  const std::string refusal =
      "InvalidInput(\"more than 65536 edges of `t` at one end: the read is complete or it is an error\")";
  // One edge would match the filter, but the read passes the limit before the result can be called
  // complete.
  EXPECT_EQ(outcome(db.select_edges(table, {{"s", "a"}, {"n", 1}})), refusal);
  EXPECT_EQ(outcome(db.select_edges(table, {{"d", "b"}})), refusal);
  // No edge has n = 70000, yet the insert fails too: without a complete read it cannot tell that
  // the key is free.
  EXPECT_EQ(outcome(insert_edge_row(db, t, {{"s", "a"}, {"d", "c"}, {"n", 70000}})), refusal);
  // `b` is still over the limit as a destination, but the key names the source, and `c` has no
  // edges there. The id is 65538, so the refused insert before it drew none.
  EXPECT_EQ(must(insert_edge_row(db, t, {{"s", "c"}, {"d", "b"}, {"n", 1}})).second, 65538u) << "another end";
}

}  // namespace
}  // namespace dravino::engine::index::graph
