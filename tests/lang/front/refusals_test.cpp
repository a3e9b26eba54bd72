/*
 * Pins the texts given for constructs the dialect refuses, and the lookups that find them. There
 * are two registries, one for SQL and one for GQL bodies, and they behave differently on purpose:
 * the SQL lookup folds ASCII case and has a default answer, while the GQL lookup is exact and
 * treats an unknown name as an internal fault. The first test checks the form of the rows, the
 * second compares whole messages both from the registry and through the parser, and the rest cover
 * the lookups' edges. A change of wording in a registry row must be repeated in the table here
 * when that row is quoted.
 */
#include "lang/front/refusals.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

#include "core/kernel/fault.h"
#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"

namespace dravino::lang::front {
namespace {

using parse::parse_one;

TEST(Refusals, TablesAreWellFormed) {
  std::set<std::string_view> seen;
  for (const RefusalRow& row : TIER_TABLE) {
    // insert reports false in second when the construct is already in the set, so a repeated key
    // is named by the failure.
    EXPECT_TRUE(seen.insert(row.construct).second) << "duplicate row " << row.construct;
    EXPECT_TRUE(row.message.starts_with("QL_CONTRACT §")) << row.construct;
    EXPECT_TRUE(row.message.ends_with(".")) << row.construct;
    // Looks each row up by its own construct and compares messages, which catches a row that the
    // lookup cannot reach because another one answers first.
    EXPECT_EQ(tier_table_lookup(row.construct)->message, row.message) << "row shadowed: " << row.construct;
  }
  for (const RefusalRow& row : GQL_TABLE) {
    // The opening words must agree with the tier: Tier 2 rows say "GQL profile P1:", and rows of
    // another tier say "not adopted". A row whose tier is changed therefore needs its message
    // changed too.
    EXPECT_TRUE(row.message.starts_with(row.tier == Tier::Two ? "GQL profile P1:" : "GQL profile, not adopted:"))
        << row.construct;
  }
}

// Every refusal text the dialect quotes word for word, whole, each reached
// through the parser as a user would meet it and through the registry's own
// lookup.
TEST(Refusals, QuotedMessagesWhole) {
  // The registry must be named because a construct can stand in both: ALL SHORTEST is refused with
  // one text in SQL and with another inside a GQL body.
  enum Table { Sql, Gql };
  // statement is what a user would type and construct is the registry key, which is also the name
  // shown in the error. The two need not look alike: `to_tsvector('simple', body) @@
  // websearch_to_tsquery('x')` is refused under the function's name, not under the operator.
  struct Row {
    std::string_view statement;
    Table table;
    std::string_view construct;
    int tier;
    std::string_view message;
  };
  // Where a construct stands decides some of these. `<=>`, `<->` and `<#>` are allowed as an ORDER
  // BY, and the SQL probe in parser_test.cpp lets `<=>` pass, so their refusal has to come from
  // the WHERE position. Those three rows share one message that quotes only `<=>`; this is the
  // registered text, so keep the rows as they are. `->>` likewise is refused in the SELECT list
  // but compiles in the positions its message names. The statements are only parsed, so the tables
  // and columns need not exist.
  const Row rows[] = {
      {"SELECT like FROM t", Sql, "LIKE", 2,
       "QL_CONTRACT §3: LIKE 'abc%' is a text-key prefix range; LIKE '%abc%' needs the trigram index family "
       "(pg_trgm-compatible) under a new feature bit. Neither is built."},
      {"SELECT * FROM t WHERE a ILIKE 'x'", Sql, "ILIKE", 2,
       "QL_CONTRACT §3: ILIKE needs the trigram index family (pg_trgm-compatible), a new family under a feature bit."},
      {"SELECT * FROM t WHERE a SIMILAR TO 'x'", Sql, "SIMILAR TO", 3, "QL_CONTRACT §3: SIMILAR TO has no index atomic."},
      {"SELECT * FROM t WHERE a ~ 'x'", Sql, "~", 3, "QL_CONTRACT §3: regex `~` has no index atomic."},
      {"SELECT a && b FROM t", Sql, "&&", 2,
       "QL_CONTRACT §4.4: `&&` is Tier 1 in ONE position -- a WHERE predicate `geom && <shape>` over a Point or "
       "geometry column with a spatial index, planar bounding boxes as PostGIS compares them. Array overlap, and `&&` "
       "in a SELECT list or an ORDER BY, have no atomic in this slice."},
      {"SELECT * FROM t WHERE a @> b", Sql, "@>", 2,
       "QL_CONTRACT §4.1: containment `@>` of JSON or arrays needs a containment index over a JSON field, a family "
       "the catalog does not have. A WHERE equality on one member, `col->>'m' = v`, is answered from an expression "
       "index."},
      {"SELECT a->'m' FROM t", Sql, "->", 2,
       "QL_CONTRACT §4.1: `col->'m'` yields a JSON value, which is neither an index key nor a projection this slice "
       "builds; `col->>'m'` reads the member as text in the two positions where it compiles."},
      {"SELECT a->>'m' FROM t", Sql, "->>", 2,
       "QL_CONTRACT §4.1: `col->>'m'` compiles in exactly TWO positions -- the target of `CREATE INDEX i ON t "
       "((col->>'m'))`, and a WHERE equality `col->>'m' = v` answered from that index. Everywhere else -- a SELECT "
       "list, ORDER BY, GROUP BY, an ordering comparison -- it is a row function over the PROJECTION-EXPRESSION "
       "surface (§7 item 5), which is not built."},
      {"SELECT a #> b FROM t", Sql, "#>", 2,
       "QL_CONTRACT §4.1: the path operator `#>` is a row function over the PROJECTION-EXPRESSION surface (§7 item "
       "5), which is not built; one member read as text is `col->>'m'`."},
      {"SELECT a #>> b FROM t", Sql, "#>>", 2,
       "QL_CONTRACT §4.1: the path operator `#>>` is a row function over the PROJECTION-EXPRESSION surface (§7 item "
       "5), which is not built; one member read as text is `col->>'m'`, which an expression index answers."},
      {"SELECT * FROM t JOIN u ON t.a = u.a", Sql, "JOIN", 2,
       "QL_CONTRACT §4.8: INNER/LEFT JOIN on key equality is a key lookup per driving row, scheduled after GROUP BY; "
       "a join on a non-key column and FULL OUTER JOIN are Tier 3 (they need a hash join with spill). A pattern is "
       "never compiled to a join."},
      {"SELECT * FROM t LIMIT 1 OFFSET 2", Sql, "OFFSET", 2,
       "QL_CONTRACT §5 deviation 4: OFFSET is a keyset continuation, never a skip count. The continuation is the "
       "prepared query's own next page; a skip count would read and discard rows, which is work proportional to the "
       "skip."},
      {"SELECT a FROM t UNION SELECT a FROM u", Sql, "UNION", 3,
       "QL_CONTRACT §2: UNION has no atomic; recursion is a GRAPH_TABLE pattern."},
      {"WITH x AS (SELECT 1) SELECT * FROM x", Sql, "WITH", 2,
       "QL_CONTRACT §2: a non-recursive WITH is materialised once, bounded by QueryBudget rows; WITH RECURSIVE is "
       "Tier 3 (recursion is a GRAPH_TABLE pattern)."},
      {"SELECT count(*) OVER () FROM t", Sql, "OVER", 3, "QL_CONTRACT §2 and §4.7: window functions have no atomic."},
      {"SELECT CASE WHEN a THEN 1 END FROM t", Sql, "CASE", 2,
       "QL_CONTRACT §4.1: `CASE WHEN <cond> THEN <value> [WHEN ...] [ELSE <value>] END` is a row expression -- one "
       "row in, one value out -- and it waits on the PROJECTION-EXPRESSION surface (§7 item 5), the same surface "
       "the JSON path operators and ST_Area wait on. In a WHERE it is row-bound and never becomes an index range, "
       "so §6 does not allow it to be taken as a scan."},
      {"SELECT * FROM t WHERE ts AT TIME ZONE 'UTC' > now()", Sql, "AT TIME ZONE", 3,
       "QL_CONTRACT §4.2 and §5 deviation 8: a declared TIMESTAMPTZ is stored as UTC microseconds in an Int; there "
       "is no time-zone storage, only display conversion."},
      {"SELECT * FROM t ORDER BY all shortest", Sql, "ALL SHORTEST", 2,
       "QL_CONTRACT §4.3: a path selector stands inside a GQL body, `GRAPH_TABLE (g MATCH ... RETURN ...)`, where "
       "ANY SHORTEST is built and ALL SHORTEST is a P1 construct."},
      {"SELECT * FROM t ORDER BY emb <+> $1", Sql, "<+>", 3,
       "QL_CONTRACT §4.5: `<+>` L1, halfvec, sparsevec and binary quantization operators have no atomic."},
      {"SELECT * FROM t WHERE emb <=> $1 < 0.3", Sql, "<=>", 2,
       "QL_CONTRACT §4.5: a distance as a FILTER (`emb <=> $v < 0.3`) is an ef-bounded approximate membership set. "
       "As an ORDER BY the same operator is Tier 1."},
      {"SELECT * FROM t WHERE emb <-> $1 < 0.3", Sql, "<->", 2,
       "QL_CONTRACT §4.5: a distance as a FILTER (`emb <=> $v < 0.3`) is an ef-bounded approximate membership set. "
       "As an ORDER BY the same operator is Tier 1."},
      {"SELECT * FROM t WHERE emb <#> $1 < 0.3", Sql, "<#>", 2,
       "QL_CONTRACT §4.5: a distance as a FILTER (`emb <=> $v < 0.3`) is an ef-bounded approximate membership set. "
       "As an ORDER BY the same operator is Tier 1."},
      {"SELECT * FROM t WHERE to_tsvector('simple', body) @@ websearch_to_tsquery('x')", Sql, "WEBSEARCH_TO_TSQUERY",
       2, "QL_CONTRACT §4.6: websearch_to_tsquery and plainto_tsquery are parsers onto the same Text filter."},
      {"SELECT array_agg(a) FROM t", Sql, "ARRAY_AGG", 2,
       "QL_CONTRACT §4.7: array_agg/string_agg/json_agg come after the scalar aggregates, bounded by the row budget."},
      {"SELECT a FROM t GROUP BY GROUPING SETS ((a))", Sql, "GROUPING SETS", 3,
       "QL_CONTRACT §4.7: GROUPING SETS and CUBE have no atomic."},
      {"SELECT row_number() FROM t", Sql, "ROW_NUMBER", 3, "QL_CONTRACT §4.7: window functions have no atomic."},
      {"SELECT * FROM pg_settings", Sql, "PG_SETTINGS", 3,
       "QL_CONTRACT §2 (catalog): zq has no GUC table. A connection is a process here; the client settings a driver "
       "sends are accepted as notices and each answers `SHOW <name>` from a constant."},
      {"SELECT * FROM pg_catalog.pg_am", Sql, "PG_AM", 3,
       "QL_CONTRACT §2 (catalog): an index family is an `IndexFamily`, a closed set in the collection catalog, not "
       "an access-method row. `db_indexes` and `pg_indexes` name the family of each index."},
      {"SELECT * FROM pg_stat_activity", Sql, "PG_STAT_ACTIVITY", 3,
       "QL_CONTRACT §2 (catalog): there is no connection table -- a connection is a process here."},
      {"SELECT * FROM GRAPH_TABLE (g MATCH ALL SHORTEST (a)-[e]->+(b) RETURN a.x)", Gql, "ALL SHORTEST", 2,
       "GQL profile P1: ALL SHORTEST is a P1 construct, after the P0 release."},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (a) OPTIONAL { MATCH (b) } RETURN a.x)", Gql, "OPTIONAL block", 2,
       "GQL profile P1: ISO's block form OPTIONAL { MATCH ...; MATCH ... } is a P1 construct (design Q17). OPTIONAL "
       "MATCH p1, p2 [WHERE ...] already matches every pattern optional together."},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (a) OPTIONAL CALL (a) { MATCH (b) RETURN b } RETURN a.x)", Gql,
       "OPTIONAL CALL", 2,
       "GQL profile P1: OPTIONAL CALL, the left-outer form that keeps an input row its body gives no row, is a P1 "
       "construct (design Q21). CALL (...) { ... } drops such a row, as an inner join does."},
  };
  for (const Row& row : rows) {
    // The full line is rebuilt from the row. For OVER with tier 3 it begins "refused: `OVER` is
    // Tier 3 -- " and goes on with the message, so a wrong tier fails as surely as a wrong word.
    const std::string expected =
        fmt::format("refused: `{}` is Tier {} -- {}", row.construct, row.tier, row.message);
    // The registry is asked first, without the parser. If this check fails, the row's text or tier
    // differs; if only the one below fails, the parser took another path or refused under another
    // construct.
    const LangError registered = row.table == Sql ? refuse_sql(row.construct) : refuse_gql(row.construct);
    EXPECT_EQ(registered.display(), expected) << row.construct;
    auto parsed = parse_one(row.statement);
    // A statement that parses yields "parsed", so a construct that becomes supported fails here
    // and its row has to go.
    EXPECT_EQ(parsed ? "parsed" : parsed.error().display(), expected) << row.statement;
  }
}

TEST(Refusals, SqlLookupUpperCasesAsciiOnly) {
  // A lower-case key finds the row, and the error shows the upper-case form. Keys of several words
  // work the same way, as `create view` does below.
  LangError like = refuse_sql("like");
  EXPECT_EQ(like.display(),
            "refused: `LIKE` is Tier 2 -- QL_CONTRACT §3: LIKE 'abc%' is a text-key prefix range; LIKE '%abc%' needs "
            "the trigram index family (pg_trgm-compatible) under a new feature bit. Neither is built.");
  EXPECT_EQ(refuse_sql("create view").display(),
            "refused: `CREATE VIEW` is Tier 3 -- QL_CONTRACT §2: a user view has no atomic.");
  EXPECT_EQ(refuse_sql("Rank").tier(), Tier::Three);

  // The answer for a construct with no row in the SQL table. It names no reason of its own, so a
  // construct that deserves an explanation needs a row.
  const std::string_view kDefault =
      "QL_CONTRACT: not a Tier-1 construct and not in the Tier-2/3 table; no atomic is named for it.";
  // Three ways to miss: an operator without a row, two spaces where the key has one, and a letter
  // outside ASCII. The lookup neither collapses spaces nor folds accents.
  for (std::string_view unknown : {"||", "create  view", "lïke"}) {
    EXPECT_FALSE(tier_table_lookup(unknown)) << unknown;
    // The lookup reports the miss, but refuse_sql still returns a usable error: Tier 3 with the
    // default message. Callers can pass it a construct without looking it up first.
    LangError e = refuse_sql(unknown);
    EXPECT_EQ(e.tier(), Tier::Three) << unknown;
    EXPECT_EQ(e.refusal_message(), kDefault) << unknown;
  }
  // Only ASCII letters are raised, so the ï stays lower case between capitals, in the same way
  // that upper_identifier treats é in the lexer test.
  EXPECT_EQ(refuse_sql("lïke").text(), "LïKE");
}

TEST(Refusals, GqlLookupIsExact) {
  auto search = gql_refusal_lookup("search()");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->tier(), Tier::Two);
  // No case folding here: the key is `search()` in lower case and `PATH_SUM` in upper case, and
  // each is found only as spelled in the table. Code that refuses a GQL construct must use that
  // exact spelling.
  EXPECT_FALSE(gql_refusal_lookup("SEARCH()"));
  EXPECT_FALSE(gql_refusal_lookup("path_sum"));
  EXPECT_EQ(refuse_gql("PATH_SUM").display(),
            "refused: `PATH_SUM` is Tier 3 -- GQL profile, not adopted: a path accumulator is SUM over the path's "
            "group variable in a LET (horizontal aggregation, `LET total = SUM(e.cost)`).");
  // There is no default text for GQL. An unregistered name throws, so a misspelled key in the
  // parser surfaces as an internal fault and not as a vague refusal; gql_refusal_lookup is the
  // call that can miss quietly.
  EXPECT_THROW(refuse_gql("no such row"), kernel::InternalFault);
}

TEST(Refusals, RangeSetRewriteKeepsItsConstruct) {
  // The construct is the user's own expression, not a table key, so it is kept as given: `extract`
  // and `dow` stay lower case, where refuse_sql would raise them.
  LangError e = refuse_range_set_rewrite("extract(dow from t) = 1");
  EXPECT_EQ(e.text(), "extract(dow from t) = 1");
  EXPECT_EQ(e.tier(), Tier::Two);
  // Pins the message by length only, so an edit that changes its size must update this number,
  // while one of equal length passes unnoticed. size() counts bytes, and a character such as §
  // takes two in UTF-8.
  EXPECT_EQ(e.refusal_message().size(), 459u);
}

}  // namespace
}  // namespace dravino::lang::front
