// The rows and pages of EXPLAIN against PostgreSQL 15's count(*) over the
// same rows: for SELECTs driven by a scalar index, the key range, a text
// index, a point index and a vector order, with and without filters and
// limits, the "rows: N in P page(s)" line must read the server's count N
// and P = ceil(N / 8192), at least 1; and the SELECT run after its EXPLAIN
// must still answer N rows.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "lang/explain/explain_sql.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"
#include "support/select_road.h"

namespace dravino::lang::explain {
namespace {

// The server's copy of the table. COLLATE "C" compares keys byte by byte, so the key ranges do not
// depend on the server's locale. There is no vector column, because the cases compare row counts
// only.
constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
CREATE EXTENSION postgis;
CREATE TABLE s (k text COLLATE "C" PRIMARY KEY, i bigint, t text, loc geography(Point, 4326));
)";

// More rows than one page of a SELECT holds, so a full walk takes two.
constexpr int kExplainRows = 9000;

struct ExplainCheckRow {
  std::string key, t;
  int64_t i = 0;
  double lon = 0, lat = 0;
  float v[3] = {};
};

// One vector of rows feeds both tables, so the two sides hold the same data. The seed is fixed, so
// repeated runs of one build draw the same rows.
std::vector<ExplainCheckRow> explain_check_rows() {
  std::mt19937_64 rng(58);
  const char* words[] = {"red", "green", "blue", "fruit", "stone", "sweet", "sour", "tree"};
  std::vector<ExplainCheckRow> rows;
  for (int n = 0; n < kExplainRows; ++n) {
    ExplainCheckRow row;
    // Padding to five digits makes text order equal numeric order, which the key ranges need:
    // 'k00500' sorts before 'k01000'.
    row.key = fmt::format("k{:05}", n);
    // Values run from 0 to 999, so the case `i > 2000` matches nothing and still has to report one
    // page.
    row.i = static_cast<int64_t>(rng() % 1000);
    row.t = fmt::format("{} {}", words[rng() % 8], words[rng() % 8]);
    row.lon = 13.0 + static_cast<double>(rng() % 1000) / 1000.0;
    row.lat = 52.0 + static_cast<double>(rng() % 1000) / 1000.0;
    for (float& lane : row.v) lane = static_cast<float>(rng() % 100) / 10.0f;
    rows.push_back(std::move(row));
  }
  return rows;
}

struct ExplainCheckCase {
  const char* ours;
  const char* server;  // the same rows, as a SELECT whose count is taken
};

// Only counts are compared, so the server side may drop an ORDER BY: a LIMIT returns the same
// number of rows in whatever order they come. With `i >= 10 LIMIT 25` both sides give 25.
constexpr ExplainCheckCase kExplainCases[] = {
    {"SELECT _key FROM s", "SELECT k FROM s"},
    {"SELECT i FROM s WHERE i > 900", "SELECT k FROM s WHERE i > 900"},
    {"SELECT i FROM s WHERE i > 2000", "SELECT k FROM s WHERE i > 2000"},
    {"SELECT i FROM s WHERE i BETWEEN 100 AND 199 AND t = 'red fruit'",
     "SELECT k FROM s WHERE i BETWEEN 100 AND 199 AND t = 'red fruit'"},
    {"SELECT i FROM s WHERE i < 50 OR i >= 990", "SELECT k FROM s WHERE i < 50 OR i >= 990"},
    {"SELECT _key FROM s WHERE i >= 10 ORDER BY i LIMIT 25", "SELECT k FROM s WHERE i >= 10 LIMIT 25"},
    {"SELECT _key FROM s WHERE _key BETWEEN 'k01000' AND 'k01999'", "SELECT k FROM s WHERE k BETWEEN 'k01000' AND 'k01999'"},
    {"SELECT _key FROM s WHERE _key >= 'k00500' AND i < 100", "SELECT k FROM s WHERE k >= 'k00500' AND i < 100"},
    {"SELECT _key FROM s WHERE to_tsvector('simple', t) @@ to_tsquery('simple', 'stone')",
     "SELECT k FROM s WHERE to_tsvector('simple', t) @@ to_tsquery('simple', 'stone')"},
    {"SELECT _key FROM s WHERE to_tsvector('simple', t) @@ to_tsquery('simple', 'red & tree') AND i > 500",
     "SELECT k FROM s WHERE to_tsvector('simple', t) @@ to_tsquery('simple', 'red & tree') AND i > 500"},
    {"SELECT _key FROM s WHERE ST_DWithin(loc, ST_MakePoint(13.5, 52.5)::geography, 20000)",
     "SELECT k FROM s WHERE ST_DWithin(loc, ST_MakePoint(13.5, 52.5)::geography, 20000)"},
    {"SELECT _key FROM s WHERE ST_DWithin(loc, ST_MakePoint(13.2, 52.8)::geography, 5000) AND i < 500",
     "SELECT k FROM s WHERE ST_DWithin(loc, ST_MakePoint(13.2, 52.8)::geography, 5000) AND i < 500"},
    {"SELECT _key FROM s ORDER BY emb <-> '[1,2,3]' LIMIT 10", "SELECT k FROM s LIMIT 10"},
    {"SELECT _key FROM s WHERE i < 30 ORDER BY emb <-> '[5,5,5]' LIMIT 100",
     "SELECT k FROM s WHERE i < 30 LIMIT 100"},
};

// Fills our table at once and collects the server's statements as text, then adds two cases per
// query: the rows line of its EXPLAIN and the row count of the SELECT run afterwards.
int run(const std::string& dir) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  // A setup statement that fails ends the process, since later counts would mean nothing. The
  // message is cut to 200 characters because one INSERT carries 500 rows.
  auto write = [&](const std::string& sql) {
    const std::string outcome = testing::run_write_sql(db, sql);
    if (!outcome.starts_with("rows") && !outcome.starts_with("notice")) {
      std::fprintf(stderr, "%s: %s\n", sql.substr(0, 200).c_str(), outcome.c_str());
      std::exit(1);
    }
  };
  write("CREATE TABLE s (i INT, t TEXT, emb VECTOR(3), loc GEOMETRY(Point, 4326)) WITH (index: none)");
  write("CREATE INDEX s_i ON s (i)");
  write("CREATE INDEX s_t ON s (t)");
  write("CREATE INDEX s_text ON s USING gin (to_tsvector('simple', t))");
  write("CREATE INDEX s_emb ON s USING exact (emb)");
  write("CREATE INDEX s_loc ON s USING gist (loc)");

  std::string prelude(kPrelude);
  const std::vector<ExplainCheckRow> rows = explain_check_rows();
  // Batches of 500 turn the 9000 rows into 18 INSERT statements per side.
  for (size_t from = 0; from < rows.size(); from += 500) {
    std::vector<std::string> ours, server;
    for (size_t n = from; n < std::min(rows.size(), from + 500); ++n) {
      const ExplainCheckRow& r = rows[n];
      ours.push_back(fmt::format("('{}', {}, '{}', '[{},{},{}]', ST_SetSRID(ST_MakePoint({}, {}), 4326))", r.key, r.i, r.t, r.v[0],
                                 r.v[1], r.v[2], r.lon, r.lat));
      server.push_back(fmt::format("('{}', {}, '{}', 'SRID=4326;POINT({} {})')", r.key, r.i, r.t, r.lon, r.lat));
    }
    write(fmt::format("INSERT INTO s (_key, i, t, emb, loc) VALUES {}", fmt::join(ours, ", ")));
    // Only text is gathered here; the semicolon and newline keep the statements apart within one
    // script.
    prelude += fmt::format("INSERT INTO s (k, i, t, loc) VALUES {};\n", fmt::join(server, ", "));
  }

  testing::PgCases cases;
  for (const ExplainCheckCase& c : kExplainCases) {
    auto text = explain_sql(db, c.ours, {});
    // This text stays when the explanation has no rows line, so the case is still recorded and
    // cannot match the server's answer.
    std::string ours = "no rows line";
    if (!text) {
      ours = text.error().display();
    } else if (const size_t at = text->find("\nrows: "); at != std::string::npos) {
      // Cuts the line without its newlines. With the leading newline at 100 and the next at 125,
      // it takes 24 characters from offset 101.
      ours = text->substr(at + 1, text->find('\n', at + 1) - at - 1);
    }
    // Dividing by 8192.0 keeps the fraction that ceil needs: 9000 rows give 1.09 and so 2 pages,
    // where integer division would give 1. For 0 rows ceil gives 0 and greatest lifts it to 1.
    cases.add(fmt::format("EXPLAIN {}", c.ours),
              fmt::format("SELECT 'rows: ' || n || ' in ' || greatest(1, ceil(n / 8192.0))::int || ' page(s)' FROM "
                          "(SELECT count(*) AS n FROM ({}) q) c;",
                          c.server),
              ours);
    // Runs on the same database right after the EXPLAIN, so anything the explanation left changed
    // would show in this count.
    const std::string after = testing::select_text(db, c.ours);
    // Rows are separated by newlines with none after the last, so 25 rows hold 24 newlines. Empty
    // text has to be handled apart, or it would count as one row.
    const size_t answered = after.empty() ? 0 : static_cast<size_t>(std::ranges::count(after, '\n')) + 1;
    cases.add(fmt::format("SELECT after EXPLAIN: {}", c.ours),
              fmt::format("SELECT 'rows ' || count(*) FROM ({}) q;", c.server), fmt::format("rows {}", answered));
  }
  return cases.write(dir, prelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::explain

namespace explain_rows_driver {

// Exit status 2 means wrong usage; 1 means that setup or writing the cases failed.
int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: explain_rows_driver DIR\n");
    return 2;
  }
  return dravino::lang::explain::run(argv[1]);
}

}  // namespace explain_rows_driver
