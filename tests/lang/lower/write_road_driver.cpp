// SQL writes against PostgreSQL 15 (with pgcrypto): the same statements on
// the same table, one after another, each answered by its row count or its
// SQLSTATE, and the whole table compared after every one. Ours runs as a
// session does: a statement that succeeds is committed, one that fails is
// rolled back, so the server's atomic statements are the reference. Dates
// and instants are compared as microseconds since the epoch, the random
// tokens by their length and by how many of them differ; upper and lower
// case by ICU's full Unicode mapping on both sides.
#include <fmt/format.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "lang/compile/compile_statement.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"

namespace dravino::lang::lower {
namespace {

using engine::store::Kind;
using testing::must;

constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
SET TimeZone = 'UTC';
CREATE EXTENSION pgcrypto;
CREATE TABLE t (_key text PRIMARY KEY, a bigint, n bigint, s text COLLATE "und-x-icu", d date, ts timestamptz, tok text);
CREATE FUNCTION try_write(q text) RETURNS text LANGUAGE plpgsql AS $f$
DECLARE written bigint;
BEGIN
  EXECUTE q;
  GET DIAGNOSTICS written = ROW_COUNT;
  RETURN 'rows ' || written;
EXCEPTION WHEN OTHERS THEN
  RETURN 'error ' || SQLSTATE;
END $f$;
)";

// Every row the table holds, in key order: key, then a, n, s, d, ts and the
// length of tok, "-" for NULL.
constexpr std::string_view kServerTable =
    "SELECT coalesce(string_agg(_key || ':' || concat_ws(',', coalesce(a::text, '-'), coalesce(n::text, '-'), "
    "coalesce(s, '-'), coalesce((extract(epoch FROM d) * 1000000)::bigint::text, '-'), "
    "coalesce((extract(epoch FROM ts) * 1000000)::bigint::text, '-'), coalesce(length(tok)::text, '-')), ';' "
    "ORDER BY _key COLLATE \"C\"), '') FROM t;";

// Every key a statement below writes.
const std::vector<std::string> kKeys = {"big1", "big2", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "t1", "t2", "t3"};

class WriteRoadCheck {
 public:
  WriteRoadCheck() {
    engine::database::CollectionDefinition definition;
    definition.fields = {{"a", Kind::Int}, {"n", Kind::Int},  {"s", Kind::Text},
                         {"d", Kind::Int}, {"ts", Kind::Int}, {"tok", Kind::Text}};
    definition.declared_types = {{"d", "DATE"}, {"ts", "TIMESTAMPTZ"}};
    t_ = must(db().create_collection("public", "t", definition));
    for (const char* field : {"a", "n"}) {
      auto descriptor =
          must(db().index_descriptor(fixture_.add_scalar_index(t_, std::string(field) + "_idx", field, Kind::Int)));
      descriptor.lifecycle = {engine::catalog::IndexState::Ready, 0};
      must(db().write_index_descriptor(descriptor));
    }
    must(db().commit());
  }

  // A statement the server runs through try_write.
  void write(const std::string& sql) {
    cases_.add(sql, fmt::format("SELECT try_write($q${}$q$);", sql), run(sql));
    compare_tables(sql);
  }

  // A statement run as it stands on both sides, answering `answer`.
  void plain(const std::string& sql, const std::string& answer) {
    const std::string ours = run(sql);
    cases_.add(sql, fmt::format("{}; SELECT '{}';", sql, answer),
               ours.starts_with("error ") ? ours : answer);
    compare_tables(sql);
  }

  void distinct_tokens() {
    std::set<std::string> tokens;
    size_t with_token = 0;
    for (const auto& key : kKeys) {
      auto row = must(db().entity_by_external_key(t_, key));
      if (!row) continue;
      auto tok = row->document.find("tok");
      if (tok == row->document.end() || !tok->is_string()) continue;
      ++with_token;
      tokens.insert(tok->get<std::string>());
    }
    cases_.add("distinct tokens", "SELECT count(DISTINCT tok) || ' of ' || count(tok) FROM t;",
               fmt::format("{} of {}", tokens.size(), with_token));
  }

  bool finish(const std::string& dir) const { return cases_.write(dir, kPrelude); }

 private:
  engine::database::Database& db() { return fixture_.db(); }

  // "rows N" or "error SQLSTATE"; a notice is "rows 0". Success commits, a
  // failure rolls the transaction back.
  std::string run(const std::string& sql) {
    auto answer = [&]() -> LangResult<std::string> {
      auto statement = parse::parse_one(sql);
      if (!statement) return std::unexpected(std::move(statement.error()));
      std::vector<std::string> notices;
      auto compiled = compile::compile_statement(std::move(*statement), db(), {}, notices, {}, nullptr);
      if (!compiled) return std::unexpected(std::move(compiled.error()));
      auto outcome = execute_write(std::get<compile::WriteStatement>(std::move(compiled->payload)), db(),
                                   std::move(notices), {});
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      const auto* rows = std::get_if<compile::WriteOutcome::Rows>(&outcome->value);
      return fmt::format("rows {}", rows ? rows->count : 0);
    }();
    if (answer) {
      must(db().commit());
      return *answer;
    }
    must(db().rollback());
    const LangError& e = answer.error();
    return e.kind() == LangError::Kind::Sql ? fmt::format("error {}", e.sqlstate()) : "error " + e.display();
  }

  void compare_tables(const std::string& after) {
    std::string rows;
    for (const auto& key : std::set<std::string>(kKeys.begin(), kKeys.end())) {
      auto row = must(db().entity_by_external_key(t_, key));
      if (!row) continue;
      const auto& document = row->document;
      auto field = [&](const char* name) -> std::string {
        auto member = document.find(name);
        if (member == document.end() || member->is_null()) return "-";
        if (member->is_string()) return std::string(name) == "tok" ? std::to_string(member->get<std::string>().size())
                                                                   : member->get<std::string>();
        return json::render_json(*member);
      };
      if (!rows.empty()) rows += ';';
      rows += fmt::format("{}:{},{},{},{},{},{}", key, field("a"), field("n"), field("s"), field("d"), field("ts"),
                          field("tok"));
    }
    cases_.add("table after " + after, std::string(kServerTable), rows);
  }

  testing::CatalogFixture fixture_;
  uint32_t t_ = 0;
  testing::PgCases cases_;
};

int run(const std::string& dir) {
  WriteRoadCheck check;
  for (const char* sql : {
           "INSERT INTO t (_key, a, n, s) VALUES ('k1', 1, 10, 'alpha'), ('k2', 2, 20, 'Beta'), "
           "('k3', 3, 30, 'gamma delta'), ('k4', 4, 40, 'Ünïcode ß')",
           "INSERT INTO t (_key, a, n) VALUES ('k2', 99, 0), ('k5', 5, 50) ON CONFLICT (_key) DO NOTHING",
           "INSERT INTO t (_key, a, n) VALUES ('k1', 100, 0), ('k6', 6, 60) ON CONFLICT (_key) DO UPDATE SET a = "
           "EXCLUDED.a",
           "INSERT INTO t (_key, a) VALUES ('k1', 7)",
           "INSERT INTO t (_key, a) VALUES ('k7', 7), ('k7', 8)",
           "INSERT INTO t (_key, a, n) VALUES ('big1', 9007199254740993, 9223372036854775807), "
           "('big2', -9007199254740993, -9223372036854775808)",
           // A sum past bigint fails the statement and writes no row.
           "UPDATE t SET n = n + 9223372036854775807 WHERE n >= 0",
           "UPDATE t SET a = a - 9223372036854775807 WHERE a < 0",
           "INSERT INTO t (_key, d, ts) VALUES ('t1', '2024-03-01', '2024-03-01 10:00:00'), "
           "('t2', '1969-12-31', '1969-12-31 23:59:59.999999'), ('t3', '2024-02-29', '2024-02-29T12:30:00.5Z')",
           "UPDATE t SET n = n + 1 WHERE n >= 20 AND n < 1000",
           "UPDATE t SET s = upper(s) WHERE n > 20 AND n < 45",
           "UPDATE t SET s = lower(s), a = a - 1 WHERE a >= 2 AND a <= 6",
           "UPDATE t SET a = n + a WHERE n > 40 AND n < 100",
           "UPDATE t SET s = 'keyed' WHERE _key = 'k1'",
           "UPDATE t SET s = 'none' WHERE _key = 'absent'",
           "DELETE FROM t WHERE n >= 31 AND n < 42",
           "DELETE FROM t WHERE n > 9000000000000000000",
           "DELETE FROM t WHERE _key = 'k2'",
           "DELETE FROM t WHERE _key = 'k2'",
       }) {
    check.write(sql);
  }

  check.plain("BEGIN READ ONLY", "begun");
  for (const char* sql : {
           "INSERT INTO t (_key, a) VALUES ('k7', 7)",
           "UPDATE t SET n = n + 1 WHERE n > 0",
           "UPDATE t SET n = 1 WHERE _key = 'k1'",
           "DELETE FROM t WHERE n > 0",
           "DELETE FROM t WHERE _key = 'k1'",
       }) {
    check.write(sql);
  }
  check.plain("COMMIT", "ended");

  check.write("UPDATE t SET tok = encode(gen_random_bytes(16), 'hex') WHERE n > 0");
  check.distinct_tokens();
  return check.finish(dir) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::lower

namespace write_road_driver {

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_road_driver DIR\n");
    return 2;
  }
  return dravino::lang::lower::run(argv[1]);
}

}  // namespace write_road_driver
