// Edge tables created by SQL and property graphs dropped: the binding the
// engine records, the refusals of a definition that is no edge table's, and
// DROP PROPERTY GRAPH over a graph that does or does not exist.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

using testing::must;

// Each test starts from two plain tables, `a` and `b`, made through the same SQL path as the
// statements under test. No edge table exists at the start, so every test can create its own under
// the name `e`.
class EdgeDefinitions : public ::testing::Test {
 protected:
  // GoogleTest's ASSERT macros return from the enclosing function and cannot be used in a
  // constructor, so a failed set-up is recorded by EXPECT and the test body still runs.
  EdgeDefinitions() {
    for (const char* sql : {"CREATE TABLE a (n INT) WITH (index: none)", "CREATE TABLE b (n INT) WITH (index: none)"}) {
      EXPECT_EQ(run(sql), "rows 0") << sql;
    }
  }
  // The outcome comes back as one text, whether a row count, a notice or an error, so a single
  // string comparison checks both success and wording.
  std::string run(std::string_view sql) { return testing::run_write_sql(db(), sql); }
  engine::database::Database& db() { return fixture.db(); }

  // Members are built before the constructor body runs, which is why that body can already call
  // db().
  testing::CatalogFixture fixture;
};

TEST_F(EdgeDefinitions, CreatesAnUnboundEdgeTable) {
  // The two ends are spelled differently on purpose: `REFERENCES a` leaves the key column out and
  // `REFERENCES b (_key)` names it. Both must be recorded alike.
  ASSERT_EQ(run("CREATE TABLE e (src TEXT REFERENCES a, dst TEXT REFERENCES b (_key), w REAL, at TIMESTAMPTZ, "
                "PRIMARY KEY (src, dst))"),
            "rows 0");
  // The lookup yields an optional id, empty for an unknown name. The dereference relies on the
  // ASSERT above having seen the table created.
  const uint32_t e = *must(db().resolve_collection("public", "e"));
  const auto descriptor = must(db().live_collection(e));
  ASSERT_TRUE(descriptor.edge_table);
  const uint32_t a = *must(db().resolve_collection("public", "a"));
  const uint32_t b = *must(db().resolve_collection("public", "b"));
  // A reference is kept as the column's name with the id of the table it points to, in the order
  // the columns were declared.
  EXPECT_EQ(descriptor.edge_table->references,
            (std::vector<engine::catalog::EdgeTableReference>{{"src", a}, {"dst", b}}));
  EXPECT_EQ(descriptor.edge_table->key_columns, (std::vector<std::string>{"src", "dst"}));
  // Creating the table does not say which end is the source. The binding stays empty until a
  // property graph declares the table.
  EXPECT_FALSE(descriptor.edge_table->binding);
  // The column catalog lists `_key` first although the definition never names it, and reports `w`,
  // declared REAL, as DOUBLE PRECISION.
  EXPECT_EQ(testing::select_text(db(), "SELECT name, declared_type FROM db_columns WHERE table = 'e'"),
            "'_key', 'TEXT'\n'src', 'TEXT'\n'dst', 'TEXT'\n'w', 'DOUBLE PRECISION'\n'at', 'TIMESTAMPTZ'");
  // This definition has one column where the existing table has four, and the answer is still a
  // notice: the name alone decides.
  EXPECT_EQ(run("CREATE TABLE IF NOT EXISTS e (src TEXT REFERENCES a)"),
            "notice: CREATE TABLE IF NOT EXISTS e: the table is already in the catalog, so nothing was created");
}

TEST_F(EdgeDefinitions, RefusesWhatIsNoEdgeTable) {
  const struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"CREATE TABLE e (src TEXT REFERENCES t, dst TEXT REFERENCES b)", "engine: `src` REFERENCES t: no table named `t`"},
      {"CREATE TABLE e (x TEXT, y TEXT, PRIMARY KEY (x, y))",
       "unsupported: PRIMARY KEY (x, y) on `e`: a row has one external key, `_key`; a key of several columns is an "
       "edge table's -- a table whose REFERENCES columns name the rows its edges join (docs/core/EDGE_TABLES.md)"},
      {"CREATE TABLE e (src TEXT REFERENCES a) WITH (index: none)",
       "unsupported: CREATE TABLE e ... WITH (...): `e` is an edge table, and there is no index over edge properties"},
      {"CREATE TABLE e (src TEXT REFERENCES a (n))",
       "unsupported: `src` REFERENCES a (n): an edge's end names a row by its key, `_key`"},
      {"CREATE TABLE e (_src TEXT REFERENCES a)",
       "unsupported: column `_src` of edge table `e`: an edge table has no `_key` -- its ends name the rows it joins, "
       "and names beginning with `_` are reserved"},
      {"CREATE TABLE e (src INT REFERENCES a)",
       "unsupported: `src` REFERENCES a table: an end names a row by its key, which is TEXT"},
      {"CREATE TABLE e (src TEXT REFERENCES a PRIMARY KEY, dst TEXT REFERENCES b, PRIMARY KEY (src, dst))",
       "unsupported: `e` names its PRIMARY KEY twice: a table has one key"},
      {"CREATE TABLE e (src TEXT REFERENCES a, w INT, PRIMARY KEY (w))",
       "unsupported: PRIMARY KEY (w) of edge table `e` must name an end: a key over properties alone needs an index "
       "over edge properties, which does not exist (docs/core/EDGE_TABLES.md §3)"},
      {"CREATE TABLE e (src TEXT REFERENCES a UNIQUE)",
       "unsupported: UNIQUE on edge table `e`: an edge table's uniqueness is its PRIMARY KEY "
       "(docs/core/EDGE_TABLES.md §3)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.sql), c.error) << c.sql;
    // A refused definition must leave no table behind. The cases also depend on this, since nearly
    // all of them reuse the name `e` and a leftover table would change the next answer.
    EXPECT_FALSE(must(db().resolve_collection("public", "e")).has_value()) << c.sql;
  }
}

TEST_F(EdgeDefinitions, DropPropertyGraph) {
  EXPECT_EQ(run("DROP PROPERTY GRAPH g"), "property graph `g` does not exist (SQLSTATE 42704)");
  EXPECT_EQ(run("DROP PROPERTY GRAPH IF EXISTS g"), "notice: DROP PROPERTY GRAPH IF EXISTS g: no such property graph");

  ASSERT_EQ(run("CREATE TABLE e (src TEXT REFERENCES a, dst TEXT REFERENCES b)"), "rows 0");
  const uint32_t e = *must(db().resolve_collection("public", "e"));
  // The graph is declared here through the engine's own calls instead of CREATE PROPERTY GRAPH:
  // open a graph write, declare edge type `knows` from `src` to `dst` under graph `g`, then
  // commit.
  must(db().begin_graph_write());
  must(db().declare_edge_type({"knows", must(db().live_collection(e)), "src", "dst", "g"}));
  must(db().commit());
  EXPECT_EQ(must(db().edge_tables_of_graph("g")), std::vector<uint32_t>{e});

  EXPECT_EQ(run("DROP PROPERTY GRAPH g"), "rows 0");
  EXPECT_TRUE(must(db().edge_tables_of_graph("g")).empty());
  // The table keeps its edge type; only the graph's name is gone.
  const auto binding = must(db().live_collection(e)).edge_table->binding;
  // The binding is read through a dereference below, so the test must stop here if the drop
  // removed it.
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->source_column, "src");
  EXPECT_EQ(binding->property_graph, "");
  // With the name cleared from its one edge table, the graph counts as missing, so a second drop
  // gets the same error as the drop of a graph never declared.
  EXPECT_EQ(run("DROP PROPERTY GRAPH g"), "property graph `g` does not exist (SQLSTATE 42704)");
}

}  // namespace
}  // namespace dravino::lang::lower
