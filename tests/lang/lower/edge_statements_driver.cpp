// Edge-table writes and reads against PostgreSQL 15: the edge table is
// mirrored there as a table with PRIMARY KEY (src, dst) and foreign keys to
// its two end tables. The same INSERT, ON CONFLICT, UPDATE and DELETE give
// the same row counts and SQLSTATEs and leave the same edges, and the
// edges of one end ordered by w, ascending and descending, give the same
// sequence of w, nulls included. A failed statement is rolled back on both
// sides. Usage: edge_statements_driver DIR.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

using testing::sql_quote;

// Run in PostgreSQL before the cases. try_sql answers in the two forms edge_check_write gives,
// "rows N" and "sqlstate XXXXX". A PL/pgSQL block with an EXCEPTION clause undoes its own changes
// on error, which matches the rollback on the engine's side.
constexpr std::string_view kEdgeCheckPrelude = R"(SET client_min_messages = warning;
CREATE TABLE a (_key TEXT PRIMARY KEY);
CREATE TABLE b (_key TEXT PRIMARY KEY);
INSERT INTO a VALUES ('a'), ('b'), ('c');
INSERT INTO b VALUES ('x'), ('y'), ('z');
CREATE TABLE e (src TEXT REFERENCES a, dst TEXT REFERENCES b, w DOUBLE PRECISION, note TEXT, PRIMARY KEY (src, dst));
CREATE FUNCTION try_sql(q TEXT) RETURNS TEXT AS $$
DECLARE n BIGINT;
BEGIN
  EXECUTE q;
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN 'rows ' || n;
EXCEPTION WHEN OTHERS THEN
  RETURN 'sqlstate ' || SQLSTATE;
END $$ LANGUAGE plpgsql;
)";

// These are all the keys of `a`. An edge's `src` must reference one of them, so reading the edges
// of each in turn covers the whole table. A key added to `a` has to be added here too.
constexpr const char* kEdgeCheckSources[] = {"a", "b", "c"};

// "rows N", or "sqlstate XXXXX" for an error that carries one; a failed
// statement leaves nothing behind.
std::string edge_check_write(engine::database::Database& db, const std::string& sql) {
  std::string outcome = testing::run_write_sql(db, sql);
  if (outcome.starts_with("rows")) return outcome;
  // The rollback is needed because a refused INSERT of several rows can leave its earlier rows
  // written, while PostgreSQL drops the whole statement.
  if (auto r = db.rollback(); !r) return "rollback failed: " + r.error().display();
  const size_t at = outcome.rfind("(SQLSTATE ");
  // An error without a code is returned whole. It cannot equal a "rows" or "sqlstate" answer, so
  // it shows up as a difference.
  if (at == std::string::npos) return outcome;
  // The marker "(SQLSTATE " is 10 characters long and the code after it 5, so "... (SQLSTATE
  // 23505)" becomes "sqlstate 23505".
  return "sqlstate " + outcome.substr(at + 10, 5);
}

// Every edge as "src>'dst', w" in (src, dst) order, joined by '|'.
std::string edge_check_state(engine::database::Database& db) {
  std::string out;
  for (const char* src : kEdgeCheckSources) {
    // A SELECT over an edge table must name an end, so the state is gathered by one query per
    // source. The sources are visited in key order and each answer is sorted by `dst`, which
    // together gives (src, dst) order.
    std::string lines = testing::select_text(db, fmt::format("SELECT dst, w FROM e WHERE src = '{}' ORDER BY dst", src));
    size_t start = 0;
    // Splits the answer into lines and prefixes each with its source: for `a`, "'x', 1.5" and
    // "'y', 2" become "a>'x', 1.5|a>'y', 2". An empty answer skips the loop, so a source without
    // edges adds nothing.
    while (!lines.empty() && start <= lines.size()) {
      const size_t end = lines.find('\n', start);
      const std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
      out += (out.empty() ? "" : "|") + fmt::format("{}>{}", src, line);
      // The last line has no newline after it, so the search fails there and the loop ends.
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

// Returns the process's exit status: 0 once the cases are written, 1 if the set-up or the writing
// fails.
int run(const std::string& dir) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  for (const char* sql : {
           "CREATE TABLE a (n INT) WITH (index: none)",
           "CREATE TABLE b (n INT) WITH (index: none)",
           "INSERT INTO a (_key) VALUES ('a'), ('b'), ('c')",
           "INSERT INTO b (_key) VALUES ('x'), ('y'), ('z')",
           "CREATE TABLE e (src TEXT REFERENCES a, dst TEXT REFERENCES b, w REAL, note TEXT, PRIMARY KEY (src, dst))",
           "CREATE PROPERTY GRAPH g VERTEX TABLES (a, b) EDGE TABLES (e SOURCE KEY (src) REFERENCES a DESTINATION KEY "
           "(dst) REFERENCES b)",
       }) {
    const std::string outcome = testing::run_write_sql(db, sql);
    // CREATE PROPERTY GRAPH answers with a notice, not a row count, so both count as success here.
    // It must come before the statements below, because an undeclared edge table refuses writes.
    if (!outcome.starts_with("rows") && !outcome.starts_with("notice")) {
      std::fprintf(stderr, "%s: %s\n", sql, outcome.c_str());
      return 1;
    }
  }
  // The order matters, since each statement works on the edges left by those before it. The edge
  // (b, x), for instance, goes from -3 to 4 by DO UPDATE, is deleted with "rows 1", and the same
  // DELETE then finds "rows 0".
  const char* statements[] = {
      "INSERT INTO e (src, dst, w) VALUES ('a', 'x', 1.5), ('a', 'y', 2), ('a', 'z', NULL), ('b', 'x', -3)",
      "INSERT INTO e (src, dst, w) VALUES ('a', 'x', 9)",
      "INSERT INTO e (src, dst, w) VALUES ('nope', 'x', 9)",
      "INSERT INTO e (src, dst, w) VALUES ('a', 'nope', 9)",
      "INSERT INTO e (src, dst, w) VALUES (NULL, 'x', 9)",
      "INSERT INTO e (src, w) VALUES ('c', 9)",
      "INSERT INTO e (src, dst, w) VALUES ('a', 'x', 9) ON CONFLICT (dst, src) DO NOTHING",
      "INSERT INTO e (src, dst, w) VALUES ('c', 'y', 0.25) ON CONFLICT (src, dst) DO NOTHING",
      "INSERT INTO e (src, dst, note) VALUES ('a', 'x', 'n') ON CONFLICT (src, dst) DO UPDATE SET w = EXCLUDED.w, "
      "note = EXCLUDED.note",
      "INSERT INTO e (src, dst, w) VALUES ('b', 'x', 4) ON CONFLICT (src, dst) DO UPDATE SET w = EXCLUDED.w",
      "INSERT INTO e (src, dst, w) VALUES ('b', 'y', 5) ON CONFLICT (dst, src) DO UPDATE SET w = EXCLUDED.w",
      "UPDATE e SET w = 7 WHERE src = 'a' AND w = 2",
      "UPDATE e SET w = NULL WHERE dst = 'y'",
      "UPDATE e SET note = 'm' WHERE src = 'a'",
      "UPDATE e SET w = 8 WHERE src = 'c' AND dst = 'x'",
      "DELETE FROM e WHERE src = 'b' AND dst = 'x'",
      "DELETE FROM e WHERE src = 'b' AND dst = 'x'",
      "INSERT INTO e (src, dst, w) VALUES ('c', 'x', 3), ('c', 'z', -1), ('c', 'y', 6) ON CONFLICT (src, dst) "
      "DO NOTHING",
      "DELETE FROM e WHERE dst = 'z' AND src = 'a'",
      "INSERT INTO e (src, dst, w) VALUES ('a', 'z', -0.5)",
      "UPDATE e SET w = 2.5 WHERE dst = 'x' AND src = 'a'",
  };
  testing::PgCases cases;
  // Must produce exactly the text of edge_check_state: quoted `dst`, a comma and a space, `w` or
  // NULL, with '|' between edges. The outer coalesce turns the null that string_agg gives for an
  // empty table into an empty string.
  const std::string pg_state =
      "SELECT coalesce(string_agg(src || '>' || quote_literal(dst) || ', ' || coalesce(w::text, 'NULL'), '|' ORDER BY "
      "src, dst), '') FROM e;";
  for (size_t i = 0; i < std::size(statements); ++i) {
    const std::string sql = statements[i];
    cases.add(sql, fmt::format("SELECT try_sql({});", sql_quote(sql)), edge_check_write(db, sql));
    // The write runs as an argument of the previous add, so it is finished before this call reads
    // the edges. Comparing the state after each statement shows which one made the two sides
    // diverge.
    cases.add(fmt::format("edges after statement {}", i + 1), pg_state, edge_check_state(db));
  }
  for (const char* src : kEdgeCheckSources) {
    // Only `w` is compared, because the order of edges with equal `w` is not fixed in PostgreSQL.
    // Its defaults put nulls last ascending and first descending: for `c` the answers are
    // "-1,3,NULL" and "NULL,3,-1".
    for (const char* direction : {"", " DESC"}) {
      std::string ours =
          testing::select_text(db, fmt::format("SELECT w FROM e WHERE src = '{}' ORDER BY w{}", src, direction));
      // One value per line becomes a comma-separated list, the form string_agg gives on the other
      // side.
      for (char& c : ours) {
        if (c == '\n') c = ',';
      }
      cases.add(fmt::format("w of {} ordered{}", src, direction),
                fmt::format("SELECT coalesce(string_agg(coalesce(w::text, 'NULL'), ',' ORDER BY w{}), '') FROM e "
                            "WHERE src = '{}';",
                            direction, src),
                ours);
    }
  }
  return cases.write(dir, kEdgeCheckPrelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::lower

namespace edge_statements_driver {

int driver_main(int argc, char** argv) {
  // A wrong call exits with 2, which keeps it apart from the 1 of a failed run.
  if (argc != 2) {
    std::fprintf(stderr, "usage: edge_statements_driver DIR\n");
    return 2;
  }
  return dravino::lang::lower::run(argv[1]);
}

}  // namespace edge_statements_driver
