// SELECT over the catalog relations, SHOW and the SELECT of constants, run
// end to end over a real database: the rows answered at prepare, their
// filters and orders, and the refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include "core/engine/database/database.h"
#include "lang/compile/catalog_select.h"
#include "lang/value/param_value.h"
#include "support/catalog_fixture.h"
#include "support/select_road.h"

namespace dravino::lang::lower {
namespace {

// Runs SQL text against a database that belongs to one test and compares the rendered answer with
// an expected string. Writes go through create, which stops at the first statement that answers
// neither rows nor a notice. Reads go through text, which gives one line per row, with values
// joined by a comma and texts in single quotes. Tests that need column names or fold notes call
// compile_sql instead and open the CatalogRows payload. The expected listings name exactly the
// tables a test made, so an added table changes the answers of the queries after it.
class CatalogStatements : public ::testing::Test {
 protected:
  // Tables named so the text readings of values show: booleans, integers
  // and texts that are neither.
  void create(std::initializer_list<std::string_view> statements) {
    // The ASSERT returns from create alone, not from the test that called it, so after a refused
    // statement the test goes on and its later expectations run against an incomplete catalog.
    for (std::string_view sql : statements) {
      const std::string outcome = testing::run_write_sql(db(), sql);
      ASSERT_TRUE(outcome.starts_with("rows") || outcome.starts_with("notice")) << sql << ": " << outcome;
    }
  }
  std::string text(std::string_view sql) { return testing::select_text(db(), sql); }
  engine::database::Database& db() { return fixture.db(); }

  testing::CatalogFixture fixture;
};

TEST_F(CatalogStatements, ConstantsAndSessionValues) {
  EXPECT_EQ(text("SELECT version(), current_database()"), "'PostgreSQL 16.0 (dravino 0.18.0)', 'dravino'");
  auto compiled = testing::compile_sql(db(), "SELECT version(), current_database(), 1 AS one");
  ASSERT_TRUE(compiled) << compiled.error();
  const auto& rows = std::get<compile::CatalogRows>(compiled->statement.payload);
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"version", "current_database", "one"}));
  EXPECT_EQ(rows.statement, "SELECT version, current_database, one");
  // An unknown setting answers NULL instead of an error. The cut at 6 characters, the length of
  // "NULL, ", leaves the value of the second setting unpinned.
  EXPECT_EQ(text("SELECT current_setting('no_such'), current_setting('server_version_num')").substr(0, 6), "NULL, ");
  EXPECT_EQ(text("SELECT pg_backend_pid()"), fmt::format("{}", getpid()));
  // The first big number is the largest signed 64-bit integer and prints exactly. The second is
  // 2^64 - 1, which doesn't fit, so it comes back rounded as a double: ...551615 prints as
  // ...552000.
  EXPECT_EQ(text("SELECT 1 = 1, 'a' = 'b', 1 = 1.0, '5' = 5, 9223372036854775807, 18446744073709551615"),
            "TRUE, FALSE, TRUE, TRUE, 9223372036854775807, 18446744073709552000");
  auto with_null = testing::compile_sql(db(), "SELECT $1 = 1", {value::ParamValue::from_json(JsonValue())});
  ASSERT_TRUE(with_null) << with_null.error();
  EXPECT_EQ(std::get<compile::CatalogRows>(with_null->statement.payload).rows[0][0], value::RowValue::null());
  EXPECT_EQ(with_null->statement.fold_notes.size(), 2u);
}

TEST_F(CatalogStatements, ShowForms) {
  create({"CREATE TABLE plain (_key TEXT PRIMARY KEY)", "CREATE TABLE t (a INT NOT NULL, b TEXT, ts TIMESTAMPTZ DEFAULT now()) WITH (index: none)",
          "CREATE INDEX t_b ON t (lower(b))"});
  EXPECT_EQ(text("SHOW nosuch"),
            "unsupported: SHOW nosuch: there is no collection of that name and no client setting of that name. "
            "`SHOW TABLES` lists the collections");
  EXPECT_EQ(text("SHOW CREATE TABLE plain"), "'CREATE TABLE plain (\n  _key TEXT PRIMARY KEY\n);'");
  EXPECT_EQ(text("SHOW CREATE TABLE t"),
            "'CREATE TABLE t (\n  _key TEXT PRIMARY KEY,\n  a BIGINT NOT NULL,\n  b TEXT,\n  ts TIMESTAMPTZ DEFAULT "
            "now()\n);\nCREATE INDEX t_b ON t USING btree (lower(b));'");
  // After the position come the NOT NULL and the DEFAULT flag: a has the first, ts the second. The
  // _key column takes position 1 though the statement didn't declare it, and ts keeps its declared
  // type beside the stored kind Int.
  EXPECT_EQ(text("SHOW t"),
            "'_key', 'Text', 'TEXT', 1, TRUE, FALSE\n'a', 'Int', 'BIGINT', 2, TRUE, FALSE\n"
            "'b', 'Text', 'TEXT', 3, FALSE, FALSE\n'ts', 'Int', 'TIMESTAMPTZ', 4, FALSE, TRUE");
  EXPECT_EQ(text("SHOW INDEXES ON t"), "'t_b', 'btree', 'b', 'lower', 'ready'");
  EXPECT_EQ(text("SHOW INDEXES ON plain"), "");
  // The columns are name, id, rows and fields. The 4 fields of t are _key, a, b and ts.
  EXPECT_EQ(text("SHOW TABLES"), "'plain', 1, 0, 1\n't', 2, 0, 4");
  EXPECT_EQ(text("SHOW search_path").empty(), false);
}

TEST_F(CatalogStatements, ShowCreateTableQuotesHostileNames) {
  create({"CREATE SCHEMA \"My Schema\"",
          "CREATE TABLE \"My Schema\".\"x (a INT); DROP TABLE y; --\" (\"b\"\" TEXT); --\" TEXT) WITH (index: none)",
          "CREATE INDEX \"i; --\" ON \"My Schema\".\"x (a INT); DROP TABLE y; --\" (\"b\"\" TEXT); --\")"});
  EXPECT_EQ(text("SHOW CREATE TABLE \"My Schema\".\"x (a INT); DROP TABLE y; --\""),
            "'CREATE TABLE \"My Schema\".\"x (a INT); DROP TABLE y; --\" (\n  _key TEXT PRIMARY KEY,\n"
            "  \"b\"\" TEXT); --\" TEXT\n);\nCREATE INDEX \"i; --\" ON \"My Schema\".\"x (a INT); DROP TABLE y; --\" "
            "USING btree (\"b\"\" TEXT); --\");'");
}

// The filters read text as booleans and integers where the other side asks,
// and a Null satisfies nothing but IS NULL.
TEST_F(CatalogStatements, FilterReadings) {
  create({"CREATE TABLE \"t\" (_key TEXT PRIMARY KEY)", "CREATE TABLE \"yes\" (_key TEXT PRIMARY KEY)", "CREATE TABLE \"on\" (_key TEXT PRIMARY KEY)", "CREATE TABLE \"1\" (_key TEXT PRIMARY KEY)",
          "CREATE TABLE \"no\" (_key TEXT PRIMARY KEY)", "CREATE TABLE \"x\" (_key TEXT PRIMARY KEY)", "CREATE TABLE \"5\" (_key TEXT PRIMARY KEY)", "CREATE TABLE \"+5\" (_key TEXT PRIMARY KEY)",
          "CREATE TABLE \" 5\" (_key TEXT PRIMARY KEY)", "CREATE TABLE \"5.0\" (_key TEXT PRIMARY KEY)",
          "CREATE TABLE ix (a TEXT, b TEXT) WITH (index: none)", "CREATE INDEX ix_a ON ix (a)",
          "CREATE INDEX ix_lb ON ix (lower(b))"});
  // Without ORDER BY the tables list in byte order of their names, so the space of ' 5' comes
  // before '+' and the digits. Against TRUE, a text that doesn't read as true counts as false,
  // which puts 'x' and '5' below TRUE next to 'no'. Against 5, '+5' reads as the integer, but ' 5'
  // and '5.0' don't.
  const struct {
    std::string_view where;
    std::string_view names;
  } cases[] = {
      {"name = TRUE", "'1'\n'on'\n't'\n'yes'"},
      {"name < TRUE", "' 5'\n'+5'\n'5'\n'5.0'\n'ix'\n'no'\n'x'"},
      {"name = 5", "'+5'\n'5'"},
      {"name = 5.5", ""},
      {"name IN (1, 'x')", "'1'\n'x'"},
      {"name BETWEEN 'o' AND 'u'", "'on'\n't'"},
      {"NOT (name >= 'a') AND name <> '+5'", "' 5'\n'1'\n'5'\n'5.0'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(fmt::format("SELECT name FROM db_tables WHERE {}", c.where)), c.names) << c.where;
  }
  // The plain index ix_a has a Null expression, so even <> leaves it out; it takes IS NULL to find
  // it.
  EXPECT_EQ(text("SELECT name FROM db_indexes WHERE expression <> 'x'"), "'ix_lb'");
  EXPECT_EQ(text("SELECT name FROM db_indexes WHERE expression IS NULL"), "'ix_a'");
  EXPECT_EQ(text("SELECT Name AS n, upper(name) || '!' FROM db_indexes WHERE expression IS NOT NULL"),
            "'ix_lb', 'IX_LB!'");
}

TEST_F(CatalogStatements, OrderDistinctLimitAndExplain) {
  // Table b is created before a, so the a, b, c answers below can't come from creation order.
  create({"CREATE TABLE b (x INT, y INT) WITH (index: none)", "CREATE TABLE a (x INT) WITH (index: none)",
          "CREATE TABLE c (y INT) WITH (index: none)"});
  // Equal names in reverse catalog order under DESC, in catalog order under ASC.
  EXPECT_EQ(text("SELECT table FROM db_columns WHERE name = '_key' ORDER BY name DESC"), "'c'\n'b'\n'a'");
  EXPECT_EQ(text("SELECT table FROM db_columns WHERE name = '_key' ORDER BY name"), "'a'\n'b'\n'c'");
  // Position 1 is _key, so the filter keeps the declared columns. The limit applies after the
  // sort: of y in c, y in b, x in b and x in a, the first two remain.
  EXPECT_EQ(text("SELECT name, table FROM db_columns WHERE position > 1 ORDER BY name DESC LIMIT 2"),
            "'y', 'c'\n'y', 'b'");
  EXPECT_EQ(text("SELECT DISTINCT name FROM db_columns WHERE position > 1"), "'x'\n'y'");
  // The 3 rows are counted before filter and limit, while the last count is what remains. IS NOT
  // NULL is listed as a negated IS NULL.
  EXPECT_EQ(text("EXPLAIN SELECT name AS b, upper(name) FROM db_tables WHERE name = 'x' AND id IS NOT NULL LIMIT 0"),
            "statement: SELECT name AS b, ? FROM db_tables WHERE ... LIMIT 0\n"
            "driver: rows(db_tables): 3 row(s) built from the catalog at prepare\n"
            "columns: b, upper(name)\n"
            "filters:\n  name = 'x'\n  NOT (id IS NULL)\n"
            "order: catalog order\ndistinct: false\nlimit: 0\nrows: 0\n"
            "work: candidates = the rows above; no index is opened, no row is read, and the list is built once at "
            "prepare from the catalog readers (QL_CONTRACT §1, row \"catalog\")\n");
  const std::string plain = text("EXPLAIN SELECT * FROM db_tables ORDER BY Name DESC");
  EXPECT_NE(plain.find("filters: (none)\norder: Name DESC\n"), std::string::npos) << plain;
}

TEST_F(CatalogStatements, Refusals) {
  // The expected texts are prefixes. _key and nope get different refusals: the first is known as
  // the key but isn't a catalog column, the second is an unknown name.
  const struct {
    std::string_view sql;
    std::string_view starts;
  } cases[] = {
      {"SELECT now() FROM db_tables", "unsupported: `now()` over a catalog view: "},
      {"SELECT name || $1 FROM db_tables", "unsupported: `$1` over a catalog view: "},
      {"SELECT count(*) FROM db_tables", "unsupported: an aggregate over `db_tables`"},
      {"SELECT count(*) FROM db_tables GROUP BY name", "unsupported: GROUP BY / HAVING over `db_tables`"},
      {"SELECT _key FROM db_tables",
       "unsupported: `db_tables` answers columns of the catalog, so its select list is `*`, its own column names, "
       "or a §4.1 string function over one of them; Key is none of those"},
      {"SELECT nope FROM db_tables", "engine: `db_tables` has no column `nope`; it has name, id, rows, fields"},
      {"SELECT name FROM db_tables ORDER BY nope", "engine: `db_tables` has no column `nope`"},
  };
  for (const auto& c : cases) EXPECT_TRUE(text(c.sql).starts_with(c.starts)) << c.sql << "\n" << text(c.sql);
  // The dumped predicate at the end starts at the Or, so the conjunct id = 1 isn't part of what is
  // refused. A text search inside the disjunction is enough to refuse the whole statement, even
  // beside a plain comparison.
  const std::string search = text("SELECT name FROM db_tables WHERE id = 1 AND (name = 'a' OR to_tsvector('simple', name) @@ to_tsquery('simple', 'a'))");
  EXPECT_TRUE(search.starts_with("unsupported: a predicate over `db_tables` is a comparison, IN, BETWEEN or IS NULL"))
      << search;
  EXPECT_TRUE(search.ends_with("different meaning: Or([Leaf(Compare { column: \"name\", op: Eq, value: Str(\"a\") }), "
                               "Leaf(Text { column: \"name\", query: TsQuery { source: Str(\"a\"), tsquery_syntax: "
                               "true, fuzzy: false } })])"))
      << search;
}

}  // namespace
}  // namespace dravino::lang::lower
