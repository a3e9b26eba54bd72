// SQL writes end to end over a real database: parse, compile (binding every
// written value to its column), run through the writing-statement executor,
// then read the rows back through the engine.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "core/engine/database/database.h"
#include "lang/compile/compile_statement.h"
#include "lang/explain/explained_write.h"
#include "lang/local_ef_search.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"
#include "core/engine/database/open.h"
#include "support/catalog_fixture.h"
#include "support/killed_child.h"

namespace dravino::lang::lower {
namespace {

using engine::store::Kind;
using testing::must;

// "rows N", "notice: ...", "text: ..." or the error's display.
std::string write_road_run(engine::database::Database& db, std::string_view sql,
                           engine::run::QueryBudget budget = {}) {
  // Whichever stage fails, its error comes back as display text, so a test compares refusals from
  // the parser, the compiler and the executor alike. Nothing here commits or rolls back: what a
  // failed statement had already written stays in the open transaction until the test ends it.
  auto statement = parse::parse_one(sql);
  if (!statement) return statement.error().display();
  std::vector<std::string> notices;
  auto compiled = compile::compile_statement(std::move(*statement), db, {}, notices, budget, nullptr);
  if (!compiled) return compiled.error().display();
  // EXPLAIN returns here with its text, before execute_write is reached.
  if (const auto* explained = std::get_if<compile::ExplainedWrite>(&compiled->payload)) {
    auto text = explain::explain_write(db, *explained);
    return text ? "text: " + *text : text.error().display();
  }
  // This has to come before the std::get of a WriteStatement below, which throws when the payload
  // holds another alternative.
  if (compiled->kind == compile::CompiledKind::Text) return "text: " + std::get<std::string>(compiled->payload);
  auto outcome = execute_write(std::get<compile::WriteStatement>(std::move(compiled->payload)), db,
                               std::move(notices), budget);
  if (!outcome) return outcome.error().display();
  if (const auto* rows = std::get_if<compile::WriteOutcome::Rows>(&outcome->value)) {
    return fmt::format("rows {}", rows->count);
  }
  return "notice: " + std::get<compile::WriteOutcome::Notice>(outcome->value).text;
}

class WriteRoad : public ::testing::Test {
 protected:
  WriteRoad() {
    engine::database::CollectionDefinition definition;
    definition.fields = {{"name", Kind::Text}, {"a", Kind::Int},   {"n", Kind::Int},  {"d", Kind::Int},
                         {"p", Kind::Point},   {"tok", Kind::Text}, {"s", Kind::Text},
                         {"g", Kind::Geo},     {"j", Kind::Json},   {"r", Kind::Real}};
    // `d` is stored as an Int; the declared type is what makes a write to it follow the rules of a
    // DATE.
    definition.declared_types = {{"d", "DATE"}};
    t = must(fixture.db().create_collection("public", "t", definition));
    const uint64_t n_idx = fixture.add_scalar_index(t, "n_idx", "n", Kind::Int, true);
    auto descriptor = must(fixture.db().index_descriptor(n_idx));
    // The index is marked Ready by hand while the table is still empty, so there are no rows it
    // could lack.
    descriptor.lifecycle = {engine::catalog::IndexState::Ready, 0};
    must(fixture.db().write_index_descriptor(descriptor));
    // Committed so that a test's ROLLBACK discards its own rows and not the table or its index.
    must(fixture.db().commit());
  }

  std::string run(std::string_view sql, engine::run::QueryBudget budget = {}) {
    return write_road_run(fixture.db(), sql, budget);
  }

  // The stored document of `key` without its key column, or "absent".
  std::string row(std::string_view key) {
    auto entity = must(fixture.db().entity_by_external_key(t, key));
    if (!entity) return "absent";
    // The key is dropped because each caller already names it, which keeps the expected texts to
    // the written columns.
    entity->document.erase("__zq_key");
    // Null members are dropped too, so a column set to NULL and one never written read the same.
    // The loop has no step of its own: erase returns the next iterator, and the erased one must
    // not be advanced.
    for (auto it = entity->document.begin(); it != entity->document.end();) {
      it = it->is_null() ? entity->document.erase(it) : std::next(it);
    }
    return json::render_json(entity->document);
  }

  testing::CatalogFixture fixture;
  uint32_t t = 0;
};

TEST_F(WriteRoad, WrittenValuesAreBoundToTheirColumns) {
  // All the cases use the key `k`, so the last insert also proves that the refused ones wrote
  // nothing; a leftover row would make it a duplicate. 9223372036854775808 is one more than the
  // largest 64-bit integer.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"INSERT INTO t (_key, d) VALUES ('k', '2024-03-01 10:00:00')",
       "parameter: `d` is declared DATE, which is midnight UTC of its day; `\"2024-03-01 10:00:00\"` carries a time "
       "of day and would be truncated silently"},
      {"INSERT INTO t (_key, a) VALUES ('k', 5.0)", "parameter: `a` is an integer column and the value is 5.0"},
      {"INSERT INTO t (_key, p) VALUES ('k', 'LINESTRING(0 0, 1 1)')",
       "parameter: `p` is GEOMETRY(Point,4326) and the value is not a Point"},
      {"INSERT INTO t (_key, a) VALUES ('k', 9223372036854775808)",
       "parameter: `a` is an integer column and the value is 9223372036854775808"},
      {"INSERT INTO t (_key, name) VALUES ('k', 1)", "parameter: `name` is TEXT and the value is 1"},
      {"INSERT INTO t (_key, j) VALUES ('k', '{\"tag\": \"z\",}')",
       "`j` is a JSON column and the text \"{\\\"tag\\\": \\\"z\\\",}\" is not JSON: syntax error while "
       "parsing object key - unexpected '}'; expected string literal at line 1 column 13 (SQLSTATE 22P02)"},
      {"INSERT INTO t (_key, d, p, j) VALUES ('k', '2024-03-01', 'POINT(1 2)', '{\"tag\": \"z\"}')", "rows 1"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(run(sql), expected) << sql;
  // The date is held as microseconds since the epoch: 1709251200 seconds to midnight UTC of
  // 2024-03-01, times 1000000. The JSON text was parsed into an object, and the WKT point became
  // GeoJSON with longitude first.
  EXPECT_EQ(row("k"), R"({"d":1709251200000000,"j":{"tag":"z"},"p":{"coordinates":[1.0,2.0],"type":"Point"}})");
}

TEST_F(WriteRoad, InsertTakesItsKeyAndHonoursConflicts) {
  // With no `_key` named, the first column serves as the key if it is TEXT, and it is stored under
  // its own name as well. The next insert puts an integer first and is refused.
  EXPECT_EQ(run("INSERT INTO t (name, a) VALUES ('alpha', 1)"),
            "rows 1");  // a row count drops the compile notice
  EXPECT_EQ(row("alpha"), R"({"a":1,"name":"alpha"})");
  EXPECT_EQ(run("INSERT INTO t (a, name) VALUES (1, 'x')"),
            "unsupported: INSERT INTO t names no `_key` and its first column `a` is not TEXT: `Database::put` takes a "
            "string key, so either name `_key` or put the TEXT PRIMARY KEY first");
  EXPECT_EQ(run("INSERT INTO t (_key, a) VALUES ('k', 1) ON CONFLICT (a) DO NOTHING"),
            "unsupported: ON CONFLICT (a) on `t`: the conflict target of a table of rows is its key, `_key`");
  EXPECT_EQ(run("INSERT INTO t (_key, a) VALUES ('k', 1) ON CONFLICT (_key) DO UPDATE SET _key = EXCLUDED._key"),
            "unsupported: ON CONFLICT DO UPDATE SET _key: the key is the row's identity; a new key is a new row");
  EXPECT_EQ(run("INSERT INTO t VALUES ('k', 1)"),
            "unsupported: INSERT INTO t VALUES with no column list: name the columns, `_key` among them");

  // `b` exists before the conflicts below. DO NOTHING skips it and counts just the two new rows,
  // so `b` keeps 7 in both columns.
  EXPECT_EQ(run("INSERT INTO t (_key, a, n) VALUES ('b', 7, 7)"), "rows 1");
  EXPECT_EQ(run("INSERT INTO t (_key, a) VALUES ('a', 1), ('b', 2), ('c', 3) ON CONFLICT (_key) DO NOTHING"), "rows 2");
  EXPECT_EQ(row("b"), R"({"a":7,"n":7})");
  // EXCLUDED.s is null because the insert gives no `s`, while `n` is kept because the SET list
  // does not name it. The updated row counts as written.
  EXPECT_EQ(run("INSERT INTO t (_key, a) VALUES ('b', 8) ON CONFLICT (_key) DO UPDATE SET a = EXCLUDED.a, s = EXCLUDED.s"),
            "rows 1");
  EXPECT_EQ(row("b"), R"({"a":8,"n":7})");  // s set to null, n kept

  // The clash is between two rows of one statement. The first was already written when the second
  // failed, and as run() does not roll back, it is still readable in the open transaction.
  EXPECT_EQ(run("INSERT INTO t (_key, a) VALUES ('k', 1), ('k', 2)"),
            "duplicate key value violates the primary key of `t`: Key (_key)=(k) already exists (SQLSTATE 23505)");
  EXPECT_EQ(row("k"), R"({"a":1})");
}

TEST_F(WriteRoad, KeyedAndPredicatedUpdatesAndDeletes) {
  ASSERT_EQ(run("INSERT INTO t (_key, n, s) VALUES ('a', 1, 'x'), ('b', 2, 'y'), ('c', 3, NULL)"), "rows 3");
  // This is the state that the ROLLBACK after the budget refusal returns to.
  ASSERT_EQ(run("COMMIT"), "rows 0");
  // A key that does not exist is no error, just a count of zero.
  EXPECT_EQ(run("UPDATE t SET a = 1 WHERE _key = 'zz'"), "rows 0");
  // By key, the later of two assignments to one column wins. The predicated form below refuses the
  // same thing as a column set twice.
  EXPECT_EQ(run("UPDATE t SET a = 1, a = 2 WHERE _key = 'a'"), "rows 1");
  EXPECT_EQ(row("a"), R"({"a":2,"n":1,"s":"x"})");
  EXPECT_EQ(run("UPDATE t SET _key = 'x' WHERE n > 0"),
            "unsupported: UPDATE ... SET _key = ...: the external key is the row's identity; a new key is a new row "
            "(INSERT) and the old one is a DELETE");
  EXPECT_EQ(run("UPDATE t SET n = 1, n = 2 WHERE n > 0"), "engine: InvalidInput(\"`n` is set twice by one patch\")");

  // `b` goes from 2 to 12 and `c` from 3 to 13, while `a` at 1 does not match. The upper of a NULL
  // `s` stays null, so `c` shows no `s`.
  EXPECT_EQ(run("UPDATE t SET n = n + 10, s = upper(s) WHERE n > 1"), "rows 2");
  EXPECT_EQ(row("a"), R"({"a":2,"n":1,"s":"x"})");
  EXPECT_EQ(row("b"), R"({"n":12,"s":"Y"})");
  EXPECT_EQ(row("c"), R"({"n":13})");
  // The rows stand at 1, 12 and 13, so the negated range takes `a` and `b` and leaves `c`.
  EXPECT_EQ(run("UPDATE t SET n = 0 WHERE NOT (n > 12)"), "rows 2");
  EXPECT_EQ(row("b"), R"({"n":0,"s":"Y"})");

  // The rows now hold 0, 0 and 13, so the DELETE matches three where the budget allows two. It
  // must fail, not stop quietly at two.
  engine::run::QueryBudget two;
  two.rows_written = 2;
  EXPECT_EQ(run("DELETE FROM t WHERE n >= 0", two),
            "engine: DELETE: the `rows_written` budget of 2 was reached after 2 row(s); the statement is refused rather "
            "than truncated. The rows written so far are uncommitted -- ROLLBACK discards them, or raise the budget and "
            "run it again.");
  EXPECT_EQ(run("ROLLBACK"), "rows 0");
  // The rollback undoes every update since the commit, not just the refused DELETE, so `a` has
  // lost its value 2 for `a` and has `n` back at 1.
  EXPECT_EQ(row("a"), R"({"n":1,"s":"x"})");
  EXPECT_EQ(row("b"), R"({"n":2,"s":"y"})");

  const std::string explained = run("EXPLAIN DELETE FROM t WHERE n > 1");
  EXPECT_NE(explained.find("\n  mode:  RESTRICT (the default) -- a row with edges in any context refuses the "
                           "statement and names the contexts (GRAPH_CONTRACT 6.1)\n"),
            std::string::npos)
      << explained;
  // `c` matches the explained DELETE and is still there, so explaining a write does not run it.
  EXPECT_EQ(row("c"), R"({"n":3})");
  // EXPLAIN of an INSERT is a syntax error; the first 12 characters are compared, which leaves the
  // rest of the message free.
  EXPECT_EQ(run("EXPLAIN INSERT INTO t (_key) VALUES ('q')").substr(0, 12), "syntax error");

  EXPECT_EQ(run("DELETE FROM t WHERE _key = 'a'"), "rows 1");
  EXPECT_EQ(run("DELETE FROM t WHERE _key = 'a'"), "rows 0");
  // After the rollback `b` holds 2 and `c` holds 3, so the strict lower bound spares `b`.
  EXPECT_EQ(run("DELETE FROM t WHERE n > 2 AND n < 10"), "rows 1");
  EXPECT_EQ(row("b"), R"({"n":2,"s":"y"})");
  EXPECT_EQ(row("c"), "absent");
}

// A WHERE that is a range over the indexed `n`, over rows spanning several
// pages of candidates, writes each row it matches once: also when the
// write moves the row forward within the range, where its new posting lies
// ahead of the walk, and when the range is a set of a boolean filter.
TEST_F(WriteRoad, ARangeOverAnIndexWritesEachMatchedRowOnceAcrossPages) {
  // 785 rows: three full pages of 256 candidates and a last one of 17.
  constexpr int64_t kRows = 3 * 256 + 17;
  // n runs over 0..kRows-1 out of key order, so the walk's entity order is not n's.
  std::map<std::string, int64_t> model;
  std::string insert = "INSERT INTO t (_key, n) VALUES ";
  for (int64_t i = 0; i < kRows; ++i) {
    const std::string key = fmt::format("r{:04}", i);
    // 389 and 785 share no factor, so every value from 0 to 784 occurs once. The first keys get 0,
    // 389, 778 and then 382, as 1167 wraps around.
    model[key] = i * 389 % kRows;
    insert += fmt::format("{}('{}', {})", i == 0 ? "" : ", ", key, model[key]);
  }
  ASSERT_EQ(run(insert), fmt::format("rows {}", kRows));
  ASSERT_EQ(run("COMMIT"), "rows 0");
  struct Case {
    std::string_view sql;
    std::function<bool(int64_t)> matches;
    std::optional<int64_t> step;  // none: the row is deleted
  };
  // The cases run in turn on what the ones before them left, so their order matters. In the first,
  // every moved row still matches its own WHERE: a walk that met one again would move it by 2 and
  // count more than 785.
  const Case cases[] = {
      {"UPDATE t SET n = n + 1 WHERE n >= 0", [](int64_t n) { return n >= 0; }, 1},
      {"UPDATE t SET n = n + 1000 WHERE n >= 100", [](int64_t n) { return n >= 100; }, 1000},
      {"UPDATE t SET n = n + 1 WHERE n >= 300 AND n < 1400", [](int64_t n) { return n >= 300 && n < 1400; }, 1},
      {"UPDATE t SET n = n - 500 WHERE n > 1000", [](int64_t n) { return n > 1000; }, -500},
      {"UPDATE t SET n = n + 7 WHERE n < 150 OR n >= 1200", [](int64_t n) { return n < 150 || n >= 1200; }, 7},
      {"DELETE FROM t WHERE n < 120 OR n >= 1300", [](int64_t n) { return n < 120 || n >= 1300; }, std::nullopt},
      {"DELETE FROM t WHERE n >= 500 AND n < 700", [](int64_t n) { return n >= 500 && n < 700; }, std::nullopt},
  };
  // The model is changed before the statement runs. Each row is tested once, on its old value,
  // which gives both the expected count and the expected table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    int64_t matched = 0;
    for (auto it = model.begin(); it != model.end();) {
      if (!c.matches(it->second)) {
        ++it;
        continue;
      }
      ++matched;
      if (c.step) {
        it->second += *c.step;
        ++it;
      } else {
        // erase returns the next entry, so only the branches that keep a row advance the iterator
        // themselves.
        it = model.erase(it);
      }
    }
    EXPECT_EQ(run(c.sql), fmt::format("rows {}", matched));
    // All the keys are read back, not just the matched ones, so a row written by mistake shows, as
    // does a deleted one that returns.
    for (int64_t i = 0; i < kRows; ++i) {
      const std::string key = fmt::format("r{:04}", i);
      const auto kept = model.find(key);
      ASSERT_EQ(row(key), kept == model.end() ? "absent" : fmt::format(R"({{"n":{}}})", kept->second)) << key;
    }
  }
}

TEST_F(WriteRoad, RandomValuesAreDrawnForEveryRow) {
  ASSERT_EQ(run("INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('c', 3)"), "rows 3");
  EXPECT_EQ(run("UPDATE t SET tok = encode(gen_random_bytes(16), 'hex') WHERE n > 0"), "rows 3");
  std::set<std::string> tokens;
  for (const char* key : {"a", "b", "c"}) tokens.insert(must(fixture.db().entity_by_external_key(t, key))->document["tok"]);
  // One draw shared by the whole statement would leave a single token in the set.
  EXPECT_EQ(tokens.size(), 3u);
  for (const auto& token : tokens) {
    EXPECT_EQ(token.size(), 32u) << token;  // 16 bytes, two digits each
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
}

TEST_F(WriteRoad, UpdateConvertsEachRowsValueToItsColumn) {
  ASSERT_EQ(run("INSERT INTO t (_key, n) VALUES ('a', 3)"), "rows 1");
  const JsonValue line = {{"type", "LineString"}, {"coordinates", {{0.0, 0.0}, {1.0, 1.0}}}};
  const JsonValue point = {{"type", "Point"}, {"coordinates", {1.0, 2.0}}};
  // Builds the refusal as the engine words it; the cases differ only in the column and in what its
  // value fails to be.
  const auto refused = [](std::string_view column, std::string_view reason) {
    return fmt::format("engine: InvalidInput(\"UPDATE ... SET `{}`: the column is {} and the row expression produced "
                       "a value that is not\")",
                       column, reason);
  };
  struct Case {
    JsonValue stored;  // merged into the row first
    std::string_view sql;
    std::string outcome;
  };
  // All the cases work on row `a` in order, and `n` has to stay above 0 for the WHERE to match.
  // That is why the negative value goes to `a`, and why the case that does change `n` comes last.
  // 9223372036854775808.0 is one past the largest integer and refused, while its negative is
  // exactly the smallest one and fits; 2.5 is refused for its fraction.
  const Case cases[] = {
      {{{"j", {{"a", 1}}}}, "UPDATE t SET p = j WHERE n > 0", refused("p", "not a geometry")},
      {{{"j", line}}, "UPDATE t SET p = j WHERE n > 0", refused("p", "not a Point")},
      {{{"j", {{"a", 1}}}}, "UPDATE t SET g = j WHERE n > 0", refused("g", "not a geometry")},
      {{{"j", line}}, "UPDATE t SET g = j WHERE n > 0", "rows 1"},
      {{{"j", point}}, "UPDATE t SET p = j WHERE n > 0", "rows 1"},
      {{{"r", 1e300}}, "UPDATE t SET n = r WHERE n > 0", refused("n", "not a number")},
      {{{"r", 9223372036854775808.0}}, "UPDATE t SET n = r WHERE n > 0", refused("n", "not a number")},
      {{{"r", 2.5}}, "UPDATE t SET n = r WHERE n > 0", refused("n", "not a number")},
      {{{"r", -9223372036854775808.0}}, "UPDATE t SET a = r WHERE n > 0", "rows 1"},
      {{{"r", 6.0}}, "UPDATE t SET n = r WHERE n > 0", "rows 1"},
  };
  for (const auto& c : cases) {
    // The source value is put in through the engine directly, so the UPDATE alone has to convert
    // it.
    must(fixture.db().merge_patch(t, "a", c.stored));
    EXPECT_EQ(run(c.sql), c.outcome) << c.sql << " with " << json::render_json(c.stored);
  }
  // The row ends with just the values of the accepted cases; no refused one left anything in its
  // target column.
  auto stored = must(fixture.db().entity_by_external_key(t, "a"))->document;
  EXPECT_EQ(stored["n"], JsonValue(6));
  EXPECT_EQ(stored["a"], JsonValue(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(stored["g"], line);
  EXPECT_EQ(stored["p"], point);
}

TEST_F(WriteRoad, DeleteOfARowWithEdgesRestrictsUnlessCascaded) {
  auto& db = fixture.db();
  ASSERT_EQ(run("INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2)"), "rows 2");
  // The link below is made inside a graph write, so this has to come first.
  must(db.begin_graph_write());
  // Edges join rows by their internal id, so each key is looked up first.
  const auto id = [&](std::string_view key) { return must(db.entity_by_external_key(t, key))->id; };
  must(db.link(id("a"), "knows", id("b"), JsonValue::object()));
  must(db.commit());

  // Either end refuses, by key as by predicate, and nothing is deleted.
  for (std::string_view sql : {"DELETE FROM t WHERE _key = 'a'", "DELETE FROM t WHERE _key = 'b'",
                               "DELETE FROM t WHERE n > 0", "DELETE FROM t WHERE n > 0 RESTRICT"}) {
    // `a` is the edge's source and `b` its target, so both ends are tried by key, then both at
    // once by predicate, with RESTRICT left out and spelled out.
    const std::string refused = run(sql);
    // The match stops before the row's name, since the row that is refused differs between the
    // statements.
    EXPECT_TRUE(refused.starts_with("engine: InvalidInput(\"RESTRICT: row `"))
        << sql << ": " << refused;
    EXPECT_NE(refused.find("cannot be deleted while graph edges reference it; 1 context(s) hold such edges: "
                           "`(base graph)`. Delete the edges, or ask for CASCADE."),
              std::string::npos)
        << refused;
  }
  EXPECT_EQ(row("a"), R"({"n":1})");
  EXPECT_EQ(row("b"), R"({"n":2})");

  // Only `a` matches. `b` can then be deleted without CASCADE, which shows that the edge was
  // removed along with the row at its other end.
  EXPECT_EQ(run("DELETE FROM t WHERE n < 2 CASCADE"), "rows 1");
  EXPECT_EQ(row("a"), "absent");
  EXPECT_EQ(run("DELETE FROM t WHERE _key = 'b'"), "rows 1") << "the edge went with `a`";
}

TEST_F(WriteRoad, TransactionBulkAndSessionStatements) {
  EXPECT_EQ(run("BEGIN"), "notice: BEGIN: the writer is single and already inside a transaction; COMMIT ends it");
  // Scopes nest and are counted. The inner END BULK commits nothing, the outer one answers as a
  // COMMIT does, and one more has no scope to close and fails.
  EXPECT_EQ(run("BEGIN BULK"), "notice: BEGIN BULK: the durability point moves to the matching END BULK; 1 scope(s) open");
  EXPECT_EQ(run("BEGIN BULK"), "notice: BEGIN BULK: the durability point moves to the matching END BULK; 2 scope(s) open");
  EXPECT_EQ(run("END BULK"), "notice: END BULK: an inner scope closed and committed nothing; 1 scope(s) still open");
  EXPECT_EQ(run("END BULK"), "rows 0");
  EXPECT_EQ(run("END BULK"), "engine: InvalidInput(\"end_bulk without a matching begin_bulk\")");
  run("BEGIN BULK");
  run("BEGIN BULK");
  // One ROLLBACK closes both scopes, not just the inner one, so the depth falls from 2 to 0.
  EXPECT_EQ(run("ROLLBACK"), "rows 0");
  EXPECT_EQ(fixture.db().bulk_depth, 0u);

  // The setting is found under its qualified name and in upper case. It is read back without
  // naming a database, so it is state outside the fixture and has to be cleared by the COMMIT
  // below.
  EXPECT_EQ(run("SET LOCAL HNSW.EF_SEARCH = 40").substr(0, 17), "notice: SET LOCAL");
  EXPECT_EQ(local_ef_search(), 40u);
  EXPECT_EQ(run("SET LOCAL ef_search = 0"),
            "unsupported: SET LOCAL ef_search = 0: an approximate shortlist has a positive width");
  EXPECT_EQ(run("SET x = 1"),
            "notice: SET x = 1: accepted and not stored. `x` is not a knob this engine has, and nothing was changed");
  run("BEGIN");
  // Neither the refused width of 0 nor the BEGIN has replaced the 40.
  EXPECT_EQ(local_ef_search(), 40u);
  EXPECT_EQ(run("COMMIT"), "rows 0");
  // The setting lasts until the transaction ends; after the COMMIT there is none at all, rather
  // than a default value.
  EXPECT_EQ(local_ef_search(), std::nullopt);
}

TEST_F(WriteRoad, CompileNoticesPrecedeTheStatementsOwn) {
  std::vector<std::string> notices = {"one", "two"};
  // The executor is called directly, since write_road_run passes on only the notices that
  // compiling gives. They come first, in their order, joined by semicolons; a statement answered
  // by a row count would drop them.
  auto outcome = execute_write({compile::WriteStatement::Begin{}}, fixture.db(), notices, {});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<compile::WriteOutcome::Notice>(outcome->value).text,
            "one; two; BEGIN: the writer is single and already inside a transaction; COMMIT ends it");
}

TEST_F(WriteRoad, ReadOnlyTransactionRefusesWritesUntilItEnds) {
  ASSERT_EQ(run("INSERT INTO t (_key, n) VALUES ('a', 1)"), "rows 1");
  // Committed first, so that the rollback further down cannot take the row away.
  ASSERT_EQ(run("COMMIT"), "rows 0");
  run("BEGIN READ ONLY");
  for (std::string_view sql : {"INSERT INTO t (_key, n) VALUES ('b', 2)", "UPDATE t SET n = 5 WHERE n > 0",
                               "UPDATE t SET n = 5 WHERE _key = 'a'", "DELETE FROM t WHERE _key = 'a'"}) {
    // INSERT, both forms of UPDATE and a keyed DELETE must each be refused with the same SQLSTATE.
    const std::string outcome = run(sql);
    EXPECT_NE(outcome.find("in a read-only transaction (SQLSTATE 25006)"), std::string::npos) << sql << ": " << outcome;
  }
  // SET writes no row, so it still gets its answer here.
  EXPECT_EQ(run("SET x = 1").substr(0, 7), "notice:");
  ASSERT_TRUE(fixture.db().rollback());  // a failed statement's rollback keeps the mark
  EXPECT_NE(run("DELETE FROM t WHERE n > 0").find("25006"), std::string::npos);
  EXPECT_EQ(run("COMMIT"), "rows 0");
  // None of the refused statements changed the row, and once the COMMIT has ended the read-only
  // transaction the same DELETE goes through.
  EXPECT_EQ(row("a"), R"({"n":1})");
  EXPECT_EQ(run("DELETE FROM t WHERE n > 0"), "rows 1");
}

// A writer killed at any moment keeps every row whose COMMIT had answered.
TEST_F(WriteRoad, AnsweredCommitSurvivesAKill) {
  // The child opens the same path, so this process lets go of the database before the child
  // starts.
  fixture.close();
  const testing::KilledChild killed = testing::kill_after(
      [&](int report_fd) {
        auto db = engine::database::open_database(fixture.path(), engine::store::pagewal::StoreConfig{});
        // _exit leaves at once, without running exit handlers or flushing buffers. Each code tells
        // which step failed: 2 the open, 3 a statement, 4 the report.
        if (!db) ::_exit(2);
        // The loop has no end of its own, so the child stops either by the kill or by one of the
        // exits.
        for (uint64_t n = 1;; ++n) {
          std::string written = write_road_run(**db, fmt::format("INSERT INTO t (_key, n) VALUES ('r{}', {})", n, n));
          // Each commit covers two statements, and the value of `a` is derived from `n`, so a
          // transaction that survived only in part would show on reading back.
          written += write_road_run(**db, fmt::format("UPDATE t SET a = n + 1000 WHERE n = {}", n));
          written += write_road_run(**db, "COMMIT");
          // The three answers are joined and compared at once: one row inserted, one updated, and
          // the count of 0 that COMMIT gives.
          if (written != "rows 1rows 1rows 0") ::_exit(3);
          // The number is sent only after its COMMIT has answered, so each number the parent
          // receives stands for a row that must survive.
          if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(4);
        }
      },
      20, std::chrono::microseconds(3000));
  ASSERT_TRUE(killed.killed) << "the writer stopped by itself: " << killed.exit_code;
  // Guards against a run that was killed too early to prove anything.
  ASSERT_GE(killed.last, 20u);
  must(fixture.reopen());
  // The check ends at the last reported row. The one after it may or may not have been committed
  // when the kill came, so nothing is expected of it.
  for (uint64_t n = 1; n <= killed.last; ++n) {
    EXPECT_EQ(row(fmt::format("r{}", n)), fmt::format(R"({{"a":{},"n":{}}})", n + 1000, n)) << n;
  }
}

TEST_F(WriteRoad, CommittedRowsSurviveReopen) {
  ASSERT_EQ(run("INSERT INTO t (_key, n) VALUES ('a', 1)"), "rows 1");
  ASSERT_EQ(run("COMMIT"), "rows 0");
  ASSERT_EQ(run("INSERT INTO t (_key, n) VALUES ('b', 2)"), "rows 1");
  // Reopening without a COMMIT drops the open transaction, so `b` is gone although its insert had
  // answered with a row.
  must(fixture.reopen());
  EXPECT_EQ(row("a"), R"({"n":1})");
  EXPECT_EQ(row("b"), "absent");
}

}  // namespace
}  // namespace dravino::lang::lower
