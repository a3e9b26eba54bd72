/*
 * Checks how transaction control, SET, RESET, SHOW and SELECT without FROM are parsed, and how
 * their errors read. Most tests run a table of cases: each text is parsed, the statement's variant
 * is asked for the expected alternative, and its fields are compared with the row. Error tables
 * compare the complete message, byte offset included. One test calls the lookup of client settings
 * directly, without a statement. The last one drives the parser by hand, because it checks the
 * state left behind when a form does not apply.
 */
#include "lang/sql/session.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/debug_render.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/sql/statement_fixtures.h"

namespace dravino::lang::sql {
namespace {

using front::Parser;
using front::Statement;
using front::StatementKind;
using front::tokenize;

using namespace testing;

// Several spellings share one kind: END is Commit and ABORT is Rollback, while a following BULK
// selects the separate bulk kinds.
TEST(TransactionStatements, KindsAndReadOnly) {
  struct Case {
    std::string_view text;
    StatementKind kind;
    bool read_only;
  };
  // Only READ ONLY sets the flag, wherever it stands in the list of modes: `REPEATABLE READ, READ
  // ONLY, DEFERRABLE` gives true. Isolation levels and DEFERRABLE are accepted without changing
  // the result, and the comma between modes may be left out, as before NOT DEFERRABLE. `AND NO
  // CHAIN` is accepted; its opposite is among the errors below.
  const Case cases[] = {
      {"BEGIN", StatementKind::Begin, false},
      {"begin work", StatementKind::Begin, false},
      {"BEGIN TRANSACTION READ ONLY", StatementKind::Begin, true},
      {"BEGIN READ ONLY;", StatementKind::Begin, true},
      {"START TRANSACTION", StatementKind::Begin, false},
      {"BEGIN BULK", StatementKind::BeginBulk, false},
      {"COMMIT", StatementKind::Commit, false},
      {"END", StatementKind::Commit, false},
      {"COMMIT WORK", StatementKind::Commit, false},
      {"COMMIT BULK", StatementKind::EndBulk, false},
      {"end bulk", StatementKind::EndBulk, false},
      {"ROLLBACK TRANSACTION", StatementKind::Rollback, false},
      {"ABORT", StatementKind::Rollback, false},
      // Transaction modes are read; every transaction is serializable here.
      {"BEGIN ISOLATION LEVEL SERIALIZABLE", StatementKind::Begin, false},
      {"BEGIN READ WRITE, ISOLATION LEVEL READ COMMITTED NOT DEFERRABLE", StatementKind::Begin, false},
      {"START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY, DEFERRABLE", StatementKind::Begin, true},
      {"COMMIT AND NO CHAIN", StatementKind::Commit, false},
      {"ROLLBACK WORK AND NO CHAIN", StatementKind::Rollback, false},
  };
  for (const auto& c : cases) {
    Statement s = parsed(c.text);
    EXPECT_EQ(s.kind(), c.kind) << c.text;
    // read_only is compared only when the node holds a Begin, so the false in the COMMIT and
    // ROLLBACK rows just fills the column.
    if (const auto* begin = std::get_if<Statement::Begin>(&s.node)) {
      EXPECT_EQ(begin->read_only, c.read_only) << c.text;
    }
  }
}

// Covers statements cut short, forms refused by design and SHOW names that do not resolve.
TEST(SessionStatements, Errors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // An error at the end of the text carries the text's length as its offset: `BEGIN READ` is 10
  // bytes long and fails at byte 10. A comma with no mode after it is not consumed, so it is
  // reported at byte 15 as trailing text. `SHOW a b c d e` joins at most four words into a name,
  // which puts the error at `e`, byte 13; `SHOW my table` runs out of words first and fails at its
  // end, also byte 13.
  const Case cases[] = {
      {"START", "syntax error at byte 5: expected `TRANSACTION`, found `end of statement`"},
      {"BEGIN READ", "syntax error at byte 10: expected `ONLY`, found `end of statement`"},
      {"BEGIN ISOLATION LEVEL READ", "syntax error at byte 26: expected `UNCOMMITTED`, found `end of statement`"},
      {"BEGIN READ ONLY,", "syntax error at byte 15: one statement per call; the text continues after the first"},
      {"ROLLBACK TO SAVEPOINT a",
       "refused: `ROLLBACK TO SAVEPOINT` is Tier 3 -- QL_CONTRACT §2: a transaction commits or rolls back whole, so a "
       "savepoint has no atomic; ROLLBACK undoes the whole transaction."},
      {"ROLLBACK WORK TO a",
       "refused: `ROLLBACK TO SAVEPOINT` is Tier 3 -- QL_CONTRACT §2: a transaction commits or rolls back whole, so a "
       "savepoint has no atomic; ROLLBACK undoes the whole transaction."},
      {"SAVEPOINT a",
       "refused: `SAVEPOINT` is Tier 3 -- QL_CONTRACT §2: a transaction commits or rolls back whole, so a savepoint "
       "has no atomic; ROLLBACK undoes the whole transaction."},
      {"RELEASE a",
       "refused: `RELEASE SAVEPOINT` is Tier 3 -- QL_CONTRACT §2: a transaction commits or rolls back whole, so a "
       "savepoint has no atomic; ROLLBACK undoes the whole transaction."},
      {"COMMIT AND CHAIN",
       "unsupported: COMMIT AND CHAIN: a transaction is opened by its own BEGIN, the writer lock taken anew; write "
       "COMMIT, then BEGIN"},
      {"SET x 1", "syntax error at byte 6: expected `TO`, found `1`"},
      {"SET TIME 'UTC'", "syntax error at byte 9: expected `ZONE`, found `'UTC'`"},
      {"SET ef_search = x",
       "unsupported: column `x` where a value stands: a value here is a literal, a parameter, a negated number, a "
       "scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call over these, fixed before any row is "
       "read"},
      {"SHOW my table",
       "syntax error at byte 13: SHOW my table: `my_table` is not a setting this engine has, and a collection is "
       "named by ONE word"},
      {"SHOW 42",
       "syntax error at byte 5: SHOW takes TABLES, EDGES, INDEXES [ON t], CREATE TABLE t, a collection or a setting "
       "name, found `42`"},
      {"SHOW EDGES FROM t",
       "unsupported: SHOW EDGES takes no FROM/TO here: it is sugar for `SELECT * FROM db_edges`, so the filter is "
       "written as one -- `SELECT * FROM db_edges WHERE from_table = 'x'`"},
      {"SHOW ALL",
       "unsupported: SHOW ALL lists a settings table; zq has none. The client GUCs a driver sets are accepted as "
       "notices and each answers `SHOW <name>` from a constant"},
      {"SHOW CREATE t", "syntax error at byte 12: expected `TABLE`, found `t`"},
      {"SHOW a b c d e",
       "syntax error at byte 13: SHOW a b c d: `a_b_c_d` is not a setting this engine has, and a collection is "
       "named by ONE word"},
  };
  // The full text is compared here, with no prefix match for refusals, so rewording a message
  // means updating its row.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.error) << c.text;
}

// A SET ends up in one of two shapes: a SetKnob with a parsed operand, or a SetText that keeps the
// value as text. The knob column of the table decides which shape a row expects.
TEST(SetStatements, KnobsAndTexts) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::optional<Operand> knob;  // SetKnob's value; SetText otherwise
    std::string_view text_value;
  };
  // Text values are rebuilt from tokens, not copied: `public, pg_catalog` comes back as `public ,
  // pg_catalog` and `3.50` as `3.5`, while strings keep their quotes. Knob names keep the case
  // they were written in; an unquoted `hnsw.` prefix is removed, a quoted name stays whole, and
  // `query_search_list_size` gains the `diskann.` prefix. Setting a knob to DEFAULT gives the
  // string `default`, but RESET of the same knob gives a SetText. `diskann.query_rescore` is a
  // SetText despite its prefix.
  const Case cases[] = {
      {"SET extra_float_digits = 3", "extra_float_digits", {}, "3"},
      {"SET application_name TO 'psql'", "application_name", {}, "'psql'"},
      {"SET search_path = public, pg_catalog", "search_path", {}, "public , pg_catalog"},
      {"SET SESSION x = 3.50;", "x", {}, "3.5"},
      {"SET TIME ZONE 'UTC'", "TimeZone", {}, "'UTC'"},
      {"SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED", "session characteristics", {},
       "AS TRANSACTION ISOLATION LEVEL READ COMMITTED"},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "transaction", {}, "ISOLATION LEVEL SERIALIZABLE"},
      {"SET client_encoding TO DEFAULT", "client_encoding", {}, "DEFAULT"},
      {"RESET ALL", "all", {}, "DEFAULT"},
      {"RESET search_path", "search_path", {}, "DEFAULT"},
      {"RESET ef_search", "ef_search", {}, "DEFAULT"},
      {"SET LOCAL ef_search = 64", "ef_search", num("64"), ""},
      {"SET hnsw.ef_search = DEFAULT", "ef_search", str("default"), ""},
      {"SET \"hnsw.ef_search\" TO off", "hnsw.ef_search", str("off"), ""},
      {"SET HNSW.EF_SEARCH = $1", "EF_SEARCH", param(1), ""},
      {"SET query_search_list_size = 100", "diskann.query_search_list_size", num("100"), ""},
      {"SET diskann.Query_Search_List_Size = -5", "diskann.Query_Search_List_Size", num("-5"), ""},
      {"SET query_rescore = on", "diskann.query_rescore", {}, "on"},
  };
  for (const auto& c : cases) {
    Statement s = parsed(c.text);
    if (c.knob) {
      const auto* knob = std::get_if<Statement::SetKnob>(&s.node);
      // A fatal assertion, because the pointer is null when the statement has the other shape and
      // the next lines dereference it. It also ends the whole test, so later rows are not run.
      ASSERT_NE(knob, nullptr) << c.text;
      EXPECT_EQ(knob->name, c.name) << c.text;
      // Both sides are dereferenced so that the operands are compared by value; the debug text is
      // added because a bare mismatch would not show what was parsed.
      EXPECT_EQ(*knob->value, *c.knob) << c.text << ": " << debug_text(*knob->value);
    } else {
      const auto* text = std::get_if<Statement::SetText>(&s.node);
      ASSERT_NE(text, nullptr) << c.text;
      EXPECT_EQ(text->name, c.name) << c.text;
      EXPECT_EQ(text->value, c.text_value) << c.text;
    }
  }
}

// Covers the SHOW forms that parse, down to the names that are taken as a setting or a collection.
TEST(ShowStatements, Forms) {
  using namespace std::string_literals;
  struct Case {
    std::string_view text;
    ShowKind show;
  };
  // A schema-qualified name holds a real NUL byte between its parts, so the literals need the `s`
  // suffix: a plain char pointer would end at the NUL and leave just `s`. `public` is dropped as
  // in a FROM clause. Unquoted words are matched to a known setting and stored under its own name,
  // so `TimeZone` gives `timezone`, and words left over after the match, as in `server version of
  // it`, do not alter it. A quoted name such as `"My Table"` keeps its case and space.
  const Case cases[] = {
      {"SHOW TABLES", {ShowKind::Tables{}}},
      {"SHOW EDGES", {ShowKind::Edges{}}},
      {"SHOW INDEX", {ShowKind::Indexes{}}},
      {"show indexes on s.t", {ShowKind::Indexes{"s\0t"s}}},
      {"SHOW INDEXES ON public.t", {ShowKind::Indexes{"t"}}},
      {"SHOW CREATE TABLE s.t", {ShowKind::TableDefinition{"s\0t"s}}},
      {"SHOW server_version", {ShowKind::Name{"server_version"}}},
      {"SHOW SERVER VERSION", {ShowKind::Name{"server_version"}}},
      {"SHOW \"server_version\"", {ShowKind::Name{"server_version"}}},
      {"SHOW TimeZone", {ShowKind::Name{"timezone"}}},
      {"SHOW TRANSACTION ISOLATION LEVEL", {ShowKind::Name{"transaction_isolation"}}},
      {"SHOW server version of it", {ShowKind::Name{"server_version"}}},
      {"SHOW mytable", {ShowKind::Name{"mytable"}}},
      {"SHOW \"My Table\"", {ShowKind::Name{"My Table"}}},
  };
  for (const auto& c : cases) {
    Statement s = parsed(c.text);
    const auto* show = std::get_if<Statement::Show>(&s.node);
    ASSERT_NE(show, nullptr) << c.text;
    EXPECT_EQ(*show->show, c.show) << c.text;
  }
}

// Names are matched with case, spaces and underscores set aside, which is what lets SHOW accept a
// setting written as several words.
TEST(ClientSettings, LookupIgnoresCaseSpacesAndUnderscores) {
  EXPECT_EQ(client_setting("TimeZone")->name, "timezone");
  EXPECT_EQ(client_setting("time_zone")->value, "UTC");
  EXPECT_EQ(client_setting("TIME ZONE")->name, "timezone");
  EXPECT_EQ(client_setting("ServerVersion")->value, "16.0");
  EXPECT_EQ(client_setting("search_path")->value, "\"$user\", public");
  // An empty value is still a found setting; the two checks below are for names that find nothing.
  EXPECT_EQ(client_setting("application_name")->value, "");
  // The whole name must match: `server` is only the beginning of `server_version` and finds
  // nothing. An empty name finds nothing either.
  EXPECT_FALSE(client_setting("server"));
  EXPECT_FALSE(client_setting(""));
}

// Covers the select items that can be answered without a table: server values, literals,
// parameters, pgcrypto calls and an equality of two values.
TEST(SelectWithoutFrom, ServerValuesAndConstants) {
  using Item = FromlessSelect::Item;
  struct Case {
    std::string_view text;
    std::vector<Item> items;
  };
  // Each item pairs its value with an alias, and empty braces mean that no alias was written.
  // `user` and `current_role` both become CurrentUser, and a `pg_catalog.` qualifier is dropped.
  // An equality keeps both operands instead of being evaluated, so `'a' = 'a'` is stored as
  // Equals. The second argument of current_setting is accepted but not kept. Calls nest, as
  // gen_salt inside crypt shows.
  const Case cases[] = {
      {"SELECT version(), pg_catalog.current_database()",
       {{{FromlessItem::Version{}}, {}}, {{FromlessItem::CurrentDatabase{}}, {}}}},
      {"select user, current_role as r, pg_backend_pid() \"pid\";",
       {{{FromlessItem::CurrentUser{}}, {}}, {{FromlessItem::CurrentUser{}}, "r"}, {{FromlessItem::BackendPid{}}, "pid"}}},
      {"SELECT 1", {{{FromlessItem::Value{num("1")}}, {}}}},
      {"SELECT 'a' = 'a'", {{{FromlessItem::Equals{str("a"), str("a")}}, {}}}},
      {"SELECT $1 AS p", {{{FromlessItem::Value{param(1)}}, "p"}}},
      {"SELECT current_setting('server_version', true)", {{{FromlessItem::CurrentSetting{"server_version"}}, {}}}},
      {"SELECT postgis_version(), db_version", {{{FromlessItem::PostgisVersion{}}, {}}, {{FromlessItem::DbVersion{}}, {}}}},
      {"SELECT crypt($1, gen_salt('bf')) h",
       {{{FromlessItem::Value{call("crypt", {param(1), call("gen_salt", {str("bf")})})}}, "h"}}},
  };
  for (const auto& c : cases) {
    Statement s = parsed(c.text);
    const auto* select = std::get_if<Statement::FromlessSelect>(&s.node);
    ASSERT_NE(select, nullptr) << c.text;
    EXPECT_EQ(select->select->items, c.items) << c.text;
  }
}

// What the form does not take goes to the SELECT grammar, and after EXPLAIN
// the form is not tried at all.
TEST(SelectWithoutFrom, OtherSelectsGoToTheSelectGrammar) {
  struct Case {
    std::string_view text;
    std::string_view outcome;
  };
  // Expected values are either a kind name or an error, since the fallback may succeed. `1 FROM t`
  // begins like a valid form but becomes an ordinary Select. `version()` is known only to the form
  // without FROM, so adding FROM makes it an unknown function, and `EXPLAIN SELECT 1` is refused
  // although `SELECT 1` alone parses.
  const Case cases[] = {
      {"SELECT 1 FROM t", "Select"},
      {"SELECT now()",
       "unsupported: SELECT without FROM answers a literal, a parameter, a pgcrypto call, `a = b` of two of these, or "
       "a server value (version(), current_database(), current_setting('...') and the others); any other expression "
       "is computed over the rows of a table, so write it in a SELECT ... FROM that table"},
      {"SELECT 1 + 1;", "unsupported: SELECT without FROM answers a literal, a parameter, a pgcrypto call, `a = b` "
                        "of two of these, or a server value (version(), current_database(), current_setting('...') "
                        "and the others); any other expression is computed over the rows of a table, so write it in "
                        "a SELECT ... FROM that table"},
      {"SELECT 1 < 2", "unsupported: `<` in a select list: a condition over the row is a WHERE predicate here, not "
                       "an output column; test it in WHERE, or select the columns and compare them in the host"},
      {"SELECT version() FROM t", "unsupported: function `VERSION` is not in QL_CONTRACT §4"},
      {"EXPLAIN SELECT 1",
       "unsupported: SELECT without FROM answers a literal, a parameter, a pgcrypto call, `a = b` of two of these, or "
       "a server value (version(), current_database(), current_setting('...') and the others); any other expression "
       "is computed over the rows of a table, so write it in a SELECT ... FROM that table"},
      {"EXPLAIN INSERT INTO t VALUES (1)", "syntax error at byte 8: expected `SELECT`, found `INSERT`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

// The form backs out whole: the cursor returns to SELECT and the shape flags
// are as they were, for the SELECT grammar to start afresh.
TEST(SelectWithoutFrom, DoesNotApply) {
  // The texts give up at different points, so the rewind is tested after different amounts of
  // input. `SELECT a` stops at the first item, while `SELECT crypt('a', x)` has already read a
  // function name, a bracket and an argument when it meets the column.
  for (std::string_view text : {
           "SELECT 1 FROM t",
           "SELECT now()",
           "SELECT -1",
           "SELECT NULL",
           "SELECT a",
           "SELECT version(1)",
           "SELECT current_setting($1)",
           "SELECT current_setting('a', true, false)",
           "SELECT 1 = a",
           "SELECT 1::int",
           "SELECT crypt('a', x)",
           "SELECT 1 WHERE 1 = 1",
           "SELECT 1 AS rank",
       }) {
    Parser p(tokenize(text).value());
    // The flags get known values before the call, so that a form which cleared or overwrote them
    // on its way out would be caught below.
    p.srid_given = true;
    p.geo_cast = false;
    // Not applying is an empty result and not a parse error, which leaves the caller free to try
    // the SELECT grammar on the same parser.
    EXPECT_FALSE(select_without_from(p)) << text;
    // Position 0 is the SELECT token itself. The depth must be back at 0 too, even for texts
    // abandoned inside an open bracket, or the next grammar would start from a wrong level.
    EXPECT_EQ(p.position(), 0u) << text;
    EXPECT_EQ(p.depth(), 0u) << text;
    EXPECT_TRUE(p.srid_given) << text;
    // Compared with an optional that holds false, because testing the optional as a condition
    // would only tell whether it holds a value, not which one.
    EXPECT_EQ(p.geo_cast, std::optional<bool>(false)) << text;
  }
}

}  // namespace
}  // namespace dravino::lang::sql
