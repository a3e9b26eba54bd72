/*
 * Checks how INSERT, UPDATE and DELETE text is parsed: the statement kind it turns into, the
 * payload it carries and the exact words of a rejection. Whole statements go through the fixtures,
 * `parsed` where the payload is compared field by field and `outcome` where one string is enough:
 * the kind's name for an accepted text, the error for a rejected one. UPDATE and DELETE have a
 * form at a single key and a general form, and several tests fix the border between the two. The
 * others drive a Parser, a WHERE tree or a column definition directly.
 */
#include "lang/sql/write_statements.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/debug_render.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/sql/ddl/column.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/sql/statement_fixtures.h"
#include "lang/sql/where_expr.h"

namespace dravino::lang::sql {
namespace {

using front::Parser;
using front::Statement;
using front::StatementKind;
using front::tokenize;
using sql::ddl::ColumnDef;

using namespace std::string_literals;

using namespace testing;

TEST(Insert, RowsColumnsAndValues) {
  // A schema and a table are joined by a NUL byte into one name. The expected text needs the `s`
  // suffix, because a plain C string would end at the NUL and compare as just "s".
  const auto plain = *payload<Statement::Insert>(parsed("INSERT INTO s.t VALUES (1, 2), (3)")).insert;
  EXPECT_EQ(plain.table, "s\0t"s);
  EXPECT_TRUE(plain.columns.empty());
  // Without a column list the rows may differ in length, here two values and one.
  EXPECT_EQ(plain.rows, (std::vector<std::vector<Operand>>{{num("1"), num("2")}, {num("3")}}));
  EXPECT_EQ(plain.on_conflict, std::nullopt);

  // `Public.` folds away and leaves the bare table name. The quoted "rank" is an ordinary column,
  // while the bare word is refused in the Errors test. The minus sign becomes part of the number
  // operand.
  const auto listed = *payload<Statement::Insert>(parsed("INSERT INTO Public.t (a, \"rank\") VALUES (-1.5, $2)")).insert;
  EXPECT_EQ(listed.table, "t");
  EXPECT_EQ(listed.columns, (std::vector<std::string>{"a", "rank"}));
  EXPECT_EQ(listed.rows.at(0), (std::vector<Operand>{num("-1.5"), param(2)}));

  const auto crypto = *payload<Statement::Insert>(parsed("INSERT INTO t VALUES (crypt($1, gen_salt('bf')))")).insert;
  EXPECT_EQ(crypto.rows.at(0).at(0), call("crypt", {param(1), call("gen_salt", {str("bf")})}));
  const auto empty_args = *payload<Statement::Insert>(parsed("INSERT INTO t VALUES (GEN_RANDOM_BYTES())")).insert;
  EXPECT_EQ(empty_args.rows.at(0).at(0), call("gen_random_bytes", {}));

  const auto shape =
      *payload<Statement::Insert>(parsed("INSERT INTO t VALUES ('k', ST_SetSRID(ST_MakePoint(1, 2), 4326))")).insert;
  // The ST_ calls become one geometry operand, not nested calls as with `crypt`. The SRID leaves
  // no mark in the rendering, though an insert without it is refused.
  EXPECT_EQ(debug_text(shape.rows.at(0).at(1)),
            "Geo(Point(PointArg { lon: Num(1.0, true), lat: Num(2.0, true) }))");
}

TEST(Insert, OnConflict) {
  using A = ConflictAction;
  struct Case {
    std::string_view clause;
    OnConflict conflict;
  };
  // Without a target the column list is empty. DO UPDATE stores just column names, since the one
  // value accepted for `v` is `EXCLUDED.v` and there is nothing more to record.
  const Case cases[] = {
      {"ON CONFLICT DO NOTHING", {{}, A{A::DoNothing{}}}},
      {"ON CONFLICT (k) DO UPDATE SET v = EXCLUDED.v", {{"k"}, A{A::DoUpdate{{"v"}}}}},
      {"on conflict (a, b) do update set v = excluded.v, w = EXCLUDED.\"w\"", {{"a", "b"}, A{A::DoUpdate{{"v", "w"}}}}},
  };
  for (const auto& c : cases) {
    const std::string text = fmt::format("INSERT INTO t VALUES (1) {}", c.clause);
    EXPECT_EQ(payload<Statement::Insert>(parsed(text)).insert->on_conflict, c.conflict) << text;
  }
}

struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

TEST(Insert, Errors) {
  // Offsets count from 0, and a row's length is checked after its closing parenthesis, so the
  // position is that of the next token. In the first case `(3)` ends the text and the error sits
  // at byte 39, the text's length. In the second, row 1 closes before the comma at byte 31 and is
  // reported at once, so row 2, which would fit, plays no part.
  const ErrorCase cases[] = {
      {"INSERT INTO t (a, b) VALUES (1, 2), (3)", "syntax error at byte 39: row 2 has 1 value(s) for 2 column(s)"},
      {"INSERT INTO t (a) VALUES (1, 2), (3)", "syntax error at byte 31: row 1 has 2 value(s) for 1 column(s)"},
      {"INSERT INTO t VALUES ('k', ST_MakePoint(1, 2))",
       "unsupported: this shape has no SRID. A geometry column here is SRID 4326, and PostGIS refuses to store a "
       "shape of another SRID in it. Give it the SRID: `ST_SetSRID(ST_MakePoint(lon, lat), 4326)` or "
       "`ST_GeomFromWKB(bytes, 4326)`."},
      {"INSERT INTO t VALUES (1) ON CONFLICT (k) DO UPDATE SET v = EXCLUDED.w",
       "syntax error at byte 59: SET v = EXCLUDED.w: a column takes the proposed row's value of itself"},
      {"INSERT INTO t VALUES (1) ON CONFLICT (k) DO UPDATE SET v = v + 1",
       "unsupported: ON CONFLICT DO UPDATE SET v = ...: the value is `EXCLUDED.v`, the proposed row's own; another "
       "expression has no atomic"},
      {"INSERT INTO t VALUES (1) ON CONFLICT ON CONSTRAINT c DO NOTHING",
       "unsupported: ON CONFLICT ON CONSTRAINT: the one constraint is the primary key; name its columns"},
      {"INSERT INTO t VALUES (1) ON CONFLICT (k) DO UPDATE SET v = EXCLUDED.v WHERE v > 1",
       "unsupported: ON CONFLICT DO UPDATE ... WHERE: a conditional update of the conflicting edge has no atomic"},
      {"INSERT INTO t VALUES (1) RETURNING *",
       "unsupported: INSERT ... RETURNING: a write reports the rows it affected, not their contents"},
      {"INSERT INTO GRAPH g VALUES (1)",
       "refused: `INSERT INTO GRAPH` is Tier 2 -- QL_CONTRACT §2: an edge is written through its EDGE TABLE, `INSERT "
       "INTO t VALUES (...)`, the PostgreSQL 19 / Oracle 23ai / Spanner spelling (docs/core/EDGE_TABLES.md); `INSERT "
       "INTO GRAPH` is not adopted."},
      {"INSERT INTO t (rank) VALUES (1)",
       "refused: `RANK` is Tier 3 -- QL_CONTRACT §4.7: window functions have no atomic."},
      {"INSERT INTO t SELECT 1", "syntax error at byte 14: expected `VALUES`, found `SELECT`"},
      {"INSERT INTO t VALUES (a)",
       "unsupported: column `a` where a value stands: a value here is a literal, a parameter, a negated number, a "
       "scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call over these, fixed before any row "
       "is read"},
      {"INSERT INTO t VALUES (crypt('a', b))", "unsupported: column `b` where a value stands: a value here is a "
       "literal, a parameter, a negated number, a scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a "
       "pgcrypto call over these, fixed before any row is read"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.error) << c.text;
}

// A write is keyed when its WHERE is exactly `_key = value` and the values it sets are known
// without reading the row. The other texts here become the general Update or Delete, not an error.
TEST(UpdateAndDelete, KeyAndPredicatedForms) {
  struct Case {
    std::string_view text;
    std::string_view kind;
  };
  // Shapes, pgcrypto calls and a scalar subquery keep the keyed form, but `a + 1` needs the stored
  // row, and the cast `$1::text` also leads to the general form. CASCADE does the same to a delete
  // at one key. `_KEY` does not count as the key column, whereas quoted "_key" does. In `all.t`
  // the word is a schema name.
  const Case cases[] = {
      {"UPDATE t SET a = 1 WHERE _key = 'k'", "UpdateKey"},
      {"UPDATE t SET a = -1, b = 'x' WHERE _key = $1", "UpdateKey"},
      {"UPDATE t SET a = 1 WHERE t._key = 'k';", "UpdateKey"},
      {"UPDATE t SET a = crypt('p', gen_salt('bf')), g = ST_SetSRID(ST_MakePoint(1, 2), 4326), "
       "c = (SELECT v FROM u WHERE _key = 'x') WHERE _key = 'k'",
       "UpdateKey"},
      {"UPDATE t SET a = a + 1 WHERE _key = 'k'", "Update"},
      // A row function's name without its call is a column's.
      {"UPDATE t SET age = age + 1, left = 'x' || left WHERE _key = 'k'", "Update"},
      {"UPDATE t SET a = 1 WHERE _key = 'k' AND b = 2", "Update"},
      {"UPDATE t SET a = 1 WHERE b = 2", "Update"},
      {"UPDATE t SET a = $1::text WHERE _key = 'k'", "Update"},
      {"DELETE FROM t", "Delete"},
      {"DELETE FROM t WHERE _key = 'k'", "DeleteKey"},
      {"DELETE FROM t WHERE \"_key\" = 'k'", "DeleteKey"},
      {"DELETE FROM t WHERE _KEY = 'k'", "Delete"},
      {"DELETE FROM t WHERE _key = 'k' CASCADE", "Delete"},
      {"DELETE FROM t WHERE _key > 'k'", "Delete"},
      {"DELETE FROM ALL WHERE a = 1", "Delete"},
      {"DELETE FROM all.t WHERE _key = 'k'", "DeleteKey"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.kind) << c.text;
}

// A WHERE that is more than `_key = value` leaves the parser as it was,
// cast flags included, for the general condition to be read from WHERE on.
TEST(UpdateAndDelete, KeyPredicateBacksOutWhole) {
  // The texts stop the key reader at different points: two after a complete value, one at the
  // column name and one at the operator. The answer is nullopt rather than an error, so the
  // general reader gets to judge the text.
  for (std::string_view text : {"_key = 'x'::geometry AND a = 1", "_key = -1 CASCADE", "rank = 1", "_key > 1"}) {
    Parser p(tokenize(text).value());
    p.geo_cast = false;
    p.srid_given = true;
    EXPECT_EQ(key_predicate(p), std::nullopt) << text;
    EXPECT_EQ(p.position(), 0u) << text;
    EXPECT_EQ(p.depth(), 0u) << text;
    // The flag is an optional, and one holding false differs from an empty one, so this also
    // catches a flag that was cleared instead of put back.
    EXPECT_EQ(p.geo_cast, std::optional<bool>(false)) << text;
    EXPECT_TRUE(p.srid_given) << text;
  }
  Parser p(tokenize("t._key = $2 RETURNING x").value());
  // On success the parser stands on the first token after the value. RETURNING does not spoil the
  // match, unlike AND or CASCADE; it is left for the caller to refuse.
  EXPECT_EQ(key_predicate(p), param(2));
  EXPECT_TRUE(p.at_keyword("RETURNING"));
}

TEST(UpdateAndDelete, Payloads) {
  const auto at_key = *payload<Statement::UpdateKey>(parsed("UPDATE s.t SET a = -1, b = 'x' WHERE _key = $1")).update;
  EXPECT_EQ(at_key.table, "s\0t"s);
  EXPECT_EQ(at_key.values, (std::vector<std::pair<std::string, Operand>>{{"a", num("-1")}, {"b", str("x")}}));
  EXPECT_EQ(at_key.key, param(1));

  // `a + 1` forces the general form, yet `b = 2` keeps a plain operand: operand or row expression
  // is chosen per assignment. The size is asserted first because the next lines index into the
  // vector.
  const auto update = *payload<Statement::Update>(parsed("UPDATE t SET a = a + 1, b = 2 WHERE c = 3 AND d = 4")).update;
  ASSERT_EQ(update.assignments.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ParsedRowExpr>(update.assignments[0].value.value));
  EXPECT_EQ(update.assignments[1].value, AssignedValue{num("2")});
  EXPECT_EQ(update.conjuncts.size(), 2u);

  const auto all = *payload<Statement::Delete>(parsed("DELETE FROM ALL WHERE a = 1")).del;
  // An empty optional is how `FROM ALL` is told apart from a delete on one table, so code using
  // this payload must test it before reading the name.
  EXPECT_EQ(all.table, std::nullopt);
  EXPECT_EQ(all.conjuncts.size(), 1u);
  EXPECT_FALSE(all.cascade);
  const auto cascade = *payload<Statement::Delete>(parsed("DELETE FROM t WHERE _key = 'k' CASCADE")).del;
  EXPECT_EQ(cascade.table, "t");
  EXPECT_TRUE(cascade.cascade);
  EXPECT_FALSE(payload<Statement::Delete>(parsed("DELETE FROM t RESTRICT")).del->cascade);
  const auto by_key = *payload<Statement::DeleteKey>(parsed("DELETE FROM all.t WHERE _key = 'k'")).del;
  EXPECT_EQ(by_key.table, "all\0t"s);
  EXPECT_EQ(by_key.key, str("k"));
}

TEST(UpdateAndDelete, Errors) {
  // The missing WHERE is reported at byte 18, the length of the text, where the end of the
  // statement counts as a token. RETURNING is refused with the same words in the keyed and the
  // general UPDATE, so both paths need the check. Messages are joined from adjacent literals, so
  // the space between two pieces belongs inside the quotes.
  const ErrorCase cases[] = {
      {"UPDATE t SET a = 1", "syntax error at byte 18: expected `WHERE`, found `end of statement`"},
      {"UPDATE t SET a = 1 WHERE _key = 'k' RETURNING a",
       "unsupported: UPDATE ... RETURNING: a write reports the rows it affected, not their contents"},
      {"UPDATE t SET a = a + 1 WHERE b = 1 RETURNING a",
       "unsupported: UPDATE ... RETURNING: a write reports the rows it affected, not their contents"},
      {"DELETE FROM t WHERE _key = 'k' RETURNING *",
       "unsupported: DELETE ... RETURNING: a write reports the rows it affected, not their contents"},
      {"UPDATE t SET g = ST_MakePoint(1, 2) WHERE _key = 'k'",
       "unsupported: this shape has no SRID. A geometry column here is SRID 4326, and PostGIS refuses to store a "
       "shape of another SRID in it. Give it the SRID: `ST_SetSRID(ST_MakePoint(lon, lat), 4326)` or "
       "`ST_GeomFromWKB(bytes, 4326)`."},
      {"UPDATE t SET a = -'x' WHERE _key = 'k'", "unsupported: unary minus applies to a number, not to Str(\"x\")"},
      {"UPDATE GRAPH g EDGE e SET a = 1",
       "refused: `UPDATE GRAPH` is Tier 2 -- QL_CONTRACT §2: `UPDATE GRAPH g EDGE type SET ...` is an edge posting "
       "rewrite; not built in this slice."},
      {"DELETE FROM GRAPH g EDGE e WHERE a = 1",
       "refused: `DELETE FROM GRAPH` is Tier 2 -- QL_CONTRACT §2: `DELETE FROM GRAPH g EDGE type WHERE ...` compiles "
       "to delete_edge; not built in this slice."},
      {"DELETE t WHERE _key = 'k'", "syntax error at byte 7: expected `FROM`, found `t`"},
      {"EXPLAIN DELETE FROM t WHERE _key = 'k'",
       "unsupported: EXPLAIN is written for the PREDICATED write: `UPDATE t SET ... WHERE <predicate>` and `DELETE "
       "FROM t WHERE <predicate>` prepare a candidate query and have a plan; a write at one key is one point-get and "
       "one put"},
      {"EXPLAIN UPDATE t SET a = 1 WHERE _key = 'k'",
       "unsupported: EXPLAIN is written for the PREDICATED write: `UPDATE t SET ... WHERE <predicate>` and `DELETE "
       "FROM t WHERE <predicate>` prepare a candidate query and have a plan; a write at one key is one point-get and "
       "one put"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.error) << c.text;
}

TEST(UpdateAndDelete, ExplainHoldsThePredicatedWrite) {
  const auto explained = payload<Statement::ExplainWrite>(parsed("EXPLAIN DELETE FROM t WHERE n > 1"));
  EXPECT_EQ(explained.write->kind(), StatementKind::Delete);
  // The condition is at one key, but `a + 1` makes this the general Update, so EXPLAIN accepts it.
  // With `a = 1` the same statement is refused in the Errors test.
  const auto update = payload<Statement::ExplainWrite>(parsed("EXPLAIN UPDATE t SET a = a + 1 WHERE _key = 'k'"));
  EXPECT_EQ(update.write->kind(), StatementKind::Update);
}

TEST(StatementAccessors, FlattenAndKeepsConjunctsInPlace) {
  auto conjuncts = [](std::string_view where) {
    Parser p(tokenize(where).value());
    WhereExpr tree = where_or(p).value();
    std::vector<const WhereExpr*> out;
    // The list holds pointers into `tree`, which must outlive it, so the conjuncts are rendered to
    // strings before the lambda returns.
    flatten_and(tree, out);
    std::vector<std::string> texts;
    for (const WhereExpr* c : out) texts.push_back(debug_text(*c));
    return texts;
  };
  // Parsing a condition on its own yields the expected rendering, which spares the test from
  // spelling out the debug format.
  auto leaf = [](std::string_view where) {
    Parser p(tokenize(where).value());
    return debug_text(where_or(p).value());
  };
  // Parentheses do not stop the split, so the nested AND gives three conjuncts in written order.
  // OR and NOT do stop it: `NOT (a = 1 AND b = 2)` holds when one side fails, so its parts cannot
  // stand as separate conditions.
  EXPECT_EQ(conjuncts("a = 1 AND (b = 2 AND c = 3)"),
            (std::vector<std::string>{leaf("a = 1"), leaf("b = 2"), leaf("c = 3")}));
  EXPECT_EQ(conjuncts("a = 1 OR b = 2"), std::vector<std::string>{leaf("a = 1 OR b = 2")});
  EXPECT_EQ(conjuncts("NOT (a = 1 AND b = 2)"), std::vector<std::string>{leaf("NOT (a = 1 AND b = 2)")});
  EXPECT_EQ(conjuncts("a = 1"), std::vector<std::string>{leaf("a = 1")});
}

TEST(StatementAccessors, ReferencesPairs) {
  const auto table = *payload<Statement::CreateTable>(
                          parsed("CREATE TABLE lives (p TEXT REFERENCES s.people (_key), c TEXT REFERENCES city, n INT)"))
                          .table;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const ColumnDef& c : table.columns) {
    // Column `n` has no REFERENCES and yields nothing, so three columns give two pairs. The target
    // column `(_key)` may be left out and does not appear in the pair.
    if (auto pair = references_pair(c)) pairs.push_back(*pair);
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"p", "s\0people"s}, {"c", "city"}}));
}

}  // namespace
}  // namespace dravino::lang::sql
