// SHOW CREATE TABLE and the SELECT of constants against PostgreSQL 15 with
// PostGIS: the definition text of tables with hostile names and every
// column kind but VECTOR runs in the server as one table and its indexes,
// whose columns information_schema lists under our names in our order and
// whose indexes pg_indexes lists under our names; constant comparisons give
// the server's values. Usage: catalog_statements_driver DIR.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/json/json_value.h"
#include "lang/compile/catalog_select.h"
#include "lang/value/param_value.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

using testing::sql_quote;

constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
CREATE EXTENSION postgis;
CREATE SCHEMA "My Schema";
)";

struct CatalogCheckTable {
  const char* schema;   // as the server names it
  const char* name;     // as the server names it
  const char* display;  // the `table` column of our catalog views
  const char* show;     // the SHOW CREATE TABLE target as written
};

// The lines of a catalog answer, each a quoted literal, joined by '|'.
std::string lines_joined(std::string text) {
  std::ranges::replace(text, '\n', '|');
  return text;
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
  const std::string hostile = R"("My Schema"."x (a INT); DROP TABLE y; --")";
  write("CREATE SCHEMA \"My Schema\"");
  write(fmt::format(
      R"(CREATE TABLE {} ("b"" TEXT); --" TEXT, "select" INT NOT NULL, r REAL, ok BOOL, d DATE, )"
      R"(ts TIMESTAMPTZ DEFAULT now(), doc JSONB, loc GEOMETRY(POINT, 4326), area GEOMETRY(POLYGON, 4326)) )"
      R"(WITH (index: none))",
      hostile));
  write(fmt::format(R"(CREATE INDEX "i; --" ON {} ("b"" TEXT); --"))", hostile));
  write(fmt::format(R"(CREATE INDEX lower_b ON {} (lower("b"" TEXT); --")))", hostile));
  write(fmt::format(R"(CREATE INDEX "Doc's" ON {} ((doc->>'it''s')))", hostile));
  write(fmt::format(R"(CREATE UNIQUE INDEX sel ON {} ("select"))", hostile));
  write(fmt::format(R"(CREATE INDEX words ON {} USING gin (to_tsvector('simple', "b"" TEXT); --")))", hostile));
  write(fmt::format(R"(CREATE INDEX loc_gist ON {} USING gist (loc))", hostile));
  write(fmt::format(R"(CREATE INDEX area_gist ON {} USING gist (area))", hostile));
  write(R"(CREATE TABLE "Order" ("from" TEXT, "Group" REAL NOT NULL) WITH (index: none))");
  write(R"(CREATE TABLE bare (_key TEXT PRIMARY KEY))");

  const CatalogCheckTable tables[] = {
      {"My Schema", "x (a INT); DROP TABLE y; --", "My Schema.x (a INT); DROP TABLE y; --", hostile.c_str()},
      {"public", "Order", "Order", R"("Order")"},
      {"public", "bare", "bare", "bare"},
  };
  std::string prelude(kPrelude);
  testing::PgCases cases;
  for (const CatalogCheckTable& t : tables) {
    std::string ddl = testing::select_text(db, fmt::format("SHOW CREATE TABLE {}", t.show));
    if (!ddl.starts_with("'")) {
      std::fprintf(stderr, "SHOW CREATE TABLE %s: %s\n", t.show, ddl.c_str());
      return 1;
    }
    // The one value, unquoted.
    ddl = ddl.substr(1, ddl.size() - 2);
    for (size_t at = ddl.find("''"); at != std::string::npos; at = ddl.find("''", at + 1)) ddl.erase(at, 1);
    prelude += ddl + "\n";

    const std::string columns =
        testing::select_text(db, fmt::format("SELECT name FROM db_columns WHERE table = {}", sql_quote(t.display)));
    cases.add(fmt::format("columns of {}", t.show),
              fmt::format("SELECT string_agg(quote_literal(column_name), '|' ORDER BY ordinal_position) FROM "
                          "information_schema.columns WHERE table_schema = {} AND table_name = {};",
                          sql_quote(t.schema), sql_quote(t.name)),
              lines_joined(columns));
    std::string indexes =
        testing::select_text(db, fmt::format("SELECT name FROM db_indexes WHERE table = {} ORDER BY name", sql_quote(t.display)));
    cases.add(fmt::format("indexes of {}", t.show),
              fmt::format("SELECT coalesce(string_agg(quote_literal(indexname), '|' ORDER BY indexname COLLATE \"C\"), '') "
                          "FROM pg_indexes WHERE schemaname = {} AND tablename = {} AND indexname <> {};",
                          sql_quote(t.schema), sql_quote(t.name), sql_quote(std::string(t.name) + "_pkey")),
              lines_joined(indexes));
  }

  // Constant comparisons: ours, and the server's form of the same.
  const std::pair<const char*, const char*> constants[] = {
      {"1 = 1", "1 = 1"},     {"'a' = 'b'", "'a' = 'b'"}, {"1 = 1.0", "1 = 1.0"},
      {"2 = '2'", "2 = '2'"}, {"'1' = '01'", "'1' = '01'"}, {"$1 = 1", "NULL::int = 1"},
  };
  const std::vector<value::ParamValue> null_param{value::ParamValue::from_json(JsonValue())};
  for (const auto& [ours, server] : constants) {
    auto compiled = testing::compile_sql(db, fmt::format("SELECT {}", ours), null_param);
    std::string answer = compiled ? std::get<compile::CatalogRows>(compiled->statement.payload).rows[0][0].sql_text()
                                  : compiled.error();
    cases.add(fmt::format("SELECT {}", ours),
              fmt::format("SELECT CASE WHEN ({0}) IS NULL THEN 'NULL' WHEN ({0}) THEN 'TRUE' ELSE 'FALSE' END;", server),
              answer);
  }
  cases.add("SELECT 9223372036854775807", "SELECT 9223372036854775807::text;",
            testing::select_text(db, "SELECT 9223372036854775807"));
  return cases.write(dir, prelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::lower

namespace catalog_statements_driver {

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: catalog_statements_driver DIR\n");
    return 2;
  }
  return dravino::lang::lower::run(argv[1]);
}

}  // namespace catalog_statements_driver
