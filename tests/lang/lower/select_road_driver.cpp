// Row SELECTs end to end (parse, compile, lower, plan, page, project)
// against PostgreSQL 15's answers over the same rows: a table of a few
// hundred rows with Int, Real, Bool, Text, DATE and TIMESTAMPTZ columns,
// nulls and absent members among them (absent is NULL to the server), a
// ready btree on each. The WHERE table checks that negation and NULL follow
// three-valued logic, keys compared as sets in byte order (COLLATE "C");
// the SELECT table checks ORDER BY a column with LIMIT as the sequence of
// sort values, `_key` ranges, and computed columns.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
SET TimeZone = 'UTC';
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
  return cases.write(dir, prelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::lower

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: select_road_driver DIR\n");
    return 2;
  }
  return dravino::lang::lower::run(argv[1]);
}
