// The SELECT skeleton: relation, alias, joins, DISTINCT, GROUP BY, HAVING,
// ORDER BY keys, LIMIT and what is refused after the last clause.
#include <gtest/gtest.h>

#include <string>

#include "lang/parse/parse_one.h"
#include "lang/sql/select_outcome.h"

namespace dravino::lang::sql {
namespace {

using front::Statement;
using parse::parse_one;
using front::statement_kind_name;

using testing::Case;
using testing::expect_cases;
using testing::order_of;
using testing::select_outcome;

// Takes a whole statement, unlike order_of and the other wrappers in the helper header, because
// the FROM clause itself is under test. Only the relation is rendered, so a success prints
// `Some("...")` or `None`, and a parse failure prints the error's display in the same string.
std::string relation_of(std::string_view text) {
  return select_outcome(text, [](const SelectStatement& s) { return s.relation; });
}

// Covers how a FROM name is stored and which continuations of the FROM clause are refused. Aliases
// never show in the rendered relation, so they are compared separately at the end.
TEST(SelectSkeleton, RelationsAliasesAndJoins) {
  // The schema decides the stored name. `pg_catalog` is lowercased and joined with a dot, even
  // when quoted; `information_schema` keeps the table's own case; `public` is dropped, so
  // `Public.Docs` becomes `Docs`; another schema is joined by a NUL byte, shown as `\0`. A bare
  // ALL is no relation, yet `all.t` is an ordinary schema and table. A quoted "where" can be an
  // alias because quoting stops it from being read as the keyword.
  expect_cases(relation_of, {
      {"SELECT * FROM PG_Catalog.pg_class", R"(Some("pg_catalog.pg_class"))"},
      {"SELECT * FROM information_schema.Tables", R"(Some("information_schema.Tables"))"},
      {"SELECT * FROM \"PG_CATALOG\".x", R"(Some("pg_catalog.x"))"},
      {"SELECT * FROM Public.Docs", R"(Some("Docs"))"},
      {"SELECT * FROM s.t", R"(Some("s\0t"))"},
      {"SELECT * FROM \"t\" AS x", R"(Some("t"))"},
      {"SELECT * FROM t \"where\"", R"(Some("t"))"},
      {"SELECT * FROM ALL", "None"},
      {"SELECT * FROM all WHERE a = 1", "None"},
      {"SELECT * FROM all.t", R"(Some("all\0t"))"},
      {"SELECT * FROM a.b.c",
       "unsupported: a three-part name: a file is one database, so a name is `table` or `schema.table`"},
      {"SELECT * FROM pg_catalog.a.b",
       "unsupported: a three-part name: a file is one database, so a name is `table` or `schema.table`"},
      {"SELECT * FROM 1", "syntax error at byte 14: expected a name, found `1`"},
      {"SELECT * FROM t, u",
       "refused: `JOIN` is Tier 2 -- QL_CONTRACT §4.8: INNER/LEFT JOIN on key equality is a key lookup per driving "
       "row, scheduled after GROUP BY; a join on a non-key column and FULL OUTER JOIN are Tier 3 (they need a hash "
       "join with spill). A pattern is never compiled to a join."},
      {"SELECT * FROM t LEFT JOIN u ON t.a = u.b", "refused: `JOIN` is Tier 2"},
      {"SELECT * FROM t x natural join u", "refused: `JOIN` is Tier 2"},
      {"SELECT * FROM t WINDOW w AS (ORDER BY a)", "refused: `OVER` is Tier 3"},
      {"SELECT * FROM t WHERE a = 1 WINDOW w AS ()", "refused: `OVER` is Tier 3"},
      {"SELECT * FROM rank", "refused: `RANK` is Tier 3"},
  });
  // Compares two whole statements instead of rendered text, so an alias that leaked into a field
  // the equality covers would fail here.
  auto same = [](std::string_view a, std::string_view b) {
    // The lambda returns the SelectStatement by value, copied out before the temporary parse
    // result is destroyed. std::get throws if the text parsed to another kind of statement, so a
    // wrong kind ends the test instead of comparing nonsense.
    auto select = [](std::string_view text) { return *std::get<Statement::Select>(parse_one(text).value().node).select; };
    return select(a) == select(b);
  };
  // The alias leaves no trace in the tree, with or without AS. A query that relies on `x` later
  // therefore cannot look the alias up in the parsed statement.
  EXPECT_TRUE(same("SELECT a FROM t AS x", "SELECT a FROM t"));
  EXPECT_TRUE(same("SELECT a FROM t x", "SELECT a FROM t"));
}

// Checks the DISTINCT flag and aggregate calls in the select list, together with the DISTINCT
// forms that are refused: DISTINCT ON, and DISTINCT inside an aggregate.
TEST(SelectSkeleton, DistinctAndAggregates) {
  // Renders the first item's expression alone, so a case that parses must have at least one item.
  // On a parse error select_outcome returns before calling the part, and items[0] is never
  // reached.
  auto render = [](std::string_view text) {
    return select_outcome(text, [](const SelectStatement& s) { return s.items[0].expr; });
  };
  auto distinct = [](std::string_view text) {
    return select_outcome(text, [](const SelectStatement& s) { return s.distinct; });
  };
  EXPECT_EQ(distinct("SELECT DISTINCT a FROM t"), "true");
  EXPECT_EQ(distinct("SELECT a FROM t"), "false");
  // `count(*)` stores Star as its argument while `avg(*)` is rejected, so Star is legal per
  // function, not for aggregates at large. In `SELECT count(a FROM t` the offset is that of the
  // word that stood where `)` was due: `count(a` covers bytes 7 to 13, and FROM starts at 15.
  expect_cases(render, {
      {"SELECT max(price) FROM t", R"(Aggregate { function: Max, argument: Column("price") })"},
      {"SELECT COUNT(*) FROM t", "Aggregate { function: Count, argument: Star }"},
      {"SELECT DISTINCT ON (a) a FROM t",
       "refused: `DISTINCT ON` is Tier 3 -- QL_CONTRACT §4.7: DISTINCT is a group with no accumulators; DISTINCT ON "
       "picks a representative ROW per group, which needs a per-group ranking the aggregate atomic does not have."},
      {"SELECT sum(DISTINCT a) FROM t",
       "refused: `COUNT DISTINCT` is Tier 2 -- QL_CONTRACT §4.7: an aggregate over DISTINCT values needs a per-group "
       "distinct set, which is a second unbounded structure inside each group; the bounded atomic here is one "
       "accumulator per group."},
      {"SELECT avg(*) FROM t", "unsupported: avg(*) is not a function: only count(*) counts rows without reading a column"},
      {"SELECT count(a FROM t", "syntax error at byte 15: expected `)`, found `FROM`"},
  });
}

// GROUP BY yields at most one key, shown as `Some(...)`, while HAVING yields a list of terms. The
// two clauses are rendered by separate lambdas because each case checks one field of the
// statement.
TEST(SelectSkeleton, GroupByAndHaving) {
  auto group = [](std::string_view text) {
    return select_outcome(text, [](const SelectStatement& s) { return s.group_by; });
  };
  auto having = [](std::string_view text) {
    return select_outcome(text, [](const SelectStatement& s) { return s.having; });
  };
  // The divisor is a signed 64-bit count that saturates: the 23-digit number becomes
  // 9223372036854775807, which is 2^63 - 1, instead of failing or wrapping. Zero and 2.5 are both
  // refused, and the message ends with the number as written. The qualifier in `t.a` is dropped,
  // so the key is plain `a`. A bad operator such as `~` is refused under its own name, not with
  // the general message about grouping expressions.
  expect_cases(group, {
      {"SELECT * FROM t GROUP BY ts / 3600", R"(Some(GroupKey { column: "ts", divisor: Some(3600) }))"},
      {"SELECT * FROM t GROUP BY t.a ORDER BY a", R"(Some(GroupKey { column: "a", divisor: None }))"},
      {"SELECT * FROM t GROUP BY ts / 99999999999999999999999",
       R"(Some(GroupKey { column: "ts", divisor: Some(9223372036854775807) }))"},
      {"SELECT * FROM t GROUP BY ts / 0",
       "unsupported: GROUP BY ts / n takes a positive whole divisor -- only then is the expression monotone in the "
       "index's own order, which is what lets it stream; found `0`"},
      {"SELECT * FROM t GROUP BY ts / 2.5",
       "unsupported: GROUP BY ts / n takes a positive whole divisor -- only then is the expression monotone in the "
       "index's own order, which is what lets it stream; found `2.5`"},
      {"SELECT * FROM t GROUP BY a, b",
       "refused: `GROUP BY <two keys>` is Tier 3 -- QL_CONTRACT §4.7: GROUP BY takes ONE key. A composite key has no "
       "atomic: the streaming shape is the statement that ONE index's own order delivers the groups contiguously, and "
       "two columns are not one index's order."},
      {"SELECT * FROM t GROUP BY a + 1",
       "unsupported: GROUP BY a: the only grouping expression this slice accepts is `col` or `col / n`"},
      {"SELECT * FROM t GROUP BY a ~ 1", "refused: `~` is Tier 3"},
      {"SELECT * FROM t GROUP BY grouping sets (a)", "refused: `GROUPING SETS` is Tier 3"},
      {"SELECT * FROM t GROUP a", "syntax error at byte 22: expected `BY`, found `a`"},
  });
  // Terms joined by AND are kept in the order written, and the first expectation is one string
  // split over two adjacent literals. For BETWEEN, the reported offset is the start of the
  // accumulator, byte 23, although the word it names as found begins at byte 32; keep the two
  // apart when changing how this error is built.
  expect_cases(having, {
      {"SELECT a FROM t GROUP BY a HAVING count(*) > 10 AND sum(x) <= $1",
       R"([HavingTerm { function: Count, argument: Star, op: Gt, value: Num(10.0, true) }, )"
       R"(HavingTerm { function: Sum, argument: Column("x"), op: Le, value: Param(1) }])"},
      {"SELECT a FROM t HAVING x > 1",
       "unsupported: HAVING is a predicate on a group's ACCUMULATOR value: write `HAVING count(*) > 100`, not a row "
       "predicate (that is WHERE)"},
      {"SELECT a FROM t HAVING count(*) > 1 OR count(*) < 0",
       "unsupported: OR inside HAVING: a HAVING predicate is applied to a finished group, and a union of group "
       "predicates has no accumulator atomic (QL_CONTRACT §4.7)"},
      // The argument read before a failing value is released.
      {"SELECT a FROM t HAVING max(a_column_of_a_long_name) < |",
       "syntax error at byte 54: expected a literal or a parameter, found `|`"},
      {"SELECT a FROM t HAVING count(*) BETWEEN 1 AND 2",
       "syntax error at byte 23: HAVING compares an accumulator, found `BETWEEN`"},
  });
}

// order_of puts the key after a fixed `SELECT * FROM t ORDER BY `, so the cases here hold only the
// key and its direction. Keys that depend on the select list are in the test of positions.
TEST(SelectSkeleton, OrderByKeys) {
  // The shape of the key picks the variant. A bare column is Column, a distance to a string or
  // parameter is Vector, a distance to a point is Nearest, a text ranking is Text, and arithmetic
  // such as `-price` is Score. Direction is stored apart from the variant's content and is
  // ascending unless DESC is written. Both spellings of a geographic point, the `::geography` cast
  // and ST_SetSRID with 4326, reduce to the same PointArg, and a cast on the column is dropped.
  expect_cases(order_of, {
      {"price", R"(Some(Column { column: "price", descending: false }))"},
      {"price ASC", R"(Some(Column { column: "price", descending: false }))"},
      {"t.price desc", R"(Some(Column { column: "price", descending: true }))"},
      {"emb <=> $1 DESC", R"(Some(Vector { column: "emb", op: Cosine, target: Param(1), descending: true }))"},
      {"emb <#> '[1,2]'", R"(Some(Vector { column: "emb", op: NegativeDot, target: Str("[1,2]"), descending: false }))"},
      {"bm25(body, 'cat')",
       R"(Some(Text { column: "body", query: TsQuery { source: Str("cat"), tsquery_syntax: false, fuzzy: false }, descending: false }))"},
      {"ts_rank(to_tsvector('simple', body), to_tsquery('simple', $1)) DESC",
       R"(Some(Text { column: "body", query: TsQuery { source: Param(1), tsquery_syntax: true, fuzzy: false }, descending: true }))"},
      {"geom <-> ST_MakePoint(1, 2)::geography",
       R"(Some(Nearest { column: "geom", point: PointArg { lon: Num(1.0, true), lat: Num(2.0, true) }, descending: false }))"},
      {"geom::geography <-> ST_SetSRID(ST_MakePoint(1, $2), 4326)",
       R"(Some(Nearest { column: "geom", point: PointArg { lon: Num(1.0, true), lat: Param(2) }, descending: false }))"},
      {"-price", R"(Some(Score { tree: Neg(Scalar("price")), descending: false }))"},
      {"geom <=> ST_MakePoint(1, 2)::geography",
       "unsupported: the PostGIS KNN operator is `<->`; `<=>` and `<#>` are pgvector's and take a vector"},
      {"geom <-> ST_MakeEnvelope(0, 0, 1, 1)",
       "unsupported: ORDER BY <-> takes a point: the nearest walk starts at one centre"},
      {"emb <-> 5",
       "unsupported: the right side of a distance operator is a vector literal, a parameter or a point; found "
       "Num(5.0)"},
      {"emb <-> other",
       "unsupported: the right side of a distance operator is a vector literal, a parameter or a point; found "
       "Column(\"other\")"},
      {"a, b",
       "refused: `ORDER BY <two keys>` is Tier 3 -- QL_CONTRACT §5 deviation 3: ORDER BY takes ONE key; an expression "
       "is one key (the Score atomic). Two keys are a refusal because there is no second-key atomic: a page ranks by "
       "one RankKey."},
      {"a NULLS LAST",
       "unsupported: NULLS FIRST / NULLS LAST: `compare_rank` fixes where a nullish key sorts, and it is not a "
       "per-query choice"},
  });
}

// A whole number alone in ORDER BY or GROUP BY names the select item at that
// position, counted from 1, as ORDER BY or GROUP BY would name it.
TEST(SelectSkeleton, PositionsNameSelectItems) {
  // order_of cannot serve here, since it fixes the select list to `*` and a position is resolved
  // against the written items. These lambdas take the full statement instead.
  auto order = [](std::string_view text) {
    return select_outcome(text, [](const SelectStatement& s) { return s.order_by; });
  };
  auto group = [](std::string_view text) {
    return select_outcome(text, [](const SelectStatement& s) { return s.group_by; });
  };
  // A position is replaced by the item's name before the key is stored: in `SELECT a, t.b ...
  // ORDER BY 2 DESC`, item 2 is `t.b`, giving column `b`, descending. An aggregate without an
  // alias goes by its function name, so `count(*)` is `count`, and two counts make that name
  // ambiguous. A star blocks only the positions after it: `a, *` resolves 1, but `*, a` cannot
  // resolve 2. The number must stand alone; `1 + b` stays a Score with the literal 1.
  expect_cases(order, {
      {"SELECT a, t.b FROM t ORDER BY 2 DESC", R"(Some(Column { column: "b", descending: true }))"},
      {"SELECT _key, _id FROM t ORDER BY 2", R"(Some(Column { column: "_id", descending: false }))"},
      {"SELECT a, * FROM t ORDER BY 1", R"(Some(Column { column: "a", descending: false }))"},
      {"SELECT g, count(*) FROM t GROUP BY g ORDER BY 2", R"(Some(Column { column: "count", descending: false }))"},
      {"SELECT g, sum(x) AS s FROM t GROUP BY 1 ORDER BY 2 DESC", R"(Some(Column { column: "s", descending: true }))"},
      {"SELECT a FROM t ORDER BY 1 + b", R"(Some(Score { tree: Add(Literal(1.0), Scalar("b")), descending: false }))"},
      {"SELECT a FROM t ORDER BY 2", "ORDER BY position 2 is not in select list (SQLSTATE 42P10)"},
      {"SELECT a FROM t ORDER BY 0", "ORDER BY position 0 is not in select list (SQLSTATE 42P10)"},
      {"SELECT *, a FROM t ORDER BY 2",
       "unsupported: ORDER BY 2: the position counts the columns `*` stands for, which only the catalog knows; name "
       "the column"},
      {"SELECT count(a), count(b) FROM t ORDER BY 2",
       "unsupported: ORDER BY 2: another select item has the name of this aggregate; give it an alias (`AS n`) and "
       "order by that"},
      {"SELECT lower(a) FROM t ORDER BY 1",
       "unsupported: ORDER BY 1: the item at that position is an expression, which ORDER BY reaches by writing it "
       "again (or a column, an aggregate's alias, `_key` or `_id`)"},
  });
  // GROUP BY takes over the item's divisor as well as its column, so position 1 of `ts / 3600,
  // count(*)` gives divisor 3600. A position past the list and a position that names an aggregate
  // fail with different errors.
  expect_cases(group, {
      {"SELECT a, count(*) FROM t GROUP BY 1 ORDER BY a", R"(Some(GroupKey { column: "a", divisor: None }))"},
      {"SELECT ts / 3600, count(*) FROM t GROUP BY 1", R"(Some(GroupKey { column: "ts", divisor: Some(3600) }))"},
      {"SELECT a FROM t GROUP BY 2", "GROUP BY position 2 is not in select list (SQLSTATE 42P10)"},
      {"SELECT a, count(*) FROM t GROUP BY 2",
       "unsupported: GROUP BY 2: the item at that position is not a column, and GROUP BY takes `col` or `col / n`"},
      {"SELECT a, b FROM t GROUP BY 1, 2", "refused: `GROUP BY <two keys>` is Tier 3"},
  });
}

// LIMIT is the last clause read, so this test also fixes what happens to text that follows it:
// known clauses get their own refusal, and other leftovers are reported as a second statement.
TEST(SelectSkeleton, LimitAndTheTail) {
  auto limit = [](std::string_view text) {
    return select_outcome(text, [](const SelectStatement& s) { return s.limit; });
  };
  // `LIMIT 0` is kept as Some(0), distinct from the None of `LIMIT ALL`. An oversized count
  // saturates at 18446744073709551615, which is 2^64 - 1, where the GROUP BY divisor stops at the
  // signed maximum. For `LIMIT 'x'` the offset is 25, just past the string that starts at byte 22.
  // In `LIMIT 1 LIMIT 2` the second LIMIT, at byte 24, counts as trailing text, not as a repeated
  // clause.
  expect_cases(limit, {
      {"SELECT * FROM t LIMIT 0", "Some(0)"},
      {"SELECT * FROM t ORDER BY a LIMIT 10;", "Some(10)"},
      {"SELECT * FROM t LIMIT 99999999999999999999999", "Some(18446744073709551615)"},
      {"SELECT * FROM t LIMIT ALL", "None"},
      {"SELECT * FROM t LIMIT 2.5",
       "unsupported: LIMIT 2.5: the count is a literal whole number, fixed when the statement is prepared; write the "
       "number"},
      {"SELECT * FROM t LIMIT -1", "LIMIT must not be negative (SQLSTATE 2201W)"},
      {"SELECT * FROM t LIMIT $1",
       "unsupported: LIMIT $1: the count is a literal whole number, fixed when the statement is prepared; write the "
       "number"},
      {"SELECT * FROM t LIMIT 'x'", "syntax error at byte 25: LIMIT needs a whole number, found `'x'`"},
      {"SELECT * FROM t WHERE _key = 'a' FOR UPDATE",
       "unsupported: SELECT ... FOR UPDATE/SHARE: there are no row locks here -- a write holds the one writer lock for "
       "its whole transaction, and a read sees one published state; write the SELECT without the locking clause"},
      {"SELECT * FROM t LIMIT 10 OFFSET 5", "refused: `OFFSET` is Tier 2"},
      {"SELECT * FROM t UNION SELECT * FROM u", "refused: `UNION` is Tier 3"},
      {"SELECT * FROM t LIMIT 1 LIMIT 2",
       "syntax error at byte 24: one statement per call; the text continues after the first"},
      {"SELECT * FROM ALL x", "syntax error at byte 18: one statement per call; the text continues after the first"},
      {"SELECT a b c FROM t", "syntax error at byte 11: expected `FROM`, found `c`"},
  });
}

// Checks which statement kind a leading SELECT or EXPLAIN leads to, not the contents of the
// statement.
TEST(SelectSkeleton, DispatchAndExplain) {
  // Returns the kind's name on success and the error's display otherwise, so one string comparison
  // covers both outcomes.
  auto kind = [](std::string_view text) {
    auto r = parse_one(text);
    return r ? std::string(statement_kind_name(r->kind())) : r.error().display();
  };
  EXPECT_EQ(kind("select a from t"), "Select");
  EXPECT_EQ(kind("EXPLAIN SELECT a FROM t WHERE b > 1"), "ExplainSelect");
  // After EXPLAIN only SELECT is accepted, and the error points at the word that follows it, byte
  // 8.
  EXPECT_EQ(kind("EXPLAIN INSERT INTO t"), "syntax error at byte 8: expected `SELECT`, found `INSERT`");
  // A FROM inside brackets is not the statement's own.
  EXPECT_EQ(kind("SELECT * FROM t WHERE _key IN (SELECT y FROM GRAPH_TABLE (g))"),
            "syntax error at byte 57: expected `)` to close IN (SELECT ...), found `(`");
  // GRAPH_TABLE in the statement's own FROM changes the kind, in contrast to the bracketed one
  // above, which stays inside the SELECT grammar and fails there.
  EXPECT_EQ(kind("SELECT a FROM GRAPH_TABLE (g MATCH (n) RETURN n.a)"), "GraphTable");
}

}  // namespace
}  // namespace dravino::lang::sql
