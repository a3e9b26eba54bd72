// Writes the catalog-row cases that PostgreSQL 15 with PostGIS 3 answers
// too, after the same tables and indexes are made in both: the built-in
// pg_type rows, information_schema.columns of one column per type, the
// indexdef of each index (names that need quoting among them), the EPSG 4326
// row of spatial_ref_sys, the geometry_columns row of a Point column, and
// the keywords an identifier must be quoted against. Usage: rows_driver DIR;
// writes DIR/cases.sql, DIR/expected.txt and DIR/cases.txt for
// answers-vs-postgres.
//
// Known differences are left out of the comparison: PostgreSQL writes
// ::regconfig and ::text casts, blanks around ->> and a third pair of
// parentheses around a JSON member key in index definitions,
// bytea has an array type there, PostGIS ends proj4text with a blank, and
// its *_catalog columns carry the database's name.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/catalog/catalog_relation.h"
#include "lang/sql_text.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"

namespace dravino::lang::catalog {
namespace {

using engine::catalog::ColumnRule;
using engine::database::CollectionDefinition;
using engine::database::Database;
using engine::database::IndexSpec;
using engine::store::Kind;
using testing::must;
using testing::sql_quote;
using value::RowValue;

// The PostgreSQL half of the setup, handed to cases.write in driver_main. make_collections builds
// the same objects through the engine, so a table, column or index changed here must be changed
// there too. Column order counts, because column_cases compares ordinal positions. The _key
// columns are spelled out here, while make_collections lists just the others.
constexpr std::string_view PRELUDE = R"(SET client_min_messages = warning;
CREATE EXTENSION postgis;
CREATE SCHEMA sales;
CREATE TABLE kinds (_key text PRIMARY KEY, t text, i bigint, r double precision, b boolean, j jsonb,
                    g geometry, p geometry(Point, 4326), ts timestamptz, d date NOT NULL);
CREATE TABLE users (_key text PRIMARY KEY, name text, email text, body text, addr jsonb,
                    spot geometry(Point, 4326), "user" text);
CREATE UNIQUE INDEX email_idx ON users (email);
CREATE INDEX email_lower ON users (lower(email));
CREATE INDEX body_text ON users USING gin (to_tsvector('simple', body));
CREATE INDEX users_city ON users ((addr->>'city'));
CREATE INDEX users_quote ON users ((addr->>'o''k'));
CREATE INDEX spot_idx ON users USING gist (spot);
CREATE INDEX "x; DROP TABLE users; --" ON users (name);
CREATE INDEX "Users_User" ON users ("user");
CREATE TABLE "Order Items" (_key text PRIMARY KEY, "Select" text);
CREATE INDEX "by select" ON "Order Items" ("Select");
CREATE TABLE sales.orders (_key text PRIMARY KEY, total double precision);
CREATE INDEX orders_total ON sales.orders (total);
)";

// A row value as psql prints it unaligned: t and f for booleans.
std::string printed(const RowValue& v) {
  // A null, or a value of a kind not listed, prints as nothing. concat_ws on the other side drops
  // a null together with its separator, while the format strings here keep both separators, so the
  // compared columns should hold no nulls.
  switch (v.kind()) {
    case RowValue::Kind::Bool: return v.as_bool() ? "t" : "f";
    case RowValue::Kind::Int: return std::to_string(v.as_int());
    case RowValue::Kind::Text: return v.as_text();
    default: return "";
  }
}

// Builds all rows of one catalog relation, found by bare or qualified name. The lookup result is
// dereferenced at once, so the name must be one that CatalogRelation knows.
std::vector<CatalogRow> rows(Database& db, std::string_view relation) {
  auto built = CatalogRelation::lookup(relation)->build_rows(db);
  // A relation that cannot be built ends the process with status 1, before driver_main reaches
  // cases.write, so no case files come from a partial run.
  if (!built) {
    fmt::print(stderr, "{}: {}\n", relation, built.error().display());
    std::exit(1);
  }
  // A member of a local is not moved implicitly on return; without std::move the whole row vector
  // would be copied.
  return std::move(built->rows);
}

// The engine half of the setup that PRELUDE describes in SQL. The schema comes before the
// collection inside it, and each collection before its indexes, which are made against the id that
// create_collection returns.
void make_collections(Database& db) {
  must(db.create_schema("sales"));
  // Three lists: the stored columns, the declared type names and the column rules. ts and d are
  // stored as Int and get their SQL types from the second list, so the reported data_type has to
  // come from the declared name. The rule on d stands for its NOT NULL in PRELUDE.
  const CollectionDefinition kinds{{{"t", Kind::Text},
                                    {"i", Kind::Int},
                                    {"r", Kind::Real},
                                    {"b", Kind::Bool},
                                    {"j", Kind::Json},
                                    {"g", Kind::Geo},
                                    {"p", Kind::Point},
                                    {"ts", Kind::Int},
                                    {"d", Kind::Int}},
                                   {{"ts", "TIMESTAMPTZ"}, {"d", "date"}},
                                   {ColumnRule{"d", std::nullopt, true}}};
  must(db.create_collection("public", "kinds", kinds));
  const uint32_t users = must(db.create_collection("public", "users",
                                                   {{{"name", Kind::Text},
                                                     {"email", Kind::Text},
                                                     {"body", Kind::Text},
                                                     {"addr", Kind::Json},
                                                     {"spot", Kind::Point},
                                                     {"user", Kind::Text}}}));
  // The true makes this the UNIQUE index of PRELUDE; the other Scalar indexes leave it out.
  must(db.create_index(users, "email_idx", IndexSpec{IndexSpec::Scalar{"email", true}}));
  must(db.create_index(users, "email_lower", IndexSpec{IndexSpec::Lower{"email"}}));
  must(db.create_index(users, "body_text", IndexSpec{IndexSpec::Text{"body"}}));
  must(db.create_index(users, "users_city", IndexSpec{IndexSpec::JsonMember{"addr", "city"}}));
  // The member name is o'k with one quote, which SQL writes as 'o''k'. The index definition must
  // double the quote again to match.
  must(db.create_index(users, "users_quote", IndexSpec{IndexSpec::JsonMember{"addr", "o'k"}}));
  must(db.create_index(users, "spot_idx", IndexSpec{IndexSpec::SpatialPoint{"spot"}}));
  // The name is plain data to the engine; in the definition it must come out as one double-quoted
  // identifier, semicolon and dashes included.
  must(db.create_index(users, "x; DROP TABLE users; --", IndexSpec{IndexSpec::Scalar{"name"}}));
  must(db.create_index(users, "Users_User", IndexSpec{IndexSpec::Scalar{"user"}}));
  const uint32_t items = must(db.create_collection("public", "Order Items", {{{"Select", Kind::Text}}}));
  must(db.create_index(items, "by select", IndexSpec{IndexSpec::Scalar{"Select"}}));
  const uint32_t orders = must(db.create_collection("sales", "orders", {{{"total", Kind::Real}}}));
  must(db.create_index(orders, "orders_total", IndexSpec{IndexSpec::Scalar{"total"}}));
  must(db.commit());
}

// Adds one case per built-in type, keyed by OID. The row positions picked here must line up with
// the column names in the query: row[4] is compared with typlen, row[7] with typcategory, row[13]
// with typarray.
void type_cases(Database& db, testing::PgCases& cases) {
  for (const CatalogRow& row : rows(db, "pg_type")) {
    const int64_t oid = row[0].as_int();
    // An extension's types get their OIDs when it is installed, so a lookup by our fixed OID would
    // not find them there.
    if (row[2].as_int() != 11) continue;  // geometry and vector are our own
    // typname typnamespace typlen typbyval typcategory typelem typarray
    const std::string ours = fmt::format("{} {} {} {} {} {} {}", printed(row[1]), printed(row[2]), printed(row[4]),
                                         printed(row[5]), printed(row[7]), printed(row[12]), printed(row[13]));
    // For OID 17, bytea, the query selects a literal 0 in place of the typarray column, so our row
    // must end in 0 to match. Other types compare the real column.
    const std::string array = oid == 17 ? "0" : "typarray";
    cases.add(fmt::format("pg_type {}", oid),
              fmt::format("SELECT concat_ws(' ', typname, typnamespace, typlen, typbyval, typcategory, typelem, {}) "
                          "FROM pg_type WHERE oid = {};",
                          array, oid),
              ours);
  }
}

// Joins all columns of kinds into one case, so a missing or extra column shows as a difference
// too. The query sorts by ordinal_position, but our rows are joined as they come, so build_rows
// must yield them in that order.
void column_cases(Database& db, testing::PgCases& cases) {
  std::vector<std::string> ours;
  for (const CatalogRow& row : rows(db, "information_schema.columns")) {
    if (row[2].as_text() != "kinds") continue;
    ours.push_back(fmt::format("{} {} {} {} {} {}", printed(row[3]), printed(row[4]), printed(row[6]),
                               printed(row[7]), printed(row[13]), printed(row[14])));
  }
  cases.add("information_schema.columns of kinds",
            "SELECT string_agg(concat_ws(' ', column_name, ordinal_position, is_nullable, data_type, udt_schema, "
            "udt_name), ', ' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name = 'kinds';",
            fmt::format("{}", fmt::join(ours, ", ")));
}

// Goes by our own pg_indexes rows, so an index that PostgreSQL alone lists raises no case.
void index_cases(Database& db, testing::PgCases& cases) {
  for (const CatalogRow& row : rows(db, "pg_indexes")) {
    // The replaces touch PostgreSQL's text alone; ours is compared as it stands. For users_city,
    // (((addr ->> 'city'::text))) loses the cast, then the blanks, then one parenthesis on each
    // side, and ends as ((addr->>'city')).
    cases.add(fmt::format("indexdef of {}", row[2].as_text()),
              fmt::format("SELECT replace(replace(replace(replace(replace(indexdef, '::regconfig', ''), '::text', ''), "
                          "' ->> ', '->>'), '(((', '(('), ')))', '))') FROM pg_indexes WHERE indexname = {};",
                          sql_quote(row[2].as_text())),
              row[4].as_text());
  }
}

void postgis_cases(Database& db, testing::PgCases& cases) {
  // Copied out of the temporary vector, which is gone after this line. at(0) throws if the
  // relation is empty, and the first row must be SRID 4326, the one the query asks for.
  const CatalogRow srs = rows(db, "spatial_ref_sys").at(0);
  cases.add("spatial_ref_sys 4326",
            "SELECT concat_ws(' | ', srid, auth_name, auth_srid, srtext, rtrim(proj4text)) FROM spatial_ref_sys "
            "WHERE srid = 4326;",
            fmt::format("{} | {} | {} | {} | {}", printed(srs[0]), printed(srs[1]), printed(srs[2]), printed(srs[3]),
                        printed(srs[4])));
  // kinds has geometry columns as well, so the rows are filtered down to spot.
  for (const CatalogRow& row : rows(db, "geometry_columns")) {
    if (row[3].as_text() != "spot") continue;
    cases.add("geometry_columns of users.spot",
              "SELECT concat_ws(' ', f_table_schema, f_table_name, f_geometry_column, coord_dimension, srid, type) "
              "FROM geometry_columns WHERE f_table_name = 'users' AND f_geometry_column = 'spot';",
              fmt::format("{} {} {} {} {} {}", printed(row[1]), printed(row[2]), printed(row[3]), printed(row[4]),
                          printed(row[5]), printed(row[6])));
  }
}

// The query takes every keyword that is not plainly unreserved and sorts by word.
// restricted_keywords is joined as returned, so it must hold the same words in the same order.
void keyword_cases(testing::PgCases& cases) {
  cases.add("the keywords quote_ident quotes",
            "SELECT string_agg(word, ' ' ORDER BY word) FROM pg_get_keywords() WHERE catcode <> 'U';",
            fmt::format("{}", fmt::join(restricted_keywords(), " ")));
  // Both sides of the quoting rule: users, _x1 and the unreserved keyword name stay bare, while
  // capitals, a leading digit, non-ASCII bytes, punctuation and the keywords user, between and
  // left force quotes. a"b also needs its inner quote doubled.
  for (std::string_view name : {"users", "Users", "2fa", "_x1", "caf\xC3\xA9", "a\"b", "x; DROP TABLE t; --", "user",
                                "name", "between", "left"}) {
    cases.add(fmt::format("quote_ident {}", name), fmt::format("SELECT quote_ident({});", sql_quote(name)),
              quote_ident(name));
  }
}

}  // namespace
}  // namespace dravino::lang::catalog

namespace rows_driver {

// The collections must exist before the case builders read the catalog; the keyword cases need no
// database. Returns 2 for a wrong argument count and 1 when the files cannot be written.
int driver_main(int argc, char** argv) {
  using namespace dravino::lang::catalog;
  if (argc != 2) {
    fmt::print(stderr, "usage: rows_driver DIR\n");
    return 2;
  }
  dravino::testing::CatalogFixture fixture;
  make_collections(fixture.db());
  dravino::testing::PgCases cases;
  type_cases(fixture.db(), cases);
  column_cases(fixture.db(), cases);
  index_cases(fixture.db(), cases);
  postgis_cases(fixture.db(), cases);
  keyword_cases(cases);
  return cases.write(argv[1], PRELUDE) ? 0 : 1;
}

}  // namespace rows_driver
