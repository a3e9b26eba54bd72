// The catalog relations: the fixed table and its name lookup, the OIDs and
// column types, and the rows of the database's own views built from
// databases made through the engine, with the failures that leave no rows.
#include "lang/catalog/catalog_relation.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/store/integer_key.h"
#include "lang/catalog/catalog_snapshot.h"
#include "lang/catalog/column_types.h"
#include "lang/catalog/oids.h"
#include "lang/catalog/pg_catalog_rows.h"
#include "support/graph_fixture.h"

namespace dravino::lang::catalog {
namespace {

using engine::catalog::ColumnGenerator;
using engine::catalog::ColumnRule;
using engine::catalog::EdgeKey;
using engine::catalog::GraphNameKind;
using engine::catalog::IndexExpression;
using engine::database::CollectionDefinition;
using engine::database::Database;
using engine::database::IndexSpec;
using engine::store::EntityId;
using engine::store::Kind;
using testing::GraphFixture;
using testing::must;
using value::RowValue;
namespace tag = engine::catalog::tag;

// The relation's number in the table (1..21), 0 for none.
size_t number_of(const CatalogRelation* relation) {
  // The subtraction is only defined for a pointer into the array behind all(), which is what
  // lookup must return. Adding one keeps 0 free for a failed lookup: the relation at index 11
  // answers 12, the number used for pg_class below.
  return relation ? static_cast<size_t>(relation - CatalogRelation::all().data()) + 1 : 0;
}

// Widths stand in table order, so inserting or moving a relation means moving its width too, and
// also changing the numbers in the lookup test. The twelfth width, 25, is the one the pg_class
// rows further down must fill.
TEST(CatalogRelations, TheTableHoldsTwentyOneRelationsOfFixedWidth) {
  const size_t widths[] = {4, 7, 6, 4, 2, 7, 12, 15, 10, 9, 4, 25, 19, 18, 13, 5, 4, 11, 8, 7, 5};
  // The size is asserted first because the loop indexes the table by the length of the widths
  // array; a shorter table would otherwise be read past its end.
  ASSERT_EQ(CatalogRelation::all().size(), std::size(widths));
  for (size_t i = 0; i < std::size(widths); ++i) {
    EXPECT_EQ(CatalogRelation::all()[i].columns.size(), widths[i]) << CatalogRelation::all()[i].name;
  }
}

// A name matches bare or behind its own schema, and another schema in front makes it miss. The
// bare names `tables` and `columns` stay unmatched, so a collection may bear them; they are
// reached through information_schema only. Folding covers ASCII letters alone, so the two-byte
// letter in the last case matches nothing.
TEST(CatalogRelations, LookupFoldsAsciiCaseAndKeepsTablesAndColumnsFree) {
  // The second member is the number that number_of gives, with 0 for a name that must not be
  // found. The empty, lone-dot and trailing-dot names check that a missing part is a miss and not
  // an error.
  const std::pair<std::string_view, size_t> cases[] = {
      {"pg_class", 12},
      {"PG_CLASS", 12},
      {"pg_catalog.PG_class", 12},
      {"PG_CATALOG.Pg_Class", 12},
      {"pg_catalog.pg_class.x", 0},
      {"pg_class2", 0},
      {"tables", 0},
      {"columns", 0},
      {"information_schema.tables", 7},
      {"INFORMATION_SCHEMA.COLUMNS", 8},
      {"schemata", 6},
      {"key_column_usage", 10},
      {".db_tables", 1},
      {"public.db_tables", 0},
      {"DB_CONTEXTS", 5},
      {"geometry_columns", 20},
      {"public.spatial_ref_sys", 21},
      {"pg_catalog.spatial_ref_sys", 0},
      {"", 0},
      {".", 0},
      {"pg_catalog.", 0},
      {"pg_cl\xC3\x85ss", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(number_of(CatalogRelation::lookup(name)), number) << name;
}

// Exact numbers are pinned because the OIDs are computed from names: a change to the hash or to
// its input text shows up here, and again in the pg_class and pg_constraint rows below, which
// repeat several of these values.
TEST(CatalogRelations, OidsAreStableHashesOfNames) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {relation_oid("public", "users"), 91'212'596},
      {relation_oid("sales", "orders"), 1'813'007'371},
      {namespace_oid("sales"), 779'444'470},
      {index_oid("users_name_idx"), 2'943'072},
      {constraint_oid("public", "users"), 1'065'632'588},
      {index_oid(""), 1'346'672'422},
      {namespace_oid("pg_catalog"), 11},
      {namespace_oid("public"), 2200},
      {namespace_oid("information_schema"), 13000},
  };
  for (const auto& [oid, expected] : cases) EXPECT_EQ(oid, expected);
  // The hash input of sales.orders_pkey is the display name with _pkey.
  EXPECT_EQ(constraint_oid("sales", "orders"), index_oid("sales.orders_pkey"));
  // The same number must appear as the OID of orders_pkey in pg_constraint, where the displayed
  // constraint name lacks the schema prefix that went into the hash.
  EXPECT_EQ(constraint_oid("sales", "orders"), 502'488'197u);
  // Only the exact bytes name a built-in schema.
  EXPECT_NE(namespace_oid("Public"), 2200u);
  // A hashed OID is expected at 16385 or higher, which keeps it clear of the fixed schema numbers
  // 11, 2200 and 13000.
  EXPECT_GE(namespace_oid("Public"), 16'385u);
  // A schema other than the exact `public` is put before the name with a dot, and its case is
  // kept, so both calls hash the same bytes.
  EXPECT_EQ(relation_oid("Public", "users"), index_oid("Public.users"));
}

// Declared text overrides the stored kind when it names a date or timestamp, whatever its case;
// otherwise the kind decides. `TIMESTAM` and `DAT` are one letter short of a keyword and must fall
// back to text, as must an empty declaration, which differs from having none.
TEST(CatalogRelations, ColumnTypes) {
  const std::tuple<Kind, std::optional<std::string_view>, PgColumnType> cases[] = {
      {Kind::Int, "timestamp with time zone", {1184, "timestamptz"}},
      {Kind::Text, "TIMESTAMP", {1184, "timestamptz"}},
      {Kind::Text, "TIMESTAM", {25, "text"}},
      {Kind::Text, "date", {1082, "date"}},
      {Kind::Text, "DAT", {25, "text"}},
      {Kind::Text, "", {25, "text"}},
      {Kind::Int, std::nullopt, {20, "int8"}},
      {Kind::Real, std::nullopt, {701, "float8"}},
      {Kind::Bool, "boolean", {16, "bool"}},
      {Kind::Json, std::nullopt, {3802, "jsonb"}},
      {Kind::Geo, std::nullopt, {18000, "geometry"}},
      {Kind::Point, std::nullopt, {18000, "geometry"}},
      {Kind::vector(3), std::nullopt, {18001, "vector"}},
  };
  for (const auto& [kind, declared, expected] : cases) {
    EXPECT_EQ(pg_column_type(kind, declared), expected) << kind.display() << " " << declared.value_or("(none)");
  }
  // The SQL name keeps the dimension, while the PostgreSQL type above is plain `vector` for a
  // vector of 3.
  EXPECT_EQ(sql_type_name(Kind::vector(1536)), "VECTOR(1536)");
  // Point and Geo share the type `geometry` above; the SQL name is where the point subtype and the
  // reference system 4326 show.
  EXPECT_EQ(sql_type_name(Kind::Point), "GEOMETRY(Point, 4326)");
  EXPECT_EQ(sql_type_name(Kind::Real), "DOUBLE PRECISION");
}

// --- Rows.

const CatalogRelation& relation(std::string_view name) {
  // Throwing on an unknown name lets the helper return a reference, and a misspelt relation in a
  // test stops that test instead of being dereferenced as null.
  const CatalogRelation* found = CatalogRelation::lookup(name);
  if (!found) throw std::runtime_error("no relation " + std::string(name));
  return *found;
}

// Builds the rows or ends the test. A fatal assertion macro cannot be used in a function that
// returns a value, so the failure is recorded first and an exception then keeps the caller from
// going on without rows.
CatalogRows rows_of(Database& db, std::string_view name) {
  auto rows = relation(name).build_rows(db);
  if (!rows) {
    ADD_FAILURE() << rows.error().display();
    throw std::runtime_error(rows.error().display());
  }
  return std::move(*rows);
}

// Turns either outcome into one string, `rows` for success or the displayed error, so a single
// comparison covers both and a mismatch prints the message that came instead.
std::string failure_of(Database& db, const CatalogRelation& r) {
  auto rows = r.build_rows(db);
  return rows ? "rows" : rows.error().display();
}
std::string failure_of(Database& db, std::string_view name) { return failure_of(db, relation(name)); }

// Expected engine messages go through the same conversion to a language error, so the tests
// compare the complete displayed text without spelling out what the conversion does to it.
std::string engine_failure(engine::Error e) { return LangError::from_engine(std::move(e)).display(); }

RowValue t(std::string_view v) { return RowValue::text(std::string(v)); }
// The 32-bit collection ids widen to int64_t here without loss; a 64-bit context id is cast by its
// caller.
RowValue i(int64_t v) { return RowValue::integer(v); }
RowValue b(bool v) { return RowValue::boolean(v); }

// The views of a new database succeed with no rows and no notice, so emptiness is not treated as a
// failure. The contexts view is the exception with one row, since the base graph exists without
// being created and has the id 0.
TEST(CatalogRows, AnEmptyDatabaseHasOnlyTheBaseGraph) {
  testing::CatalogFixture fixture;
  for (std::string_view name : {"db_tables", "db_columns", "db_indexes", "db_edges", "pg_description"}) {
    CatalogRows rows = rows_of(fixture.db(), name);
    EXPECT_TRUE(rows.rows.empty()) << name;
    EXPECT_FALSE(rows.notice) << name;
  }
  EXPECT_EQ(rows_of(fixture.db(), "db_contexts").rows, (std::vector<CatalogRow>{{t("(base graph)"), i(0)}}));

  const CatalogColumn columns[] = {{"x"}};
  // This relation is made by hand and is not an element of the table. Its name is a known one but
  // its schema is not, so the builder must be chosen by both, and a miss must be an error rather
  // than an empty result.
  auto outside = CatalogRelation{"elsewhere", "db_tables", columns}.build_rows(fixture.db());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), "unsupported: no builder for the catalog relation `elsewhere.db_tables`");
}

TEST(CatalogRows, CollectionsColumnsAndIndexes) {
  testing::CatalogFixture fixture;
  Database& db = fixture.db();
  must(db.create_schema("sales"));
  must(db.create_schema("archive"));
  // Collections are created in the order orders, users, pairs, so their ids run against the
  // expected listing. That shows the listing is sorted by schema and name, with public first, and
  // not by id.
  const uint32_t orders = must(db.create_collection("sales", "orders", {{{"total", Kind::Real}}}));
  // The three parts are the fields, the declared types and the rules. A rule holds a field, an
  // optional generator and a required flag: `token` is generated but not required, `email` is
  // required but not generated. The last two values of each db_columns row report them as
  // required, then generated.
  CollectionDefinition users_definition{
      {{"email", Kind::Text}, {"seen", Kind::Int}, {"token", Kind::Text}, {"addr", Kind::Json}, {"v", Kind::vector(3)}},
      {{"seen", "timestamp"}},
      {ColumnRule{"token", ColumnGenerator{ColumnGenerator::Uuid4{}}, false}, ColumnRule{"email", std::nullopt, true}}};
  const uint32_t users = must(db.create_collection("public", "users", users_definition));
  const uint32_t pairs = must(db.create_collection("public", "pairs", {{{"a", Kind::Int}, {"b", Kind::Text}}}));
  must(db.put(users, "u1", {{"email", "A@x"}}));
  must(db.put(users, "u2", {{"email", "b@x"}}));
  // Each index takes a different form, so the expression column has a case for a lowered field, a
  // JSON member and a bare field. The last one is also unique.
  must(db.create_index(users, "users_email", IndexSpec{IndexSpec::Lower{"email"}}));
  must(db.create_index(users, "users_city", IndexSpec{IndexSpec::JsonMember{"addr", "city"}}));
  must(db.create_index(users, "users_seen", IndexSpec{IndexSpec::Scalar{"seen", true}}));
  must(db.commit());
  // Registered but not built yet, and one on its way out.
  fixture.add_scalar_index(pairs, "pairs_b", "b", Kind::Text, true, false, IndexExpression::lower());
  // Only the start of the drop is made, so the index remains registered and has to be listed as
  // dropping.
  must(db.begin_drop_index(testing::index_named(db, users, "users_seen")->id));

  // Each row holds the name, id, document count and column count. The column count includes
  // `_key`, so the five declared fields of users give 6 and the single field of orders gives 2.
  // Only a collection outside public carries its schema in the name.
  EXPECT_EQ(rows_of(db, "db_tables").rows,
            (std::vector<CatalogRow>{{t("pairs"), i(pairs), i(0), i(3)},
                                     {t("users"), i(users), i(2), i(6)},
                                     {t("sales.orders"), i(orders), i(0), i(2)}}));

  const std::vector<CatalogRow> columns = rows_of(db, "db_columns").rows;
  // The sum follows the listing order: pairs takes rows 0 to 2, users 3 to 8 and orders 9 to 10.
  // It is asserted because the checks below index up to row 10.
  ASSERT_EQ(columns.size(), 3u + 6u + 2u);
  EXPECT_EQ(columns[0], (CatalogRow{t("pairs"), t("_key"), t("Text"), t("TEXT"), i(1), b(true), b(false)}));
  EXPECT_EQ(columns[3], (CatalogRow{t("users"), t("_key"), t("Text"), t("TEXT"), i(1), b(true), b(false)}));
  EXPECT_EQ(columns[4], (CatalogRow{t("users"), t("email"), t("Text"), t("TEXT"), i(2), b(true), b(false)}));
  // The third value is the stored kind and the fourth the SQL type. Here the declared text
  // `timestamp` is passed through as written, while a field without a declaration gets the SQL
  // name of its kind.
  EXPECT_EQ(columns[5], (CatalogRow{t("users"), t("seen"), t("Int"), t("timestamp"), i(3), b(false), b(false)}));
  EXPECT_EQ(columns[6], (CatalogRow{t("users"), t("token"), t("Text"), t("TEXT"), i(4), b(false), b(true)}));
  EXPECT_EQ(columns[7], (CatalogRow{t("users"), t("addr"), t("Json"), t("JSONB"), i(5), b(false), b(false)}));
  EXPECT_EQ(columns[8], (CatalogRow{t("users"), t("v"), t("Vector(3)"), t("VECTOR(3)"), i(6), b(false), b(false)}));
  EXPECT_EQ(columns[10],
            (CatalogRow{t("sales.orders"), t("total"), t("Real"), t("DOUBLE PRECISION"), i(2), b(false), b(false)}));

  // Indexes are grouped by collection in the order of db_tables, and within users they keep their
  // creation order. A plain field has a null expression. An index that is still being built or
  // dropped is listed too, and only the last value tells its state.
  EXPECT_EQ(rows_of(db, "db_indexes").rows,
            (std::vector<CatalogRow>{
                {t("pairs"), t("pairs_b"), t("btree"), t("b"), t("lower"), t("building (after 0)")},
                {t("users"), t("users_email"), t("btree"), t("email"), t("lower"), t("ready")},
                {t("users"), t("users_city"), t("btree"), t("addr"), t("->>'city'"), t("ready")},
                {t("users"), t("users_seen"), t("btree"), t("seen"), RowValue::null(), t("dropping")},
            }));

  // With no part of the graph requested, the snapshot still holds schemas, collections and
  // indexes. The schema list is sorted, archive before sales although sales was created first, and
  // leaves out the built-in public.
  auto snapshot = must(take_catalog_snapshot(db, GraphPart::None));
  EXPECT_EQ(snapshot.schemas, (std::vector<std::string>{"archive", "sales"}));
  // Position 1 is users, as in db_tables. The key is the SQL text of the indexed expression, where
  // db_indexes shows the field and the expression apart.
  EXPECT_EQ(snapshot.collections[1].indexes[0].key, "lower(email)");
  EXPECT_EQ(snapshot.collections[1].indexes[1].key, "(addr->>'city')");
  EXPECT_EQ(snapshot.collections[1].indexes[2].key, "seen");
  // Uniqueness is checked on the snapshot because the db_indexes rows have no column for it.
  EXPECT_TRUE(snapshot.collections[1].indexes[2].unique);
}

// The edges view is derived by walking stored edges, so its cost must follow the number of
// distinct runs and not the number of edges. The second half checks how rows are named when a type
// has lost its name and when an edge lies in a named context.
TEST(CatalogRows, EdgesAreFoundOncePerRunOfSharedEnds) {
  GraphFixture fixture;
  Database& db = fixture.db();
  const uint32_t people = must(db.create_collection("public", "people", {}));
  const EntityId hub = fixture.doc("hub");
  for (int n = 0; n < 10'000; ++n) {
    // The person is stored first because the link needs its id as the target. Every edge has the
    // same source, type, target collection and context, which makes the ten thousand edges one
    // run.
    must(db.link(hub, "knows", must(db.put(people, "p" + std::to_string(n), JsonValue::object())),
                 JsonValue::object()));
  }
  must(db.commit());
  GraphShape shape;
  must(walk_edge_shapes(db, shape));
  // One descent suffices for 10,000 edges, since the walk skips the rest of a run once it has seen
  // its shape. A walk that visited every edge would give the same rows and fail only here.
  EXPECT_EQ(shape.descents, 1u);
  EXPECT_EQ(rows_of(db, "db_edges").rows,
            (std::vector<CatalogRow>{{t("knows"), t("c"), t("people"), t("(base graph)")}}));

  // Two more types; the third loses its name, and a named context holds an
  // edge back from a person.
  const EntityId p0 = must(db.entity_by_external_key(people, "p0"))->id;
  // Type numbers follow first use: `knows` is 1, `likes` 2 and `nameless` 3, which is why the last
  // one appears as `type 3` once its name is gone.
  must(db.link(p0, "likes", hub, JsonValue::object()));
  must(db.link(p0, "nameless", hub, JsonValue::object()));
  // The two numbers are how many edge types and how many contexts to name. Here that is no type
  // and one context, which is then looked up as `g1`.
  testing::add_graph_names(db, 0, 1);
  const uint64_t context = must(db.graph_context_id("g1"))->value;
  // The edge is written by its key, with type 1, which is `knows`. It runs from person to hub
  // within g1 and so gives a fourth row: the same type as the first, with the ends swapped and
  // another context.
  must(db.put_edge_entries(EdgeKey{p0, {1}, hub, {context}}, {}));
  auto writer = must(db.begin_store_write());
  ASSERT_TRUE(must(engine::store::lift(
      writer->remove(engine::catalog::graph_name_lookup_key(GraphNameKind::EdgeType, "nameless")))));

  // Rows of the base graph come first, ordered by type number, then those of g1. A type without a
  // name falls back to its number and does not fail the view.
  EXPECT_EQ(rows_of(db, "db_edges").rows,
            (std::vector<CatalogRow>{{t("knows"), t("c"), t("people"), t("(base graph)")},
                                     {t("likes"), t("people"), t("c"), t("(base graph)")},
                                     {t("type 3"), t("people"), t("c"), t("(base graph)")},
                                     {t("knows"), t("people"), t("c"), t("g1")}}));
  EXPECT_EQ(rows_of(db, "db_contexts").rows,
            (std::vector<CatalogRow>{{t("(base graph)"), i(0)}, {t("g1"), i(static_cast<int64_t>(context))}}));
}

// Edges of type 1 from `sources` distinct entities of collection 1 into
// collection 2, written as bare primary entries: the walk reads no more.
void write_edge_runs(Database& db, uint64_t sources) {
  auto writer = must(db.begin_store_write());
  for (uint64_t s = 1; s <= sources; ++s) {
    // Only the source number changes, from 1 up to the requested count. Every edge ends at entity
    // 1 of collection 2 with type 1 in context 0, so each source begins a run of its own while all
    // of them describe one and the same shape.
    const EdgeKey key{EntityId{s, {1}}, {1}, EntityId{1, {2}}, {0}};
    must(engine::store::lift(writer->put(engine::catalog::edge_key(tag::PRIMARY_EDGE, key, 0), {})));
  }
}

TEST(CatalogRows, TheEdgeWalkStopsAtItsBoundWithANotice) {
  GraphFixture fixture;
  Database& db = fixture.db();
  testing::add_graph_names(db, 1, 0);
  // One run more than the cap is the smallest graph that must make the walk stop.
  write_edge_runs(db, EDGE_WALK_DESCENTS + 1);
  CatalogRows rows = rows_of(db, "db_edges");
  // All the runs collapse into one row. The type is named `t1` by the fixture call, and collection
  // 2, which was never created, is shown by its number instead of failing the view.
  EXPECT_EQ(rows.rows, (std::vector<CatalogRow>{{t("t1"), t("c"), t("collection 2"), t("(base graph)")}}));
  // The notice is compared in full because it tells the reader that the rows may be incomplete.
  // Its 65536 is the cap, so a change of EDGE_WALK_DESCENTS has to change this text too.
  EXPECT_EQ(rows.notice,
            "db_edges stopped at 65536 descents of the edge keyspace: the graph shape is DERIVED from written edges "
            "(GRAPH_CONTRACT 2.5) and the rows below are the triples found up to that cap, not every triple in the "
            "graph");
  EXPECT_FALSE(rows_of(db, "db_contexts").notice) << "only the edge walk stops";
}

TEST(CatalogRows, ACollectionBeingDroppedOrAPoisonedDatabaseFailsEveryRelation) {
  testing::CatalogFixture fixture;
  Database& db = fixture.db();
  must(db.create_collection("public", "keep", {}));
  const uint32_t doomed = must(db.create_collection("public", "doomed", {}));
  must(db.commit());
  // Beginning the drop without finishing it leaves the collection registered but no longer live,
  // which is the state under test.
  must(db.begin_drop_collection(doomed, engine::catalog::DropMode::Cascade));
  // The expected text is taken from the engine's own refusal for this collection, and the next
  // check makes sure that the refusal is about the drop and not some other failure.
  const std::string dropping = engine_failure(db.live_collection(doomed).error());
  EXPECT_NE(dropping.find("is DROPPING"), std::string::npos) << dropping;
  // Even relations with fixed content, such as spatial_ref_sys, must fail, so no builder may
  // answer before the state of the database has been checked.
  for (const CatalogRelation& r : CatalogRelation::all()) EXPECT_EQ(failure_of(db, r), dropping) << r.name;

  must(db.drop_collection(doomed));
  // Once the drop is finished the relations work again, and only `keep` is left to list.
  EXPECT_EQ(rows_of(db, "db_tables").rows.size(), 1u);
  // Poisoning comes last because every relation fails from here on, with the engine's general
  // failure rather than the earlier message about dropping.
  db.poison();
  for (const CatalogRelation& r : CatalogRelation::all()) {
    EXPECT_EQ(failure_of(db, r), engine_failure(engine::Error::failed())) << r.name;
  }
}

// A graph database with the given raw entries added to the primary tree.
std::string graph_failure(const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& entries,
                          std::string_view relation_name) {
  // Each call makes a database of its own, so one damaged entry cannot cause the failure expected
  // of another case.
  GraphFixture fixture;
  Database& db = fixture.db();
  // This names two edge types and one context. The cases below rely on it: type 3 and context 2
  // are the first unknown numbers, and three name entries exist before any are added.
  testing::add_graph_names(db, 2, 1);
  auto writer = must(db.begin_store_write());
  for (const auto& [key, value] : entries) must(engine::store::lift(writer->put(key, value)));
  return failure_of(db, relation_name);
}

TEST(CatalogRows, DamagedGraphEntriesFailTheGraphViews) {
  using Bytes = std::vector<uint8_t>;
  const Bytes id_5 = engine::store::encode_integer_key(5);
  const Bytes zero = engine::store::encode_integer_key(0);
  // A well-formed number followed by one more byte must be refused, which requires the decoder to
  // check that it has used up the whole value.
  Bytes trailing = id_5;
  trailing.push_back(0);
  const EntityId a{1, {1}}, z{2, {1}};
  struct Case {
    std::vector<std::pair<Bytes, Bytes>> entries;
    std::string_view relation;
    std::string_view corrupt;
  };
  // A lookup key is the tag, a kind byte and the name. The cases break one part each: a kind of 2,
  // a missing kind, a name ending in the middle of a UTF-8 sequence, then an id that is zero,
  // overlong or empty. The edge cases use numbers nothing was registered for, unlike `nameless`
  // above, which lost only its lookup entry and is still shown.
  const Case cases[] = {
      {{{{tag::GRAPH_NAME_LOOKUP, 2, 'x'}, id_5}}, "db_contexts", "graph name lookup key"},
      {{{{tag::GRAPH_NAME_LOOKUP}, id_5}}, "db_edges", "graph name lookup key"},
      {{{{tag::GRAPH_NAME_LOOKUP, 0, 'x', 0xC3}, id_5}}, "db_contexts", "graph name lookup encoding"},
      {{{{tag::GRAPH_NAME_LOOKUP, 1, 'x'}, zero}}, "db_contexts", "graph name lookup value"},
      {{{{tag::GRAPH_NAME_LOOKUP, 1, 'x'}, trailing}}, "db_contexts", "graph name lookup value"},
      {{{{tag::GRAPH_NAME_LOOKUP, 1, 'x'}, {}}}, "db_contexts", "graph name lookup value"},
      {{{engine::catalog::edge_key(tag::PRIMARY_EDGE, EdgeKey{a, {3}, z, {0}}, 0), {}}},
       "db_edges",
       "stored edge has unknown type/context identity"},
      // The key's own decoder refuses edge type 0 first.
      {{{engine::catalog::edge_key(tag::PRIMARY_EDGE, EdgeKey{a, {0}, z, {0}}, 0), {}}},
       "db_edges",
       "graph edge key fields"},
      {{{engine::catalog::edge_key(tag::PRIMARY_EDGE, EdgeKey{a, {1}, z, {2}}, 0), {}}},
       "db_edges",
       "stored edge has unknown type/context identity"},
  };
  for (const Case& c : cases) {
    // The expected error is built from the same short description that the case carries, so the
    // test pins which check refuses the entry and not merely that one does.
    EXPECT_EQ(graph_failure(c.entries, c.relation), engine_failure(engine::Error::corrupt(c.corrupt))) << c.corrupt;
  }
  // The other relations do not read the graph.
  EXPECT_EQ(graph_failure(cases[0].entries, "db_tables"), "rows");

  // 8,193 well-formed entries pass the bound.
  std::vector<std::pair<Bytes, Bytes>> names;
  // Three names exist already, so adding GRAPH_NAME_ENTRIES - 2 more gives a total of one above
  // the bound. With a bound of 8,192 that is 8,190 new entries and 8,193 in all.
  for (uint64_t n = 1; n <= GRAPH_NAME_ENTRIES + 1 - 3; ++n) {
    names.emplace_back(engine::catalog::graph_name_lookup_key(GraphNameKind::Context, "n" + std::to_string(n)),
                       engine::store::encode_integer_key(n));
  }
  EXPECT_EQ(graph_failure(names, "db_contexts"),
            engine_failure(engine::Error::corrupt("graph name dictionary bound exceeded")));
  // Taking one entry away leaves exactly the bound, which must still be accepted: the limit is
  // inclusive.
  names.pop_back();
  EXPECT_EQ(graph_failure(names, "db_contexts"), "rows");
}

// --- The PostgreSQL relations.

RowValue n() { return RowValue::null(); }
RowValue f(double v) { return RowValue::floating(v); }

// One column of every row, in row order.
std::vector<RowValue> column_of(const std::vector<CatalogRow>& rows, size_t column) {
  // The checked access throws when a row is narrower than the requested column, so a wrong column
  // number ends the test instead of reading beyond the row.
  std::vector<RowValue> values;
  for (const CatalogRow& row : rows) values.push_back(row.at(column));
  return values;
}

// The adjacent raw strings join into one without line breaks, since the text is compared exactly.
// Its length of 256 is checked separately below.
constexpr std::string_view SRTEXT =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
    R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)"
    R"(UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]])";

TEST(PostgresRows, AnEmptyDatabaseHasTheBuiltInSchemasTypesAndSpatialReference) {
  testing::CatalogFixture fixture;
  Database& db = fixture.db();
  EXPECT_EQ(rows_of(db, "schemata").rows,
            (std::vector<CatalogRow>{
                {t("dravino"), t("public"), t("postgres"), n(), n(), t("UTF8"), n()},
                {t("dravino"), t("pg_catalog"), t("postgres"), n(), n(), t("UTF8"), n()},
                {t("dravino"), t("information_schema"), t("postgres"), n(), n(), t("UTF8"), n()},
            }));
  EXPECT_EQ(rows_of(db, "pg_namespace").rows,
            (std::vector<CatalogRow>{{i(2200), t("public"), i(10), n()},
                                     {i(11), t("pg_catalog"), i(10), n()},
                                     {i(13000), t("information_schema"), i(10), n()}}));

  const std::vector<CatalogRow> types = rows_of(db, "pg_type").rows;
  // Types are listed by ascending OID, array types among the others. The positions used below
  // depend on this order: int8 is at 2, its array type at 7 and geometry at 15.
  EXPECT_EQ(column_of(types, 0), (std::vector<RowValue>{i(16), i(17), i(20), i(25), i(701), i(1000), i(1009), i(1016),
                                                         i(1022), i(1082), i(1182), i(1184), i(1185), i(3802),
                                                         i(3807), i(18000), i(18001)}));
  // A type and its array type point at each other: this row gives 1016 as its array type, and row
  // 7 gives 20 as its element type. Changing one number alone would break the link.
  EXPECT_EQ(types[2], (CatalogRow{i(20), t("int8"), i(11), i(10), i(8), b(true), t("b"), t("N"), b(false), b(true),
                                  t(","), i(0), i(0), i(1016), b(false), i(0), i(-1), i(0)}));
  EXPECT_EQ(types[7], (CatalogRow{i(1016), t("_int8"), i(11), i(10), i(-1), b(false), t("b"), t("A"), b(false),
                                  b(true), t(","), i(0), i(20), i(0), b(false), i(0), i(-1), i(0)}));
  // Geometry belongs to schema 2200, which is public, and not to pg_catalog like int8. It has no
  // array type, so that link is 0.
  EXPECT_EQ(types[15], (CatalogRow{i(18000), t("geometry"), i(2200), i(10), i(-1), b(false), t("b"), t("U"), b(false),
                                   b(true), t(","), i(0), i(0), i(0), b(false), i(0), i(-1), i(0)}));

  EXPECT_EQ(SRTEXT.size(), 256u);
  EXPECT_EQ(rows_of(db, "spatial_ref_sys").rows,
            (std::vector<CatalogRow>{
                {i(4326), t("EPSG"), i(4326), t(SRTEXT), t("+proj=longlat +datum=WGS84 +no_defs")}}));

  for (std::string_view name : {"information_schema.tables", "information_schema.columns", "table_constraints",
                                "key_column_usage", "pg_class", "pg_attribute", "pg_index", "pg_indexes",
                                "pg_description", "pg_constraint", "pg_tables", "geometry_columns"}) {
    EXPECT_TRUE(rows_of(db, name).rows.empty()) << name;
  }
  // Every relation of the table has a builder.
  for (const CatalogRelation& r : CatalogRelation::all()) EXPECT_EQ(failure_of(db, r), "rows") << r.name;
}

// One database is read through all the PostgreSQL relations, so the tests can check that they
// agree: the same OIDs link tables, constraints, attributes and indexes, and the same column
// positions appear in each.
TEST(PostgresRows, CollectionsAsTablesColumnsConstraintsAndIndexes) {
  testing::CatalogFixture fixture;
  Database& db = fixture.db();
  must(db.create_schema("sales"));
  const uint32_t orders = must(db.create_collection("sales", "orders", {{{"total", Kind::Real}}}));
  // `email` is the only field that is both generated and required, so it alone must show a default
  // and, beside `_key`, refuse nulls. `seen` is stored as an integer but declared as a timestamp,
  // and must be shown by its declaration.
  CollectionDefinition users_definition{{{"name", Kind::Text},
                                         {"age", Kind::Int},
                                         {"email", Kind::Text},
                                         {"seen", Kind::Int},
                                         {"addr", Kind::Json},
                                         {"spot", Kind::Point},
                                         {"area", Kind::Geo}},
                                        {{"seen", "timestamptz"}},
                                        {ColumnRule{"email", ColumnGenerator{ColumnGenerator::Ulid{}}, true}}};
  const uint32_t users = must(db.create_collection("public", "users", users_definition));
  must(db.create_collection("public", "plain", {}));
  must(db.put(users, "u1", {{"name", "a"}}));
  must(db.put(users, "u2", {{"name", "b"}}));
  must(db.put(users, "u3", {{"name", "c"}}));
  must(db.create_index(users, "email_idx", IndexSpec{IndexSpec::Scalar{"email", true}}));
  must(db.create_index(users, "email_lower", IndexSpec{IndexSpec::Lower{"email"}}));
  must(db.create_index(users, "users_city", IndexSpec{IndexSpec::JsonMember{"addr", "city"}}));
  must(db.create_index(users, "spot_idx", IndexSpec{IndexSpec::SpatialPoint{"spot"}}));
  // The name holds a quote-worthy mix of spaces and semicolons. It must appear unchanged where a
  // relation gives the bare name, and as one quoted identifier inside the CREATE INDEX text.
  must(db.create_index(users, "x; DROP TABLE users; --", IndexSpec{IndexSpec::Scalar{"name"}}));
  must(db.create_index(users, "users_age", IndexSpec{IndexSpec::Scalar{"age"}}));
  must(db.create_index(orders, "orders_total", IndexSpec{IndexSpec::Scalar{"total"}}));
  must(db.commit());
  fixture.add_scalar_index(orders, "orders_building", "total", Kind::Text);
  // The index stays registered while its drop is under way, so it keeps its place in the listings
  // and differs only in its state flags.
  must(db.begin_drop_index(testing::index_named(db, users, "users_age")->id));

  // information_schema: public first, then sales; the primary key on _key.
  EXPECT_EQ(column_of(rows_of(db, "information_schema.tables").rows, 2),
            (std::vector<RowValue>{t("plain"), t("users"), t("orders")}));
  EXPECT_EQ(rows_of(db, "information_schema.tables").rows[2],
            (CatalogRow{t("dravino"), t("sales"), t("orders"), t("BASE TABLE"), n(), n(), n(), n(), n(), t("YES"),
                        t("NO"), n()}));
  const std::vector<CatalogRow> columns = rows_of(db, "information_schema.columns").rows;
  // `plain` has only `_key`, users has seven fields beside it and orders has one. Users therefore
  // takes rows 1 to 8, and row 10 is the `total` of orders.
  ASSERT_EQ(columns.size(), 1u + 8u + 2u);
  auto column = [](std::string_view name, int64_t position, RowValue default_value, std::string_view nullable,
                   std::string_view data_type, std::string_view udt_schema, std::string_view udt) {
    // Only the parts that differ between the columns of users are passed in; the rest is constant.
    // The type's schema is a parameter because geometry lives in public and the other types in
    // pg_catalog.
    return CatalogRow{t("dravino"), t("public"), t("users"), t(name), i(position), std::move(default_value),
                      t(nullable), t(data_type), n(), n(), n(), n(), t("dravino"), t(udt_schema), t(udt)};
  };
  EXPECT_EQ(columns[1], column("_key", 1, n(), "NO", "text", "pg_catalog", "text"));
  EXPECT_EQ(columns[2], column("name", 2, n(), "YES", "text", "pg_catalog", "text"));
  EXPECT_EQ(columns[3], column("age", 3, n(), "YES", "bigint", "pg_catalog", "int8"));
  // The generator is shown as a default expression, and the required flag makes the column not
  // nullable.
  EXPECT_EQ(columns[4], column("email", 4, t("ulid()"), "NO", "text", "pg_catalog", "text"));
  EXPECT_EQ(columns[5], column("seen", 5, n(), "YES", "timestamp with time zone", "pg_catalog", "timestamptz"));
  EXPECT_EQ(columns[6], column("addr", 6, n(), "YES", "jsonb", "pg_catalog", "jsonb"));
  EXPECT_EQ(columns[7], column("spot", 7, n(), "YES", "USER-DEFINED", "public", "geometry"));
  EXPECT_EQ(columns[8], column("area", 8, n(), "YES", "USER-DEFINED", "public", "geometry"));
  EXPECT_EQ(columns[10][7], t("double precision"));

  EXPECT_EQ(rows_of(db, "table_constraints").rows[1],
            (CatalogRow{t("dravino"), t("public"), t("users_pkey"), t("dravino"), t("public"), t("users"),
                        t("PRIMARY KEY"), t("NO"), t("NO"), t("YES")}));
  // The constraint is called orders_pkey without its schema, which has a column of its own,
  // although the OID is hashed from `sales.orders_pkey`.
  EXPECT_EQ(rows_of(db, "key_column_usage").rows[2],
            (CatalogRow{t("dravino"), t("sales"), t("orders_pkey"), t("dravino"), t("sales"), t("orders"), t("_key"),
                        i(1), n()}));

  // pg_catalog.
  const std::vector<CatalogRow> constraints = rows_of(db, "pg_constraint").rows;
  // The first number is the constraint's OID and 91212596 that of the users table, both pinned in
  // the OID test. The closing `1` is the position of `_key`, given as text.
  EXPECT_EQ(constraints[1], (CatalogRow{i(1'065'632'588), t("users_pkey"), i(2200), t("p"), b(false), b(false),
                                        b(true), i(91'212'596), i(0), i(0), t("1")}));
  EXPECT_EQ(constraints[2], (CatalogRow{i(502'488'197), t("orders_pkey"), i(779'444'470), t("p"), b(false), b(false),
                                        b(true), i(1'813'007'371), i(0), i(0), t("1")}));

  const std::vector<CatalogRow> classes = rows_of(db, "pg_class").rows;
  // The 3.0 is the document count after the three puts, a floating value and not an integer. The
  // true after it says that the table has indexes, and the 8 counts its columns including `_key`.
  EXPECT_EQ(classes[1], (CatalogRow{i(91'212'596), t("users"), i(2200), i(0), i(10), i(0), i(0), f(3.0), i(0),
                                    b(true), b(false), t("p"), t("r"), i(8), i(0), b(false), b(false), b(false),
                                    b(false), b(true), t("d"), b(false), i(0), n(), n()}));
  // The primary key that pg_constraint reports for every collection does not count as an index, so
  // this flag stays false. pg_tables must give the same answer below.
  EXPECT_EQ(classes[0][9], b(false)) << "plain has no index";
  EXPECT_EQ(classes[0][7], f(0.0));
  EXPECT_EQ(column_of(rows_of(db, "pg_tables").rows, 4), (std::vector<RowValue>{b(false), b(true), b(true)}));
  EXPECT_EQ(rows_of(db, "pg_tables").rows[2],
            (CatalogRow{t("sales"), t("orders"), t("postgres"), n(), b(true), b(false), b(false), b(false)}));

  const std::vector<CatalogRow> attributes = rows_of(db, "pg_attribute").rows;
  // Both relations list the same columns in the same order, which is why the users rows can be cut
  // out at 1 to 8 again.
  ASSERT_EQ(attributes.size(), columns.size());
  EXPECT_EQ(attributes[1], (CatalogRow{i(91'212'596), t("_key"), i(25), i(-1), i(-1), i(1), i(0), i(-1), b(false),
                                       t("x"), t("i"), b(true), b(false), t(""), t(""), b(false), b(true), i(0),
                                       i(0)}));
  // _key, name, age, email, seen, addr, spot, area of users.
  const std::vector<CatalogRow> user_attributes(attributes.begin() + 1, attributes.begin() + 9);
  EXPECT_EQ(column_of(user_attributes, 2),
            (std::vector<RowValue>{i(25), i(25), i(20), i(25), i(1184), i(3802), i(18000), i(18000)}));
  // Only `age` and `seen` have a fixed length, 8 bytes. The same two must be passed by value and
  // have plain storage in the next two checks, so the three properties have to change together.
  EXPECT_EQ(column_of(user_attributes, 4),
            (std::vector<RowValue>{i(-1), i(-1), i(8), i(-1), i(8), i(-1), i(-1), i(-1)}));
  EXPECT_EQ(column_of(user_attributes, 8),
            (std::vector<RowValue>{b(false), b(false), b(true), b(false), b(true), b(false), b(false), b(false)}));
  EXPECT_EQ(column_of(user_attributes, 9),
            (std::vector<RowValue>{t("x"), t("x"), t("p"), t("x"), t("p"), t("x"), t("x"), t("x")}));
  EXPECT_EQ(column_of(user_attributes, 11),
            (std::vector<RowValue>{b(true), b(false), b(false), b(true), b(false), b(false), b(false), b(false)}));
  // Only the generated `email` has a default. `_key` is required but has none, so the two flags
  // are independent.
  EXPECT_EQ(column_of(user_attributes, 12),
            (std::vector<RowValue>{b(false), b(false), b(false), b(true), b(false), b(false), b(false), b(false)}));

  // Indexes: users' six in registry order, then orders' two.
  const std::vector<CatalogRow> indexes = rows_of(db, "pg_indexes").rows;
  // The index family picks the access method, gist for the point and btree for the others.
  // Expressions keep their own parentheses inside the column list, a JSON member thus having two
  // pairs. Indexes being dropped or built still get a definition.
  EXPECT_EQ(column_of(indexes, 4),
            (std::vector<RowValue>{
                t("CREATE UNIQUE INDEX email_idx ON public.users USING btree (email)"),
                t("CREATE INDEX email_lower ON public.users USING btree (lower(email))"),
                t("CREATE INDEX users_city ON public.users USING btree ((addr->>'city'))"),
                t("CREATE INDEX spot_idx ON public.users USING gist (spot)"),
                t("CREATE INDEX \"x; DROP TABLE users; --\" ON public.users USING btree (name)"),
                t("CREATE INDEX users_age ON public.users USING btree (age)"),
                t("CREATE INDEX orders_total ON sales.orders USING btree (total)"),
                t("CREATE INDEX orders_building ON sales.orders USING btree (total)"),
            }));
  // The last value is compared with itself, since the definition was checked just above; this line
  // is about the name, which stays unquoted here.
  EXPECT_EQ(indexes[4], (CatalogRow{t("public"), t("users"), t("x; DROP TABLE users; --"), n(), indexes[4][4]}));

  const std::vector<CatalogRow> pg_index = rows_of(db, "pg_index").rows;
  EXPECT_EQ(pg_index[0], (CatalogRow{i(index_oid("email_idx")), i(91'212'596), i(1), i(1), b(true), b(false), b(false),
                                     b(true), b(false), b(true), b(true), b(true), t("4")}));
  // indkey: the indexed field's position, lower(email) and addr->>'city'
  // pointing at their fields; the name index at the first declared field.
  EXPECT_EQ(column_of(pg_index, 12),
            (std::vector<RowValue>{t("4"), t("4"), t("6"), t("7"), t("2"), t("3"), t("2"), t("2")}));
  // valid, ready, live: the dropping users_age, the ready orders_total and
  // the building orders_building.
  auto states = [&](size_t row) { return std::vector<RowValue>(pg_index[row].begin() + 9, pg_index[row].begin() + 12); };
  EXPECT_EQ(states(5), (std::vector<RowValue>{b(false), b(false), b(false)}));
  EXPECT_EQ(states(6), (std::vector<RowValue>{b(true), b(true), b(true)}));
  // A building index counts as live only, which tells it apart from the dropping one, for which
  // all three flags are false.
  EXPECT_EQ(states(7), (std::vector<RowValue>{b(false), b(false), b(true)}));

  // PostGIS.
  EXPECT_EQ(rows_of(db, "geometry_columns").rows,
            (std::vector<CatalogRow>{
                {t("dravino"), t("public"), t("users"), t("spot"), i(2), i(4326), t("POINT")},
                {t("dravino"), t("public"), t("users"), t("area"), i(2), i(4326), t("GEOMETRY")},
            }));
  // The user schema joins the built-in three.
  EXPECT_EQ(column_of(rows_of(db, "pg_namespace").rows, 1),
            (std::vector<RowValue>{t("public"), t("pg_catalog"), t("information_schema"), t("sales")}));
  EXPECT_EQ(rows_of(db, "schemata").rows.size(), 4u);
}

// Straight from a snapshot: what the engine cannot easily be made to hold.
TEST(PostgresRows, NamesThatNeedQuotingAndCollectionsWithoutCountsOrIndexes) {
  // The fourth member is the document count, left empty here. The builders take a snapshot, so no
  // database is needed for this test.
  SnapshotCollection items{"Shop", "Order Items", 7, std::nullopt, {}, {}};
  items.columns = {{Kind::Text, "_key", "TEXT", std::nullopt, true}, {Kind::Text, "Select", {}, {}, false}};
  // The key of the first index is already a quoted identifier, whereas its field is the bare name
  // used to find the column. `body` names a field that the collection does not have.
  items.indexes = {
      {"by select", "Select", "\"Select\"", std::nullopt, false, engine::catalog::IndexFamily::Scalar, {}},
      {"body_text", "body", "body", std::nullopt, false, engine::catalog::IndexFamily::Text, {}},
  };
  // Schema, collection and index name are quoted separately and only where needed, as `body_text`
  // shows by staying bare. The key must come out quoted once, not twice.
  EXPECT_EQ(index_definition(items, items.indexes[0]),
            "CREATE INDEX \"by select\" ON \"Shop\".\"Order Items\" USING btree (\"Select\")");
  EXPECT_EQ(index_definition(items, items.indexes[1]),
            "CREATE INDEX body_text ON \"Shop\".\"Order Items\" USING gin (to_tsvector('simple', body))");

  CatalogSnapshot snapshot;
  snapshot.schemas = {"Shop"};
  snapshot.collections.push_back(items);
  // This collection comes after the one in `Shop`, and the rows below keep that order: the
  // builders follow the snapshot and do not sort it again.
  snapshot.collections.push_back(SnapshotCollection{"public", "bare", 8, std::nullopt, {items.columns[0]}, {}});
  // The text index's field matches no column.
  EXPECT_EQ(column_of(pg_index_rows(snapshot), 12), (std::vector<RowValue>{t("2"), t("0")}));
  const std::vector<CatalogRow> classes = pg_class_rows(snapshot);
  // An unknown document count is reported as 0.0, the same as an empty collection.
  EXPECT_EQ(column_of(classes, 7), (std::vector<RowValue>{f(0.0), f(0.0)}));
  EXPECT_EQ(column_of(classes, 9), (std::vector<RowValue>{b(true), b(false)}));
  EXPECT_EQ(column_of(pg_tables_rows(snapshot), 4), (std::vector<RowValue>{b(true), b(false)}));
  // The three built-in schemas are added by the builder although the snapshot lists only `Shop`,
  // which follows them with its hashed OID.
  EXPECT_EQ(column_of(pg_namespace_rows(snapshot), 0),
            (std::vector<RowValue>{i(2200), i(11), i(13000), i(namespace_oid("Shop"))}));
}

}  // namespace
}  // namespace dravino::lang::catalog
