// Property graphs declared by SQL and the statements over their edge
// tables: the refusals of a declaration, INSERT with its conflict rules,
// UPDATE and DELETE that name an end, and the edge SELECT with its
// conversions, order and EXPLAIN.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

using testing::must;

// Makes `src` the source and `dst` the destination of `e`. No LABEL is given, so the edge type
// takes the table's own name.
constexpr std::string_view kEdgeGraphDeclaration =
    "CREATE PROPERTY GRAPH g VERTEX TABLES (a, b) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY (dst) "
    "REFERENCES b)";

// The end tables a (keys a, b, c) and b (x, y, z), and the edge table e
// between them, not yet declared by a graph.
void edge_statements_schema(engine::database::Database& db) {
  for (const char* sql : {
           "CREATE TABLE a (n INT) WITH (index: none)",
           "CREATE TABLE b (n INT) WITH (index: none)",
           "INSERT INTO a (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3)",
           "INSERT INTO b (_key, n) VALUES ('x', 1), ('y', 2), ('z', 3)",
           "CREATE TABLE e (src TEXT REFERENCES a, dst TEXT REFERENCES b (_key), w REAL, at TIMESTAMPTZ, d DATE, "
           "note TEXT, PRIMARY KEY (src, dst))",
       }) {
    // CREATE TABLE and INSERT both answer with a row count, so one prefix check covers the whole
    // set-up. The statement is printed with its outcome because a failure here would break each
    // test that follows in confusing ways.
    const std::string outcome = testing::run_write_sql(db, sql);
    EXPECT_TRUE(outcome.starts_with("rows")) << sql << ": " << outcome;
  }
}

// The tables exist when a test begins, but the graph is not declared. Tests that write edges call
// declare() first; the tests of the declaration and of the undeclared refusal depend on the state
// before it.
class EdgeStatements : public ::testing::Test {
 protected:
  EdgeStatements() { edge_statements_schema(db()); }
  // Success is a notice and not "rows 0", because the engine reports that the graph is only a
  // definition over the base graph.
  void declare() { ASSERT_TRUE(run(kEdgeGraphDeclaration).starts_with("notice: ")); }
  // run() takes statements that write and select() those that return rows. EXPLAIN goes through
  // select(), even when the statement it explains is a write, because its answer is the plan's
  // text.
  std::string run(std::string_view sql) { return testing::run_write_sql(db(), sql); }
  std::string select(std::string_view sql) { return testing::select_text(db(), sql); }
  engine::database::Database& db() { return fixture.db(); }

  testing::CatalogFixture fixture;
};

TEST_F(EdgeStatements, PropertyGraphDeclaresItsEdgeTables) {
  // Refused before anything is bound, each for its own reason.
  const struct {
    const char* sql;
    const char* error;
  } refusals[] = {
      {"CREATE PROPERTY GRAPH Base VERTEX TABLES (a, b) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY "
       "(dst) REFERENCES b)",
       "engine: InvalidInput(\"`Base` cannot name a property graph: a name is 1..255 bytes and `base` is the default "
       "graph's\")"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (a) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY (src) "
       "REFERENCES a)",
       "engine: InvalidInput(\"SOURCE KEY and DESTINATION KEY name one column: an edge has two ends\")"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (a, b) EDGE TABLES (e SOURCE KEY (w) REFERENCES a DESTINATION KEY "
       "(dst) REFERENCES b)",
       "unsupported: SOURCE KEY (w): `e` declares no REFERENCES on `w`, so it names no row"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (a, b) EDGE TABLES (e SOURCE KEY (src) REFERENCES b DESTINATION KEY "
       "(dst) REFERENCES b)",
       "unsupported: SOURCE KEY (src) REFERENCES b: `e`.`src` references another table"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (a) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY "
       "(dst) REFERENCES b)",
       "unsupported: DESTINATION KEY ... REFERENCES b: `b` is not among the graph's VERTEX TABLES"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (a, nope) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY "
       "(dst) REFERENCES b)",
       "engine: no table named `nope`"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (e) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY "
       "(dst) REFERENCES b)",
       "engine: `e` is an edge table: list it under EDGE TABLES"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (a, b) EDGE TABLES (a SOURCE KEY (src) REFERENCES a DESTINATION KEY "
       "(dst) REFERENCES b)",
       "engine: `a` is not an edge table: an edge table is a table whose REFERENCES columns name the rows its edges "
       "join"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (a, b)",
       "unsupported: CREATE PROPERTY GRAPH g with no EDGE TABLES: a property graph here is recorded by the edge "
       "tables it declares, over the base graph, so one with none has nothing to hold it"},
      {"ALTER PROPERTY GRAPH g ADD VERTEX TABLES (a)", "property graph `g` does not exist (SQLSTATE 42704)"},
      {"INSERT INTO e (src, dst) VALUES ('a', 'x')",
       "engine: InvalidInput(\"`e` is an edge table no property graph has declared yet, so neither end is the "
       "source: declare it with CREATE PROPERTY GRAPH ... EDGE TABLES (e SOURCE KEY (...) ... DESTINATION KEY (...) "
       "...)\")"},
  };
  // The refusals must leave nothing behind, since the later ones and the real declaration use the
  // same `g` and `e`. `Base` is refused as `base` is, so the reserved name is matched without
  // regard to case. The ALTER and the INSERT at the end depend on `g` still being undeclared.
  for (const auto& c : refusals) EXPECT_EQ(run(c.sql), c.error) << c.sql;
  const uint32_t e = *must(db().resolve_collection("public", "e"));
  // A declaration refused halfway through its checks must not have bound the table to a source and
  // a destination.
  EXPECT_FALSE(must(db().live_collection(e)).edge_table->binding);

  EXPECT_EQ(run(kEdgeGraphDeclaration),
            "notice: property graph `g` is a definition over the base graph: GRAPH_TABLE (g ...) walks the base "
            "graph, and a label outside the graph's tables is not refused (docs/core/EDGE_TABLES.md §5.2); CREATE "
            "PROPERTY GRAPH g: 1 edge table(s) declared");
  // From here the graph can be found through its edge table, which carries the graph's name in its
  // binding.
  EXPECT_EQ(must(db().edge_tables_of_graph("g")), std::vector<uint32_t>{e});
  const auto binding = must(db().live_collection(e)).edge_table->binding;
  // Guards the dereferences below; without a binding they would be undefined behaviour.
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->source_column, "src");
  EXPECT_EQ(binding->destination_column, "dst");
  // The edge type registered under the name `e` must be the very one the table is bound to, not a
  // second one of the same name.
  EXPECT_EQ(must(db().edge_type_id("e")), binding->edge_type);

  // `f` has three references, and its key names `c`, which is one of them, so CREATE TABLE accepts
  // it. The graph below takes `s` and `t` as ends, which leaves the key naming neither. The check
  // must therefore be made again at declaration, once the ends are known.
  ASSERT_TRUE(run("CREATE TABLE f (s TEXT REFERENCES a, t TEXT REFERENCES b, c TEXT REFERENCES a, w INT, "
                  "PRIMARY KEY (c, w))")
                  .starts_with("rows"));
  // `k` has no key and valid ends, so the only thing wrong with its declaration below is the label
  // `e`, which is already taken.
  ASSERT_TRUE(run("CREATE TABLE k (s TEXT REFERENCES a, t TEXT REFERENCES b)").starts_with("rows"));
  const struct {
    // kEdgeGraphDeclaration.data() can be used as a C string here because the view covers a whole
    // literal, and the literal's terminating zero follows it.
    const char* sql;
    const char* error;
  } after[] = {
      {kEdgeGraphDeclaration.data(), "property graph `g` already exists (SQLSTATE 42P07)"},
      {"CREATE PROPERTY GRAPH h VERTEX TABLES (a, b) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY "
       "(dst) REFERENCES b)",
       "engine: `e` is already declared by a property graph: an edge table has one label, for good "
       "(docs/core/EDGE_TABLES.md §2.3)"},
      {"CREATE PROPERTY GRAPH h VERTEX TABLES (a, b) EDGE TABLES (k SOURCE KEY (s) REFERENCES a DESTINATION KEY "
       "(t) REFERENCES b LABEL e)",
       "engine: InvalidInput(\"edge type `e` already exists: an edge table's label must be new, because edges "
       "written without its types and key cannot be adopted\")"},
      {"CREATE PROPERTY GRAPH h VERTEX TABLES (a, b) EDGE TABLES (f SOURCE KEY (s) REFERENCES a DESTINATION KEY "
       "(t) REFERENCES b)",
       "engine: InvalidInput(\"the PRIMARY KEY names neither end: a key over properties alone needs an index over "
       "edge properties (docs/core/EDGE_TABLES.md §3)\")"},
  };
  // Each declaration meets state left by the successful one: the graph name `g`, the bound table
  // `e` or the edge type `e`. The case of `f` fails on its key instead.
  for (const auto& c : after) EXPECT_EQ(run(c.sql), c.error) << c.sql;
  // All the attempts at `h` were refused, so no table may carry that name.
  EXPECT_TRUE(must(db().edge_tables_of_graph("h")).empty());
}

TEST_F(EdgeStatements, InsertKeepsThePrimaryKey) {
  // Without this every INSERT below would be refused, because neither end would be known as the
  // source.
  declare();
  // These two edges are what the cases below collide with. (a, x) is the one that most of them
  // name again.
  EXPECT_EQ(run("INSERT INTO e (src, dst, w) VALUES ('a', 'x', 1.5), ('a', 'y', 2)"), "rows 2");
  // The cases run in order on the same edges, with no rollback between them. The conflict target
  // is matched as a set of columns, so (dst, src) is accepted for a key declared (src, dst), while
  // (src) alone is refused. An omitted end counts as null, and a value of the wrong type is
  // refused before anything is stored.
  const struct {
    const char* sql;
    const char* outcome;
  } cases[] = {
      {"INSERT INTO e (src, dst, w) VALUES ('a', 'z', 1), ('a', 'x', 9)",
       "duplicate key value violates the primary key of `e`: Key (src, dst)=(a, x) already exists (SQLSTATE 23505)"},
      {"INSERT INTO e (src, dst, w) VALUES ('a', 'x', 9) ON CONFLICT (dst, src) DO NOTHING", "rows 0"},
      {"INSERT INTO e (src, dst, w) VALUES ('a', 'x', 9) ON CONFLICT (src) DO NOTHING",
       "unsupported: ON CONFLICT (src) on `e`: the conflict target is the table's PRIMARY KEY (src, dst)"},
      {"INSERT INTO e (src, dst, w) VALUES ('a', 'x', 9) ON CONFLICT (src, dst) DO UPDATE SET src = EXCLUDED.src",
       "engine: InvalidInput(\"ON CONFLICT DO UPDATE SET src: `src` is part of the edge's identity\")"},
      {"INSERT INTO e (src, dst, note) VALUES ('a', 'x', 'new') ON CONFLICT (src, dst) DO UPDATE SET w = "
       "EXCLUDED.w, note = EXCLUDED.note",
       "rows 1"},
      {"INSERT INTO e (src, dst) VALUES ('nope', 'x')",
       "insert into `e` violates its reference `src`: key (nope) is not present in `a` (SQLSTATE 23503)"},
      {"INSERT INTO e (src, w) VALUES ('a', 1)",
       "null value in column `dst` of `e`: an edge has two ends (SQLSTATE 23502)"},
      {"INSERT INTO e (src, dst) VALUES ('a', 'x', 1)", "syntax error at byte 45: row 1 has 3 value(s) for 2 column(s)"},
      {"INSERT INTO e (src, dst) VALUES (1, 'x')", "parameter: `src` names a row by its TEXT key, not 1"},
      {"INSERT INTO e (src, dst, at) VALUES ('b', 'x', 1.5)",
       "parameter: `at` is declared TIMESTAMPTZ and stores whole microseconds; 1.5 is not a whole number"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.sql), c.outcome) << c.sql;
  // The first row of the refused statement stays written; DO UPDATE took
  // the row's note and dropped the w it did not give.
  EXPECT_EQ(select("SELECT dst, w, note FROM e WHERE src = 'a' ORDER BY dst"),
            "'x', NULL, 'new'\n'y', 2, NULL\n'z', 1, NULL");

  // Without a key every row is an edge of its own and nothing conflicts.
  ASSERT_TRUE(run("CREATE TABLE p (s TEXT REFERENCES a, t TEXT REFERENCES b, w INT)").starts_with("rows"));
  // A table without a key can still be declared. It goes into a second graph because `g` already
  // exists.
  ASSERT_TRUE(run("CREATE PROPERTY GRAPH h VERTEX TABLES (a, b) EDGE TABLES (p SOURCE KEY (s) REFERENCES a "
                  "DESTINATION KEY (t) REFERENCES b)")
                  .starts_with("notice"));
  // Both rows have the same ends and the same `w`, and still count as two edges.
  EXPECT_EQ(run("INSERT INTO p (s, t, w) VALUES ('a', 'x', 1), ('a', 'x', 1)"), "rows 2");
  // With no key there is nothing a conflict target could match, so the clause is refused and the
  // message shows an empty key list.
  EXPECT_EQ(run("INSERT INTO p (s, t, w) VALUES ('a', 'x', 1) ON CONFLICT (s, t) DO NOTHING"),
            "unsupported: ON CONFLICT (s, t) on `p`: the conflict target is the table's PRIMARY KEY ()");
  // Two equal lines prove that the duplicates were stored separately and that the refused INSERT
  // added no third.
  EXPECT_EQ(select("SELECT w FROM p WHERE t = 'x'"), "1\n1");
}

TEST_F(EdgeStatements, UpdateAndDeleteNameAnEnd) {
  declare();
  // Two edges leave `a` and two arrive at `x`, sharing (a, x). A statement naming one end
  // therefore touches two edges, and a second condition narrows it to one.
  ASSERT_EQ(run("INSERT INTO e (src, dst, w, note) VALUES ('a', 'x', 1, 'n'), ('a', 'y', 2, 'n'), ('b', 'x', 3, 'n')"),
            "rows 3");
  // The cases share state and their order counts. The first UPDATE removes `w` from both edges of
  // `a`, so afterwards only (b, x) can match `w = 3`. The same DELETE is given twice to show that
  // a missing edge is "rows 0" and not an error.
  const struct {
    const char* sql;
    const char* outcome;
  } cases[] = {
      {"UPDATE e SET w = NULL WHERE src = 'a'", "rows 2"},
      {"UPDATE e SET note = 'm' WHERE dst = 'x' AND w = 3", "rows 1"},
      // Strict equality: the stored 3 is not the REAL 3.0.
      {"UPDATE e SET note = 'q' WHERE dst = 'x' AND w = 3.0", "rows 0"},
      {"UPDATE e SET note = 'q' WHERE src = 'nobody'", "rows 0"},
      // The identity refusal comes before the read, which would refuse a
      // WHERE without an end.
      {"UPDATE e SET dst = 'x' WHERE w = 1",
       "engine: InvalidInput(\"UPDATE e SET dst: `dst` is the edge's identity; a new identity is a DELETE and an "
       "INSERT\")"},
      {"UPDATE e SET w = 1 WHERE note = 'n'",
       "engine: InvalidInput(\"a WHERE on `e` must name `src` or `dst`: without an end the read is every edge of the "
       "type, and there is no index over edge properties (docs/core/EDGE_TABLES.md §4.5)\")"},
      {"UPDATE e SET w = 1 WHERE src = 'a' OR dst = 'x'",
       "unsupported: a WHERE on edge table `e` is `column = value` joined by AND, naming an end: the read is that "
       "end's edges (docs/core/EDGE_TABLES.md §5.1)"},
      {"UPDATE e SET w = w + 1 WHERE src = 'a'",
       "unsupported: UPDATE e SET w = <expression>: an edge's property takes a value; a row expression over the edge "
       "has no atomic"},
      {"UPDATE e SET w = 1 WHERE _key = 'k'",
       "unsupported: `e` is an edge table and has no `_key`: name an end in the WHERE (docs/core/EDGE_TABLES.md §4)"},
      {"DELETE FROM e WHERE src = 'a' CASCADE",
       "unsupported: DELETE FROM e ... CASCADE: deleting an edge removes nothing else"},
      {"DELETE FROM e WHERE src = 'a' AND dst = 'y'", "rows 1"},
      {"DELETE FROM e WHERE src = 'a' AND dst = 'y'", "rows 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.sql), c.outcome) << c.sql;
  // Neither UPDATE that sets 'q' matched an edge, so that note appears nowhere. (a, x) lost its
  // `w` and kept 'n', and (b, x) kept 3 and took 'm'.
  EXPECT_EQ(select("SELECT src, w, note FROM e WHERE dst = 'x' ORDER BY src"), "'a', NULL, 'n'\n'b', 3, 'm'");
  // Naming the destination alone is enough for a DELETE, and it takes edges from both `a` and `b`.
  EXPECT_EQ(run("DELETE FROM e WHERE dst = 'x'"), "rows 2");
  EXPECT_EQ(select("SELECT src FROM e WHERE dst = 'x'"), "");
  // Counts the edges of the whole database and not through the table, so an edge that was merely
  // hidden from SELECT would be noticed.
  EXPECT_EQ(must(db().count_edges()), 0u);
}

TEST_F(EdgeStatements, SelectReadsOneEnd) {
  declare();
  // `at` and `d` are given as microseconds since 1970. 1500000 is one and a half seconds and reads
  // back as 00:00:01.500000Z; 86400000000 is one full day and reads back as 1970-01-02.
  ASSERT_EQ(run("INSERT INTO e (src, dst, w, at, d, note) VALUES ('b', 'x', 3, 1500000, 86400000000, 'first')"),
            "rows 1");
  // `x` and `z` share the value 2 and `y` has none, so one small set of edges tests both ties and
  // nulls in the ordering cases.
  ASSERT_EQ(run("INSERT INTO e (src, dst, w, note) VALUES ('c', 'x', 2, 'x'), ('c', 'y', NULL, 'y'), "
                "('c', 'z', 2, 'z')"),
            "rows 3");
  // With `w` of 2 for `x`, 2 for `z` and null for `y`, ascending order gives x, z, y, and DESC is
  // its exact reverse, so the null comes first there. LIMIT cuts after the sort. Column names are
  // matched by exact case, which is why `Src` and `W` are unknown. In the plans the filter lists
  // its columns alphabetically, whatever order the WHERE used, and a parenthesised AND is
  // flattened into it.
  const struct {
    const char* sql;
    const char* answer;
  } cases[] = {
      {"SELECT * FROM e WHERE src = 'b'", "'b', 'x', 3, '1970-01-01T00:00:01.500000Z', '1970-01-02', 'first'"},
      {"SELECT note AS n, src FROM e WHERE dst = 'x' AND w = 3", "'first', 'b'"},
      // Ties keep the read order, DESC reverses it; nulls sort last.
      {"SELECT note FROM e WHERE src = 'c' ORDER BY w", "'x'\n'z'\n'y'"},
      {"SELECT note FROM e WHERE src = 'c' ORDER BY w DESC", "'y'\n'z'\n'x'"},
      {"SELECT note FROM e WHERE src = 'c' ORDER BY w LIMIT 2", "'x'\n'z'"},
      {"SELECT note FROM e WHERE src = 'b' AND src = 'c' AND dst = 'y'", "'y'"},
      {"SELECT * FROM e WHERE src = 'nobody'", ""},
      {"SELECT * FROM e",
       "engine: InvalidInput(\"a WHERE on `e` must name `src` or `dst`: without an end the read is every edge of the "
       "type, and there is no index over edge properties (docs/core/EDGE_TABLES.md §4.5)\")"},
      {"SELECT Src FROM e WHERE src = 'b'", "column `Src` does not exist in `e` (SQLSTATE 42703)"},
      {"SELECT src FROM e WHERE src = 'b' ORDER BY W", "column `W` does not exist in `e` (SQLSTATE 42703)"},
      {"SELECT _key FROM e WHERE src = 'b'",
       "unsupported: the select list of edge table `e` is `*` or its columns; Key is neither"},
      {"SELECT count(*) FROM e WHERE src = 'b'",
       "unsupported: the select list of edge table `e` is `*` or its columns; Aggregate { function: Count, argument: "
       "Star } is neither"},
      {"SELECT DISTINCT src FROM e WHERE src = 'b'",
       "unsupported: SELECT DISTINCT, GROUP BY and HAVING over edge table `e`: GRAPH_TABLE ... RETURN groups edges; "
       "the table form reads one end's edges"},
      {"SELECT src FROM e WHERE src = 'b' ORDER BY w <-> '[1]'",
       "unsupported: edge table `e` is ordered by one of its columns"},
      {"SELECT src FROM e WHERE src > 'b'",
       "unsupported: a WHERE on edge table `e` is `column = value` joined by AND, naming an end: the read is that "
       "end's edges (docs/core/EDGE_TABLES.md §5.1)"},
      {"EXPLAIN SELECT src, w AS weight FROM e WHERE src = 'nobody' AND (dst = 'x' AND w = 1)",
       "statement: SELECT from edge table e\ndriver: edges of one end (docs/core/EDGE_TABLES.md §5.1), read when the "
       "statement runs\nfilter: {\"dst\":\"x\",\"src\":\"nobody\",\"w\":1}\ncolumns: src, weight\n"},
      // A write over an edge table is described as the edge write it runs,
      // not as a pass over a collection, and is refused as it would be.
      {"EXPLAIN UPDATE e SET w = 2, note = NULL WHERE src = 'c' AND dst = 'x'",
       "statement: UPDATE edge table e\ndriver: edges of one end (docs/core/EDGE_TABLES.md §5.1), read when the "
       "statement runs\nfilter: {\"dst\":\"x\",\"src\":\"c\"}\nend: src (the source): that row's edges of the "
       "table's type are read, each tested against the rest of the filter\nset: {\"note\":null,\"w\":2} (null "
       "removes the property)\nnote:  this plan was PREPARED, not run: an EXPLAIN that executed a destructive statement would be "
       "the statement\n"},
      {"EXPLAIN DELETE FROM e WHERE dst = 'y'",
       "statement: DELETE from edge table e\ndriver: edges of one end (docs/core/EDGE_TABLES.md §5.1), read when the "
       "statement runs\nfilter: {\"dst\":\"y\"}\nend: dst (the destination): that row's edges of the table's "
       "type are read, each tested against the rest of the filter\nnote:  this plan was PREPARED, not run: an "
       "EXPLAIN that executed a destructive statement would be the statement\n"},
      {"EXPLAIN UPDATE e SET w = w + 1 WHERE src = 'c'",
       "unsupported: UPDATE e SET w = <expression>: an edge's property takes a value; a row expression over the edge "
       "has no atomic"},
  };
  // The EXPLAIN of a write is in the same list because it returns text through select() and must
  // leave the edges as they are for the cases after it.
  for (const auto& c : cases) EXPECT_EQ(select(c.sql), c.answer) << c.sql;
  // One of the plans above was for an UPDATE that sets this very edge's note to NULL. The note is
  // still 'x', so EXPLAIN did not run the statement.
  EXPECT_EQ(select("SELECT note FROM e WHERE src = 'c' AND dst = 'x'"), "'x'");
}

// EXPLAIN of an edge-table write refuses what its run refuses before
// reading an edge, with the run's own text, and names the end the run reads.
TEST_F(EdgeStatements, AnExplainedWriteIsRefusedAsItsRunIs) {
  // Elements of a braced initialiser are evaluated from left to right, so the EXPLAIN is answered
  // before the write runs and both see the same edges.
  const auto explain_and_run = [&](std::string_view write) {
    return std::pair{select(fmt::format("EXPLAIN {}", write)), run(write)};
  };
  const auto [undeclared, undeclared_run] = explain_and_run("DELETE FROM e WHERE src = 'a'");
  // This comes before declare() on purpose: the missing declaration has to be reported by the plan
  // in the same words as by the run.
  EXPECT_EQ(undeclared, undeclared_run);
  EXPECT_TRUE(undeclared.starts_with("engine: InvalidInput(\"`e` is an edge table no property graph has declared"))
      << undeclared;
  declare();
  // Two of the writes name no end, one sets a column of the edge's identity and one sets a column
  // that does not exist. The table holds no edges at this point, so the refusals can only come
  // from the statement itself.
  for (const char* write : {"DELETE FROM e WHERE w = 1", "UPDATE e SET w = 1 WHERE note = 'x'",
                            "UPDATE e SET src = 'b' WHERE dst = 'x'", "UPDATE e SET w = 1, nope = 2 WHERE src = 'a'"}) {
    const auto [explained, ran] = explain_and_run(write);
    EXPECT_EQ(explained, ran) << write;
    // Equal texts alone would not show that the write was refused, so the prefix is checked as
    // well.
    EXPECT_TRUE(explained.starts_with("engine: ") || explained.starts_with("unsupported: ")) << write << ": " << explained;
  }
  // The source is read whenever the WHERE names it, the destination tested
  // on each of its edges.
  ASSERT_EQ(run("INSERT INTO e (src, dst, w) VALUES ('a', 'x', 1), ('a', 'y', 1), ('b', 'x', 1)"), "rows 3");
  // The WHERE names `dst` first, yet the plan must choose `src`: the choice does not follow the
  // order in which the conditions are written.
  EXPECT_NE(select("EXPLAIN UPDATE e SET w = 2 WHERE dst = 'x' AND src = 'a'").find("\nend: src (the source)"),
            std::string::npos);
  // Reading from `a` finds the edges to `x` and `y`; the test on `dst` keeps the first, so one row
  // is changed and not two.
  EXPECT_EQ(run("UPDATE e SET w = 2 WHERE dst = 'x' AND src = 'a'"), "rows 1");
  // With only the destination named, the edges are read from `x`: (a, x) and (b, x) go, and (a, y)
  // is not counted.
  EXPECT_EQ(run("DELETE FROM e WHERE dst = 'x'"), "rows 2");
}

// An UPDATE refused at its second edge, after the first was rewritten,
// leaves the database refusing every write until a rollback, which takes
// the half-done statement away.
TEST(EdgeStatementsPoison, AHalfDoneRewriteRefusesWritesUntilARollback) {
  // The limits are set explicitly so that a note of at most 1000 characters is enough to reach the
  // record limit. This test therefore builds its own database instead of using the EdgeStatements
  // fixture.
  testing::CatalogFixture fixture(kernel::ResourceLimits{1 << 24, 1 << 22, 1 << 30, 5000, 8, 1024});
  auto& db = fixture.db();
  edge_statements_schema(db);
  ASSERT_TRUE(testing::run_write_sql(db, kEdgeGraphDeclaration).starts_with("notice"));
  // The edge to `x` has a one-letter note and plenty of room to grow. It is the one that the
  // failing UPDATE manages to rewrite first.
  ASSERT_EQ(testing::run_write_sql(db, "INSERT INTO e (src, dst, note) VALUES ('a', 'x', 's')"), "rows 1");
  // The longest note an edge to y can carry alone.
  size_t longest = 1000;
  // Tries ever shorter notes until one fits. A refused INSERT of a single row writes nothing and
  // leaves the database usable, so no rollback is needed between tries. The first success ends the
  // loop, leaving exactly one edge to `y`, filled up to the limit.
  while (longest > 0 && !testing::run_write_sql(db, fmt::format("INSERT INTO e (src, dst, note) VALUES ('a', 'y', "
                                                                    "'{}')",
                                                                    std::string(longest, 'n')))
                              .starts_with("rows")) {
    --longest;
  }
  // If the INSERT failed for some other reason, the loop would run down to a very short note or to
  // zero, and the UPDATE below would not reach the limit.
  ASSERT_GT(longest, 500u);
  // Shows that the short edge can hold `w`, `at` and `d` together, so the failure that follows
  // must come from the long one. It also leaves `w` at 1, the value the rollback has to bring
  // back.
  EXPECT_EQ(testing::run_write_sql(db, "UPDATE e SET w = 1, at = 2, d = 0 WHERE src = 'a' AND dst = 'x'"), "rows 1");
  // w, at and d grow the long edge past the record limit.
  EXPECT_EQ(testing::run_write_sql(db, "UPDATE e SET w = 1.25, at = 3, d = 86400000000 WHERE src = 'a'"),
            "engine: InvalidInput(\"encoded edge exceeds configured record limit\")");
  // The refused INSERTs in the loop did not cause this state. Here one edge had already been
  // rewritten when the second was refused, so the database holds half a statement.
  EXPECT_TRUE(db.poisoned());
  // The row would otherwise be accepted: both keys exist and no such edge is stored. The refusal
  // comes from the state of the database, not from the statement.
  EXPECT_EQ(testing::run_write_sql(db, "INSERT INTO e (src, dst) VALUES ('b', 'x')"), "engine: Failed");
  // A DELETE is refused in the same way, so the half-done rewrite cannot be cleared by removing
  // its edges.
  EXPECT_EQ(testing::run_write_sql(db, "DELETE FROM e WHERE src = 'a'"), "engine: Failed");
  // The rollback is what ends the refusal, and it must come before the reads and writes below.
  must(db.rollback());
  EXPECT_FALSE(db.poisoned());
  // `w` of (a, x) is 1 again and not 1.25, so the rewrite was undone. Both edges and the earlier
  // UPDATE are still there, so the rollback reached back no further than the failed statement.
  EXPECT_EQ(testing::select_text(db, "SELECT dst, w FROM e WHERE src = 'a'"), "'x', 1\n'y', NULL");
  // Writes are accepted again, and both edges of `a` are found and removed.
  EXPECT_EQ(testing::run_write_sql(db, "DELETE FROM e WHERE src = 'a'"), "rows 2");
}

}  // namespace
}  // namespace dravino::lang::lower
