// Writes the DDL-text cases that PostgreSQL 15 answers too: our quoting of
// names against quote_ident; each index text we write for tables and
// columns with awkward names, run in PostgreSQL as one statement and found
// in pg_indexes; the SQLSTATE of a unique index over duplicates and of a
// duplicate insert after one; and the values a column keeps across an
// ALTER COLUMN ... TYPE within one kind. Usage: ddl_text_driver DIR.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/json/json_value.h"
#include "lang/compile/compile_statement.h"
#include "lang/compile/ddl_text.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"
#include "lang/sql_text.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"

namespace dravino::lang::compile {
namespace {

using engine::catalog::IndexDescriptor;
using engine::catalog::IndexExpression;
using engine::catalog::IndexFamily;
using testing::sql_quote;

// pg_temp.state runs a statement and answers with its SQLSTATE in place of an error. The EXCEPTION
// block undoes what the failed statement did and keeps the session usable for the next case. A
// pg_temp function lives as long as its session, so prelude and cases must run in the same one.
constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
CREATE FUNCTION pg_temp.state(q text) RETURNS text LANGUAGE plpgsql AS $f$
BEGIN EXECUTE q; RETURN 'ok'; EXCEPTION WHEN others THEN RETURN SQLSTATE; END $f$;
)";

// The answer of one statement run through our write road: "ok", or the
// SQLSTATE of its error ("-" for an error without one).
std::string our_state(engine::database::Database& db, std::string_view sql) {
  auto statement = parse::parse_one(sql);
  if (!statement) return "parse: " + statement.error().display();
  std::vector<std::string> notices;
  auto compiled = compile_statement(std::move(*statement), db, {}, notices, {}, nullptr);
  // Takes write statements only, as std::get throws on another payload. A compile error is put
  // into the same outcome type, so both stages share the rollback and the SQLSTATE answer below.
  LangResult<WriteOutcome> outcome =
      compiled ? lower::execute_write(std::get<WriteStatement>(std::move(compiled->payload)), db, notices, {})
               : LangResult<WriteOutcome>(std::unexpected(std::move(compiled.error())));
  if (outcome) return "ok";
  // As the front door does after a failed statement.
  (void)db.rollback();
  return outcome.error().kind() == LangError::Kind::Sql ? std::string(outcome.error().sqlstate())
                                                        : "-" + outcome.error().display();
}

// What is not set here keeps its default. The descriptor only feeds index_ddl_text and is not
// stored in a database.
IndexDescriptor descriptor(IndexFamily family, std::string name, std::string field, bool unique,
                           std::optional<IndexExpression> expression) {
  IndexDescriptor d;
  d.family = family;
  d.name = std::move(name);
  d.field = std::move(field);
  d.unique = unique;
  d.expression = std::move(expression);
  return d;
}

void quoting_cases(testing::PgCases& cases) {
  // The server leaves a name bare when it starts with a lower-case ASCII letter or underscore,
  // goes on with those or digits, and is no keyword beyond the unreserved ones. So z_9, text and
  // over stay bare, while x$y, 1abc, between and select are quoted, and a"b becomes "a""b".
  const std::string_view names[] = {"abc",  "Abc",   "a b",    "a\"b",   "a;b",      "1abc", "_x1",   "select",
                                    "order", "user", "name",   "int",    "between",  "text", "x$y",   "ümlaut",
                                    "from",  "table", "a'b",   "lower",  "analyse",  "over", "filter", "z_9"};
  for (auto name : names) {
    cases.add(fmt::format("quote_ident {}", name), fmt::format("SELECT quote_ident({});", sql_quote(name)),
              quote_ident(name));
  }
}

// Each index gives two cases, and their order matters: the first creates it, the second finds it
// under its exact name. The tables are made in the prelude alone, since index_ddl_text needs no
// table on our side.
void index_text_cases(testing::PgCases& cases, std::string& prelude) {
  struct Table {
    std::string_view table, column, doc, member;
  };
  const Table tables[] = {
      {"plain", "name", "doc", "k"},       {"Has Space", "Col Umn", "d o c", "it's"},
      {"semi;colon", "q\"uote", "select", "a'); DROP TABLE plain; --"},
      {"select", "order", "from", "x\"y"}, {"UPPER", "Mixed", "JSON", "Member"},
  };
  int n = 0;
  for (const auto& t : tables) {
    prelude += fmt::format("CREATE TABLE {} ({} text, {} jsonb);\n", quote_ident(t.table), quote_ident(t.column),
                           quote_ident(t.doc));
    const std::string table(t.table);
    // The number n keeps the index names apart from one table to the next, because PostgreSQL
    // holds the index names of a schema in one namespace.
    const IndexDescriptor indexes[] = {
        descriptor(IndexFamily::Scalar, fmt::format("i{} \"btree\"", n), std::string(t.column), false, std::nullopt),
        descriptor(IndexFamily::Scalar, fmt::format("I{}_key", n), std::string(t.column), true, std::nullopt),
        descriptor(IndexFamily::Scalar, fmt::format("i{};lower", n), std::string(t.column), false,
                   IndexExpression::lower()),
        descriptor(IndexFamily::Scalar, fmt::format("select{}", n), std::string(t.doc), false,
                   IndexExpression::json_member(std::string(t.member))),
        descriptor(IndexFamily::Text, fmt::format("i{}'gin", n), std::string(t.column), false, std::nullopt),
    };
    for (const auto& index : indexes) {
      const std::string text = index_ddl_text(table, index);
      cases.add(text, fmt::format("SELECT pg_temp.state({});", sql_quote(text)), "ok");
      // The catalog stores names without their quoting, so the raw names are compared here as
      // string literals. A name whose case was folded or whose quote was lost would count 0.
      cases.add("in pg_indexes: " + text,
                fmt::format("SELECT count(*) FROM pg_indexes WHERE tablename = {} AND indexname = {};",
                            sql_quote(t.table), sql_quote(index.name)),
                "1");
    }
    ++n;
  }
}

void unique_cases(testing::PgCases& cases, std::string& prelude) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  prelude += "CREATE TABLE dup (k text PRIMARY KEY, a bigint);\nINSERT INTO dup VALUES ('x', 1), ('y', 1), ('z', 2);\n"
             "CREATE TABLE uq (k text PRIMARY KEY, a bigint);\nINSERT INTO uq VALUES ('x', 1);\n"
             "CREATE TABLE kinds (k text PRIMARY KEY, a int, r real);\n"
             "INSERT INTO kinds VALUES ('a', 2147483647, 1.5), ('b', -2147483648, -0.25), ('c', 0, 3);\n";
  // The same rows as in the server's prelude. The closing COMMIT matters: our_state rolls back
  // after a failing statement, and that must not take the tables with it.
  for (std::string_view setup : {"CREATE TABLE dup (a BIGINT) WITH (index: none)",
                                 "INSERT INTO dup (_key, a) VALUES ('x', 1), ('y', 1), ('z', 2)",
                                 "CREATE TABLE uq (a BIGINT) WITH (index: none)",
                                 "INSERT INTO uq (_key, a) VALUES ('x', 1)",
                                 "CREATE TABLE kinds (a INT, r REAL) WITH (index: none)",
                                 "INSERT INTO kinds (_key, a, r) VALUES ('a', 2147483647, 1.5), ('b', -2147483648, "
                                 "-0.25), ('c', 0, 3.0)",
                                 "COMMIT"}) {
    if (auto state = our_state(db, setup); state != "ok") {
      std::fprintf(stderr, "setup failed: %s: %s\n", std::string(setup).c_str(), state.c_str());
      std::exit(1);
    }
  }
  // The order counts on both sides. dup holds a = 1 twice, so its index answers 23505; uq_a must
  // be in place before the INSERT repeats a = 1. The ALTERs come after the statements expected to
  // fail, so no rollback undoes them before the values are read.
  const std::string_view statements[] = {
      "CREATE UNIQUE INDEX dup_a ON dup (a)",
      "CREATE UNIQUE INDEX uq_a ON uq (a)",
      "INSERT INTO uq (k, a) VALUES ('y', 1)",
      "ALTER TABLE kinds ALTER COLUMN a TYPE BIGINT",
      "ALTER TABLE kinds ALTER COLUMN r TYPE DOUBLE PRECISION",
  };
  for (auto statement : statements) {
    std::string ours(statement);
    // Our INSERT names the key `_key`; the server's table names it k.
    if (ours.starts_with("INSERT")) ours = "INSERT INTO uq (_key, a) VALUES ('y', 1)";
    cases.add(std::string(statement), fmt::format("SELECT pg_temp.state({});", sql_quote(statement)),
              our_state(db, ours));
  }
  // The values after the ALTERs, read back through the engine.
  const uint32_t kinds = *testing::must(db.resolve_collection("public", "kinds"));
  std::vector<std::string> values;
  for (std::string_view key : {"a", "b", "c"}) {
    auto row = testing::must(db.entity_by_external_key(kinds, key));
    // Expected is 2147483647|1.5,-2147483648|-0.25,0|3. The r values are exact binary fractions,
    // so widening real to double adds no digits; 0.1 would come out as 0.10000000149011612.
    values.push_back(fmt::format("{}|{}", json::json_as_i64(row->document["a"]).value_or(0),
                                 json::json_as_f64(row->document["r"]).value_or(0)));
  }
  cases.add("values kept", "SELECT string_agg(a::text || '|' || r::text, ',' ORDER BY k) FROM kinds;",
            fmt::format("{}", fmt::join(values, ",")));
}

}  // namespace
}  // namespace dravino::lang::compile

namespace ddl_text_driver {

int driver_main(int argc, char** argv) {
  using namespace dravino;
  if (argc != 2) {
    std::fprintf(stderr, "usage: ddl_text_driver DIR\n");
    return 2;
  }
  dravino::testing::PgCases cases;
  // The case functions append their tables to this copy, so it is complete only after the last of
  // them and is written then.
  std::string prelude(lang::compile::kPrelude);
  lang::compile::quoting_cases(cases);
  lang::compile::index_text_cases(cases, prelude);
  lang::compile::unique_cases(cases, prelude);
  return cases.write(argv[1], prelude) ? 0 : 1;
}

}  // namespace ddl_text_driver
