// Row SELECTs end to end (parse, compile, lower, plan, page, project)
// against PostgreSQL 15's answers over the same rows: a table of a few
// hundred rows with Int, Real, Bool, Text, DATE and TIMESTAMPTZ columns,
// nulls and absent members among them (absent is NULL to the server), a
// ready btree on each. The WHERE table checks that negation and NULL follow
// three-valued logic, keys compared as sets in byte order (COLLATE "C");
// the SELECT table checks ORDER BY a column with LIMIT as the sequence of
// sort values, `_key` ranges, and computed columns. Folded SELECTs (count,
// sum, min, max, avg by a column or a column / n, DISTINCT, HAVING, groups
// ordered by an aggregate, a keyless fold over no row) give the server's
// rows, averages within a relative 1e-12, -0.0 and +0.0 one value in every
// fold. ORDER BY the distance to a point
// gives the order of PostGIS geography ST_Distance, distances within 1 mm
// of each other being ties.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
SET TimeZone = 'UTC';
CREATE EXTENSION postgis;
CREATE TABLE g (k text COLLATE "C" PRIMARY KEY, loc geography(Point, 4326));
CREATE TABLE s (k text COLLATE "C" PRIMARY KEY, i bigint, r double precision, b boolean, t text COLLATE "C", d date, ts timestamptz, absent text);
)";

constexpr int kRows = 300;

struct SelectCheckRow {
  std::string key;
  // Each value as SQL text; empty when the member is absent.
  std::string i, r, b, t, d, ts;
};

std::string maybe_null(std::mt19937_64& rng, std::string value) {
  const auto roll = rng() % 10;
  if (roll == 0) return "NULL";
  if (roll == 1) return "";  // absent
  return value;
}

std::vector<SelectCheckRow> select_check_rows() {
  std::mt19937_64 rng(56);
  const char* words[] = {"apple", "Apple", "banana", "cherry", "date", "elder", "fig", "grape", "kiwi", "lemon"};
  std::vector<SelectCheckRow> rows;
  for (int n = 0; n < kRows; ++n) {
    SelectCheckRow row;
    row.key = fmt::format("k{:03}", n);
    // A few integers beyond 2^53, where doubles lose the unit.
    const int64_t i = n % 37 == 0 ? (int64_t{1} << 53) + static_cast<int64_t>(rng() % 5) : static_cast<int64_t>(rng() % 200) - 100;
    row.i = maybe_null(rng, std::to_string(i));
    row.r = maybe_null(rng, fmt::format("{}", static_cast<double>(static_cast<int64_t>(rng() % 400) - 200) / 4));
    row.b = maybe_null(rng, rng() % 2 ? "TRUE" : "FALSE");
    row.t = maybe_null(rng, fmt::format("'{}{}'", words[rng() % 10], rng() % 3 ? "" : " pie"));
    row.d = maybe_null(rng, fmt::format("'2024-{:02}-{:02}'", 1 + rng() % 12, 1 + rng() % 28));
    row.ts = maybe_null(rng, fmt::format("'2023-{:02}-{:02} {:02}:{:02}:{:02}+00'", 1 + rng() % 12, 1 + rng() % 28,
                                         rng() % 24, rng() % 60, rng() % 60));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The INSERT of one row, naming only its present members.
std::string insert_of(const SelectCheckRow& row) {
  std::vector<std::string> names{"_key"}, values{testing::sql_quote(row.key)};
  const std::pair<const char*, const std::string*> members[] = {{"i", &row.i}, {"r", &row.r}, {"b", &row.b},
                                                                {"t", &row.t}, {"d", &row.d}, {"ts", &row.ts}};
  for (const auto& [name, value] : members) {
    if (value->empty()) continue;
    names.emplace_back(name);
    values.push_back(*value);
  }
  return fmt::format("INSERT INTO s ({}) VALUES ({})", fmt::join(names, ", "), fmt::join(values, ", "));
}

// The server's row also lists its absent members in `absent` (",i,r,"):
// our IS NULL holds of a stored null only, an absent member being MISSING.
std::string server_insert(const SelectCheckRow& row) {
  std::string absent = ",";
  const std::pair<const char*, const std::string*> members[] = {{"i", &row.i}, {"r", &row.r}, {"b", &row.b},
                                                                {"t", &row.t}, {"d", &row.d}, {"ts", &row.ts}};
  for (const auto& [name, value] : members) {
    if (value->empty()) absent += std::string(name) + ",";
  }
  std::string out = insert_of(row);
  out.replace(out.find("_key"), 4, "k");
  out.replace(out.find(") VALUES ("), 10, ", absent) VALUES (");
  out.insert(out.size() - 1, ", " + testing::sql_quote(absent));
  return out + ";";
}

constexpr const char* kWhereCases[] = {
    "i = 5", "i <> 5", "i < 0", "i <= -50", "i > 50", "i >= 99", "i BETWEEN -10 AND 10", "NOT (i BETWEEN -10 AND 10)",
    "i IN (1, 2, 3, -7)", "i NOT IN (1, 2, 3)", "i IS NULL", "i IS NOT NULL", "NOT (i = 5)", "NOT (i > 0)",
    "i = 9007199254740993", "i > 9007199254740992", "i >= 9007199254740994",
    "r > 10.5", "r <= -3.25", "r = 0", "NOT (r < 0)", "r IS NULL",
    "b = TRUE", "b <> TRUE", "NOT (b = FALSE)", "b IS NOT NULL",
    "t = 'apple'", "t < 'banana'", "t >= 'fig'", "t IN ('kiwi', 'Apple pie')", "t <> 'date'", "NOT (t > 'c')",
    "i > 0 AND r > 0", "i > 0 OR r > 0", "NOT (i > 0 OR r > 0)", "NOT (i > 0 AND NOT (b = TRUE))",
    "(i < -50 OR i > 50) AND (t < 'e' OR r > 20)", "((i = 1 OR i = 2) OR (NOT (r > 0) AND b = FALSE)) OR t = 'fig'",
    "NOT (NOT (NOT (i >= 0)))",
    "_key = 'k042'", "_key < 'k010'", "_key >= 'k290'", "_key BETWEEN 'k100' AND 'k120'", "_key IN ('k001', 'k299', 'zz')",
    "_key > 'k250' AND i > 0", "NOT (_key < 'k150')",
};

// The server names the key column `k`.
// `x IS NULL` holds of a stored null only.
std::string server_where(std::string where) {
  for (size_t at = where.find("_key"); at != std::string::npos; at = where.find("_key", at)) where.replace(at, 4, "k");
  for (const char* column : {"i", "r"}) {
    const std::string test = fmt::format("{} IS NULL", column);
    if (where == test) where = fmt::format("({} AND absent NOT LIKE '%,{},%')", test, column);
  }
  return where;
}

// The cells of one row as the server's text, joined as our rows print
// them: a null as NULL. Each cell is a SQL expression; a text one is
// wrapped in quote_literal by the caller.
std::string server_cells(std::initializer_list<std::string_view> cells) {
  std::vector<std::string> out;
  for (std::string_view cell : cells) out.push_back(fmt::format("coalesce(({})::text, 'NULL')", cell));
  return fmt::format("{}", fmt::join(out, " || ', ' || "));
}

// A folded SELECT and the server's rows for it, in the same order: `cells`
// of every column but a last average, then `tail` (FROM to ORDER BY). With
// an `average`, our last column must be within a relative 1e-12 of it.
struct SelectCheckFold {
  const char* ours;
  std::string cells;
  const char* tail;
  const char* average = nullptr;
};

// Our answer and the server's SQL for one folded SELECT. An average is
// compared on the server: our value is sent along with the row's number,
// and each side prints "~" where they agree.
std::pair<std::string, std::string> fold_case(engine::database::Database& db, const SelectCheckFold& fold) {
  const std::string ours = testing::select_text(db, fold.ours);
  if (!fold.average) {
    std::string lines = ours;
    std::ranges::replace(lines, '\n', '|');
    return {lines, fmt::format("SELECT coalesce(string_agg(x, '|'), '') FROM (SELECT {} AS x {}) q;", fold.cells, fold.tail)};
  }
  std::vector<std::string> lines, averages{"(0, NULL::float8)"};
  for (size_t at = 0; at < ours.size();) {
    const size_t end = std::min(ours.find('\n', at), ours.size());
    std::string line = ours.substr(at, end - at);
    const size_t cut = line.rfind(", ");
    const std::string average = cut == std::string::npos ? "NULL" : line.substr(cut + 2);
    if (cut != std::string::npos) line = line.substr(0, cut);
    averages.push_back(fmt::format("({}, {})", lines.size() + 1,
                                   average == "NULL" ? "NULL::float8" : testing::sql_quote(average) + "::float8"));
    lines.push_back(line + (average == "NULL" ? ", NULL" : ", ~"));
    at = end + 1;
  }
  return {fmt::format("{}", fmt::join(lines, "|")),
          fmt::format("SELECT coalesce(string_agg(q.x || ', ' || CASE WHEN q.a IS NULL AND o.a IS NULL THEN 'NULL' "
                      "WHEN abs(q.a - o.a) <= 1e-12 * abs(q.a) THEN '~' ELSE coalesce(q.a::text, 'NULL') END, '|' "
                      "ORDER BY q.n), '') FROM (SELECT row_number() OVER () AS n, x, a FROM (SELECT {} AS x, ({})::float8 "
                      "AS a {}) s) q LEFT JOIN (VALUES {}) o(n, a) ON o.n = q.n;",
                      fold.cells, fold.average, fold.tail, fmt::join(averages, ", "))};
}

// Points around two centres (one beside the antimeridian, far south), a few
// of them repeated so that distances tie, and a few anywhere.
std::vector<std::pair<std::string, std::string>> select_check_points() {
  std::mt19937_64 rng(5656);
  // Whole millionths of a degree, so that both sides read the same doubles.
  auto point = [&](int64_t lon, int64_t lat, int64_t spread) {
    auto near = [&](int64_t centre) {
      return centre * 1'000'000 + static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * spread + 1)) - spread;
    };
    int64_t x = near(lon);
    if (x > 180'000'000) x -= 360'000'000;
    const int64_t y = near(lat);
    return fmt::format("POINT({}{}.{:06} {}{}.{:06})", x < 0 ? "-" : "", std::abs(x) / 1'000'000,
                       std::abs(x) % 1'000'000, y < 0 ? "-" : "", std::abs(y) / 1'000'000, std::abs(y) % 1'000'000);
  };
  std::vector<std::pair<std::string, std::string>> points;  // (key, WKT)
  for (int n = 0; n < 200; ++n) {
    std::string wkt;
    if (n % 50 == 49 || n % 50 == 48) {
      wkt = points.back().second;  // a repeat
    } else if (n % 10 == 9) {
      wkt = point(0, 0, 85'000'000);
    } else if (n % 2 == 0) {
      wkt = point(10, 20, 2'000'000);
    } else {
      wkt = point(179, -60, 1'500'000);
    }
    points.emplace_back(fmt::format("g{:03}", n), std::move(wkt));
  }
  return points;
}

int run(const std::string& dir) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  auto write = [&](const std::string& sql) {
    const std::string outcome = testing::run_write_sql(db, sql);
    if (!outcome.starts_with("rows") && !outcome.starts_with("notice")) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), outcome.c_str());
      std::exit(1);
    }
  };
  write("CREATE TABLE s (i INT, r REAL, b BOOL, t TEXT, d DATE, ts TIMESTAMPTZ) WITH (index: none)");
  for (const char* column : {"i", "r", "b", "t", "d", "ts"}) write(fmt::format("CREATE INDEX s_{0} ON s ({0})", column));
  std::string prelude(kPrelude);
  for (const auto& row : select_check_rows()) {
    write(insert_of(row));
    prelude += server_insert(row) + "\n";
  }

  testing::PgCases cases;
  for (const char* where : kWhereCases) {
    const std::string ours = testing::select_text(db, fmt::format("SELECT _key FROM s WHERE {}", where));
    std::vector<std::string> keys;
    for (size_t at = 0; at < ours.size();) {
      const size_t end = std::min(ours.find('\n', at), ours.size());
      keys.push_back(ours.substr(at + 1, end - at - 2));  // unquoted
      at = end + 1;
    }
    if (ours.find('\'') != 0 && !ours.empty()) keys = {ours};  // an error, reported as is
    std::ranges::sort(keys);
    cases.add(fmt::format("WHERE {}", where),
              fmt::format("SELECT coalesce(string_agg(k, ',' ORDER BY k), '') FROM s WHERE {};", server_where(where)),
              fmt::format("{}", fmt::join(keys, ",")));
  }

  // Sequences of values, in the order the statement returns them.
  const struct {
    const char* ours;
    const char* server;  // one text per row, in order
  } selects[] = {
      {"SELECT i FROM s WHERE i IS NOT NULL ORDER BY i LIMIT 12", "SELECT i::text AS x FROM s WHERE i IS NOT NULL ORDER BY i LIMIT 12"},
      {"SELECT i FROM s WHERE i IS NOT NULL ORDER BY i DESC LIMIT 12",
       "SELECT i::text AS x FROM s WHERE i IS NOT NULL ORDER BY i DESC LIMIT 12"},
      {"SELECT t FROM s WHERE t IS NOT NULL ORDER BY t DESC LIMIT 20",
       "SELECT quote_literal(t) AS x FROM s WHERE t IS NOT NULL ORDER BY t DESC LIMIT 20"},
      {"SELECT r FROM s WHERE r > 0 ORDER BY r LIMIT 15", "SELECT r::text AS x FROM s WHERE r > 0 ORDER BY r LIMIT 15"},
      {"SELECT _key, d, ts FROM s WHERE _key BETWEEN 'k020' AND 'k060' AND d IS NOT NULL AND ts IS NOT NULL",
       "SELECT quote_literal(k) || ', ' || quote_literal(to_char(d, 'YYYY-MM-DD')) || ', ' || "
       "quote_literal(to_char(ts, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')) FROM s WHERE k BETWEEN 'k020' AND 'k060' AND d IS "
       "NOT NULL AND ts IS NOT NULL ORDER BY k"},
      {"SELECT upper(t), length(t), concat(t, '!') FROM s WHERE _key < 'k030' AND t IS NOT NULL",
       "SELECT quote_literal(upper(t)) || ', ' || length(t) || ', ' || quote_literal(concat(t, '!')) FROM s WHERE k < "
       "'k030' AND t IS NOT NULL ORDER BY k"},
  };
  for (const auto& s : selects) {
    std::string ours = testing::select_text(db, s.ours);
    std::ranges::replace(ours, '\n', '|');
    cases.add(s.ours, fmt::format("SELECT coalesce(string_agg(x, '|'), '') FROM ({}) q(x);", s.server), ours);
  }

  // Groups come in key order, a null key first; groups ordered by an
  // aggregate break ties by the key.
  const SelectCheckFold folds[] = {
      {"SELECT i / 25 AS band, count(*), count(r), sum(i), min(r), max(r), avg(i) FROM s GROUP BY i / 25",
       server_cells({"i / 25", "count(*)", "count(r)", "sum(i)", "min(r)", "max(r)"}),
       "FROM s GROUP BY i / 25 ORDER BY i / 25 NULLS FIRST", "avg(i)"},
      {"SELECT t, count(*), sum(r), min(i), avg(r) FROM s GROUP BY t",
       server_cells({"quote_literal(t)", "count(*)", "sum(r)", "min(i)"}), "FROM s GROUP BY t ORDER BY t NULLS FIRST",
       "avg(r)"},
      {"SELECT b, count(*), count(t), max(i), avg(i) FROM s GROUP BY b",
       server_cells({"upper(b::text)", "count(*)", "count(t)", "max(i)"}), "FROM s GROUP BY b ORDER BY b NULLS FIRST",
       "avg(i)"},
      {"SELECT d, count(*), min(t) FROM s GROUP BY d",
       server_cells({"quote_literal(to_char(d, 'YYYY-MM-DD'))", "count(*)", "quote_literal(min(t))"}),
       "FROM s GROUP BY d ORDER BY d NULLS FIRST"},
      {"SELECT t, count(*), avg(i) FROM s WHERE i > 0 AND r < 10 GROUP BY t",
       server_cells({"quote_literal(t)", "count(*)"}), "FROM s WHERE i > 0 AND r < 10 GROUP BY t ORDER BY t NULLS FIRST",
       "avg(i)"},
      {"SELECT DISTINCT t FROM s", server_cells({"quote_literal(t)"}), "FROM s GROUP BY t ORDER BY t NULLS FIRST"},
      {"SELECT DISTINCT b FROM s", server_cells({"upper(b::text)"}), "FROM s GROUP BY b ORDER BY b NULLS FIRST"},
      {"SELECT i / 10, count(*), sum(r) FROM s GROUP BY i / 10 HAVING count(*) >= 12",
       server_cells({"i / 10", "count(*)", "sum(r)"}),
       "FROM s GROUP BY i / 10 HAVING count(*) >= 12 ORDER BY i / 10 NULLS FIRST"},
      {"SELECT t, count(*), sum(i) FROM s GROUP BY t HAVING sum(i) > 50 AND count(*) < 20",
       server_cells({"quote_literal(t)", "count(*)", "sum(i)"}),
       "FROM s GROUP BY t HAVING sum(i) > 50 AND count(*) < 20 ORDER BY t NULLS FIRST"},
      {"SELECT i / 20 AS band, count(*) AS n FROM s GROUP BY i / 20 ORDER BY n DESC LIMIT 6",
       server_cells({"i / 20", "count(*)"}), "FROM s GROUP BY i / 20 ORDER BY count(*) DESC, i / 20 NULLS FIRST LIMIT 6"},
      {"SELECT t, sum(r) AS total FROM s GROUP BY t ORDER BY total", server_cells({"quote_literal(t)", "sum(r)"}),
       "FROM s GROUP BY t ORDER BY sum(r), t NULLS FIRST"},
      {"SELECT t, max(r) AS top, avg(r) FROM s GROUP BY t HAVING count(*) > 5 ORDER BY top DESC LIMIT 8",
       server_cells({"quote_literal(t)", "max(r)"}),
       "FROM s GROUP BY t HAVING count(*) > 5 ORDER BY max(r) DESC, t NULLS FIRST LIMIT 8", "avg(r)"},
      // One keyless row over no row: count 0, the others null.
      {"SELECT count(*), count(i), sum(i), min(t), max(r), avg(r) FROM s WHERE i > 9007199254740999",
       server_cells({"count(*)", "count(i)", "sum(i)", "quote_literal(min(t))", "max(r)"}),
       "FROM s WHERE i > 9007199254740999", "avg(r)"},
      {"SELECT count(*), sum(r), min(i), max(i), avg(i) FROM s",
       server_cells({"count(*)", "sum(r)", "min(i)", "max(i)"}), "FROM s", "avg(i)"},
      {"SELECT count(*) FROM s HAVING count(*) > 1000", server_cells({"count(*)"}), "FROM s HAVING count(*) > 1000"},
      {"SELECT count(*) FROM s WHERE i > 0 HAVING count(*) > 10", server_cells({"count(*)"}),
       "FROM s WHERE i > 0 HAVING count(*) > 10"},
      {"SELECT count(*) FROM s LIMIT 0", server_cells({"count(*)"}), "FROM s LIMIT 0"},
  };
  for (const auto& fold : folds) {
    auto [ours, server] = fold_case(db, fold);
    cases.add(fold.ours, server, ours);
  }

  // -0.0 and +0.0 are one value whatever the fold: one group, whose value
  // is the first of its rows met, sign and all, while a MIN or MAX they tie
  // for is the last met, as the server folds them; HAVING compares them as
  // equal. The index writes both as +0.0, so the folds that walk it read
  // the sign from the row.
  write("CREATE TABLE z (r REAL, i INT) WITH (index: none)");
  write("CREATE INDEX z_r ON z (r)");
  write("CREATE INDEX z_i ON z (i)");
  prelude += "CREATE TABLE z (k text COLLATE \"C\" PRIMARY KEY, r double precision, i bigint);\n";
  for (const auto& [key, r, i] : {std::tuple{"a", "-0.0", 1}, std::tuple{"b", "0.0", 2}, std::tuple{"c", "1.5", 3},
                                  std::tuple{"d", "0.0", 4}, std::tuple{"e", "-2.5", 5}}) {
    write(fmt::format("INSERT INTO z (_key, r, i) VALUES ('{}', {}, {})", key, r, i));
    prelude += fmt::format("INSERT INTO z VALUES ('{}', '{}', {});\n", key, r, i);
  }
  const SelectCheckFold zeros[] = {
      {"SELECT r, count(*) FROM z GROUP BY r", server_cells({"r", "count(*)"}), "FROM z GROUP BY r ORDER BY r"},
      {"SELECT r, count(*) FROM z WHERE i > 0 GROUP BY r", server_cells({"r", "count(*)"}),
       "FROM z WHERE i > 0 GROUP BY r ORDER BY r"},
      {"SELECT r, count(*) AS n, min(r), max(r) FROM z GROUP BY r ORDER BY n DESC",
       server_cells({"r", "count(*)", "min(r)", "max(r)"}), "FROM z GROUP BY r ORDER BY count(*) DESC, r"},
      {"SELECT DISTINCT r FROM z", server_cells({"r"}), "FROM z GROUP BY r ORDER BY r"},
      {"SELECT DISTINCT r FROM z WHERE i > 0", server_cells({"r"}), "FROM z WHERE i > 0 GROUP BY r ORDER BY r"},
      {"SELECT r, min(r) FROM z GROUP BY r HAVING min(r) < 0", server_cells({"r", "min(r)"}),
       "FROM z GROUP BY r HAVING min(r) < 0 ORDER BY r"},
      {"SELECT r, min(r) FROM z WHERE i > 0 GROUP BY r HAVING min(r) < 0", server_cells({"r", "min(r)"}),
       "FROM z WHERE i > 0 GROUP BY r HAVING min(r) < 0 ORDER BY r"},
      {"SELECT i, count(*) FROM z GROUP BY i HAVING max(r) >= 0", server_cells({"i", "count(*)"}),
       "FROM z GROUP BY i HAVING max(r) >= 0 ORDER BY i"},
      {"SELECT min(r), max(r) FROM z WHERE i <= 2", server_cells({"min(r)", "max(r)"}), "FROM z WHERE i <= 2"},
  };
  for (const auto& fold : zeros) {
    auto [ours, server] = fold_case(db, fold);
    cases.add(fold.ours, server, ours);
  }

  // Distances: each row's key must lie as far from the centre as the
  // server's row at its place, and its distance be the server's, both
  // within 1 mm (so that ties may come in any order).
  write("CREATE TABLE g (loc GEOGRAPHY(POINT, 4326)) WITH (index: none)");
  write("CREATE INDEX g_loc ON g USING gist (loc)");
  for (const auto& [key, wkt] : select_check_points()) {
    write(fmt::format("INSERT INTO g (_key, loc) VALUES ('{}', '{}')", key, wkt));
    prelude += fmt::format("INSERT INTO g VALUES ('{}', '{}');\n", key, wkt);
  }
  const struct {
    const char* lon;
    const char* lat;
    int limit;
  } nearest[] = {{"10", "20", 40}, {"-179.9", "-60.2", 60}, {"0", "89", 10}};
  for (const auto& n : nearest) {
    const std::string centre = fmt::format("ST_MakePoint({}, {})", n.lon, n.lat);
    const std::string sql = fmt::format("SELECT _key, ST_Distance(loc, {0}::geography) FROM g ORDER BY loc <-> {0}::geography LIMIT {1}",
                                        centre, n.limit);
    const std::string rows = testing::select_text(db, sql);
    std::vector<std::string> values{"(0, '', 0::float8)"}, keys;
    std::string ours;
    for (size_t at = 0; at < rows.size();) {
      const size_t end = std::min(rows.find('\n', at), rows.size());
      const std::string line = rows.substr(at, end - at);
      const size_t cut = line.find(", ");
      if (cut == std::string::npos || line.front() != '\'') {
        ours = line;  // an error, reported as is
        break;
      }
      keys.push_back(line.substr(1, cut - 2));
      values.push_back(fmt::format("({}, '{}', {}::float8)", keys.size(), keys.back(), testing::sql_quote(line.substr(cut + 2))));
      at = end + 1;
    }
    if (ours.empty()) {
      std::vector<std::string> oks(keys.size(), "ok");
      std::ranges::sort(keys);
      if (std::ranges::adjacent_find(keys) != keys.end()) oks.emplace_back("a key twice");
      ours = fmt::format("{}:{}", keys.size(), fmt::join(oks, ","));
    }
    cases.add(sql,
              fmt::format("WITH c AS (SELECT {0}::geography AS c), ours(n, k, d) AS (VALUES {1}), pg AS (SELECT "
                          "row_number() OVER (ORDER BY ST_Distance(loc, c.c)) AS n, ST_Distance(loc, c.c) AS d FROM g, c "
                          "WHERE loc IS NOT NULL) SELECT (SELECT least(count(*), {2}) FROM g WHERE loc IS NOT NULL) || "
                          "':' || coalesce(string_agg(CASE WHEN abs(ST_Distance(g.loc, c.c) - pg.d) <= 0.001 AND "
                          "abs(ours.d - pg.d) <= 0.001 THEN 'ok' ELSE ours.k || '@' || ours.n END, ',' ORDER BY ours.n), "
                          "'') FROM ours JOIN pg ON pg.n = ours.n JOIN g ON g.k = ours.k, c;",
                          centre, fmt::join(values, ", "), n.limit),
              ours);
  }
  return cases.write(dir, prelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::lower

namespace select_road_driver {

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: select_road_driver DIR\n");
    return 2;
  }
  return dravino::lang::lower::run(argv[1]);
}

}  // namespace select_road_driver
