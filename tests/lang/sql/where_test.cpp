// The WHERE grammar: boolean structure, conjuncts, EXISTS, nesting, and the
// predicate forms with their refusals.
#include <gtest/gtest.h>

#include <string>

#include "lang/front/refusals.h"
#include "lang/overloaded.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_outcome.h"

namespace dravino::lang::sql {
namespace {

using front::Statement;
using parse::parse_one;

using testing::Case;
using testing::expect_cases;
using testing::predicate_of;
using testing::where_of;

// The structure of a condition: leaves by column (or by kind), conjuncts
// separated by " | ".
std::string shape(const WhereExpr& e) {
  // Walks the tree recursively. The lambdas must all return std::string, since std::visit needs
  // one result type, and a new alternative in the node variant won't compile until it has a lambda
  // here.
  return std::visit(Overloaded{
                        [](const WhereExpr::Leaf& l) {
                          // A comparison is shown by its column alone, so `a = 1` and `a > 5` look
                          // the same. The structure tests therefore give each comparison its own
                          // column name. A comparison on `_key` is a different predicate and falls
                          // through to the kind below.
                          if (auto* c = l.predicate.as<Predicate::Compare>()) return c->column;
                          std::string text = debug_text(l.predicate);
                          // The kind is what precedes the first space or parenthesis in the debug
                          // text: `InList { column: ...` gives `InList`, and `Constant(true)`
                          // gives `Constant`. If neither character occurs, the whole text is kept.
                          return text.substr(0, text.find_first_of(" ("));
                        },
                        [](const WhereExpr::And& a) {
                          std::string s = "And[";
                          for (size_t i = 0; i < a.operands.size(); ++i) s += (i ? ", " : "") + shape(a.operands[i]);
                          return s + "]";
                        },
                        [](const WhereExpr::Or& o) {
                          std::string s = "Or[";
                          for (size_t i = 0; i < o.operands.size(); ++i) s += (i ? ", " : "") + shape(o.operands[i]);
                          return s + "]";
                        },
                        [](const WhereExpr::Not& n) { return "Not(" + shape(*n.operand) + ")"; },
                    },
                    e.node);
}

std::string conjunct_shapes(std::string_view condition) {
  // The prefix up to the condition is 22 bytes long, so a byte offset in an expected error is the
  // position within the condition plus 22.
  auto r = parse_one(fmt::format("SELECT * FROM t WHERE {}", condition));
  if (!r) return r.error().display();
  std::string out;
  // Top-level AND terms are stored as separate entries of `conjuncts`, not as one And node, which
  // is why they are joined with " | " here and an And only shows below an Or or a Not. std::get
  // throws, and so fails the test, if the statement is not a SELECT.
  for (const WhereExpr& c : std::get<Statement::Select>(r->node).select->conjuncts) {
    out += (out.empty() ? "" : " | ") + shape(c);
  }
  return out;
}

// NOT binds tighter than AND, and AND tighter than OR. Redundant parentheses vanish, and ANDs
// nested in groups are flattened into the conjunct list, so `a = 1 AND (b = 2 AND (c = 3 OR d =
// 4))` gives three conjuncts. A NOT over an AND is not split, and a double NOT is not cancelled.
// `NOT IN` becomes a Not around the plain InList leaf.
TEST(WhereBoolean, PrecedenceGroupsAndConjuncts) {
  expect_cases(conjunct_shapes, {
                                    {"a = 1 OR b = 2 AND c = 3", "Or[a, And[b, c]]"},
                                    {"(a = 1 OR b = 2) AND c = 3", "Or[a, b] | c"},
                                    {"a = 1 AND b = 2 AND c = 3", "a | b | c"},
                                    {"a = 1 AND (b = 2 AND (c = 3 OR d = 4))", "a | b | Or[c, d]"},
                                    {"NOT (a = 1 AND b = 2)", "Not(And[a, b])"},
                                    {"NOT NOT a = 1", "Not(Not(a))"},
                                    {"NOT a = 1 AND b = 2", "Not(a) | b"},
                                    {"((a = 1))", "a"},
                                    {"id NOT IN (1, 2) OR NOT EXISTS (SELECT 1 FROM u WHERE r = _key)",
                                     "Or[Not(InList), Not(Semi)]"},
                                    {"a = 1 or b = 2 and not c = 3", "Or[a, And[b, Not(c)]]"},
                                });
}

// The subquery is reduced to its table and the column compared with the outer key, so its select
// list (`1`, `*` or `id`) leaves no trace. Any other correlation, and anything after the equality
// such as LIMIT, is an error.
TEST(WhereBoolean, ExistsIsASemiJoinOnTheOuterKey) {
  // A schema and its table are joined by a NUL, which the debug text prints as a backslash and a
  // zero; the raw strings hold those two characters. The `public` schema is dropped, so `public.u`
  // prints as `u`. Unquoted `exists` is the keyword and needs a parenthesis, while the quoted name
  // is an ordinary column.
  expect_cases(where_of, {
                             {"EXISTS (SELECT 1 FROM t WHERE owner = _key)", R"([Leaf(Semi { table: "t", column: "owner" })])"},
                             {"exists (select * from S.u where u.owner = t._key)",
                              R"([Leaf(Semi { table: "S\0u", column: "owner" })])"},
                             {"EXISTS (SELECT id FROM public.u WHERE owner = _key)",
                              R"([Leaf(Semi { table: "u", column: "owner" })])"},
                             {"EXISTS (SELECT 1 FROM t WHERE owner = id)",
                              "unsupported: an EXISTS subquery correlated on a column other than the outer key: the "
                              "semi-join atomic maps the subquery's values through the external-key mapping"},
                             {"EXISTS (SELECT 1 FROM t WHERE owner IN (1))",
                              "unsupported: an EXISTS subquery whose correlation is not a key equality: the semi-join "
                              "atomic is a membership set of the outer ids one column names"},
                             {"EXISTS (SELECT 1 FROM t WHERE owner = _key LIMIT 1)",
                              "syntax error at byte 65: expected `)` to close an EXISTS subquery, found `LIMIT`"},
                             {"exists = 1", "syntax error at byte 29: expected `(` after EXISTS, found `=`"},
                             {"\"exists\" = 1", R"([Leaf(Compare { column: "exists", op: Eq, value: Num(1.0, true) })])"},
                         });
}

// An error at the end of the input is placed one past the last byte: `(a = 1` has 6 bytes, so the
// end is at 22 + 6 = 28. An empty group fails at its closing parenthesis, because a predicate must
// start there.
TEST(WhereBoolean, GroupErrors) {
  expect_cases(where_of, {
                             {"()", "syntax error at byte 23: expected a name, found `)`"},
                             {"(a = 1", "syntax error at byte 28: expected `)` to close a WHERE group, found `end of statement`"},
                             {"a = 1 AND", "syntax error at byte 31: expected a name, found `end of statement`"},
                         });
}

// A boolean column alone is its test for TRUE, under NOT for FALSE, so that
// a NULL is left out either way; TRUE and FALSE alone are constants.
TEST(WhereBoolean, ABareBooleanColumnIsItsOwnTest) {
  // One NOT directly before the column is folded into the value, giving `Eq false` without a Not
  // node; a further NOT outside it stays a node. Parentheses and quotes around the column change
  // nothing, and neither does a clause keyword after it, as ORDER BY and GROUP BY show. A reserved
  // function name such as `rank` is refused even when it stands alone.
  expect_cases(where_of, {
      {"ok", R"([Leaf(Compare { column: "ok", op: Eq, value: Bool(true) })])"},
      {"NOT ok", R"([Leaf(Compare { column: "ok", op: Eq, value: Bool(false) })])"},
      {"NOT NOT s.t.ok", R"([Not(Leaf(Compare { column: "ok", op: Eq, value: Bool(false) }))])"},
      {"(ok) AND NOT \"ok\" OR ok",
       R"([Or([And([Leaf(Compare { column: "ok", op: Eq, value: Bool(true) }), )"
       R"(Leaf(Compare { column: "ok", op: Eq, value: Bool(false) })]), )"
       R"(Leaf(Compare { column: "ok", op: Eq, value: Bool(true) })])])"},
      {"TRUE AND NOT true", "[Leaf(Constant(true)), Leaf(Constant(false))]"},
      {"NOT FALSE", "[Leaf(Constant(true))]"},
      {"_key", "[Leaf(KeyCompare { op: Eq, value: Bool(true) })]"},
      {"rank", "refused: `RANK` is Tier 3"},
      {"ok ORDER BY n LIMIT 1", R"([Leaf(Compare { column: "ok", op: Eq, value: Bool(true) })])"},
      {"ok GROUP BY n", R"([Leaf(Compare { column: "ok", op: Eq, value: Bool(true) })])"},
  });
}

// The nesting limit of 32 covers more than the groups: the rest of the statement uses levels too,
// so 29 groups are the most that fit around a comparison.
TEST(WhereBoolean, TwentyNineGroupsAroundAComparison) {
  auto nested = [](int groups) {
    // The parentheses in `std::string(groups, '(')` matter. With braces the two arguments would be
    // taken as a list of two characters instead of a count and a fill character.
    return std::string(groups, '(') + "a = 1" + std::string(groups, ')');
  };
  EXPECT_EQ(conjunct_shapes(nested(29)), "a");
  // The error falls on the value, not on a parenthesis: 22 bytes of prefix, 30 opening parentheses
  // and the 4 bytes of `a = ` put the `1` at byte 56. Reading the value takes the level that is
  // one too many.
  EXPECT_EQ(conjunct_shapes(nested(30)), "syntax error at byte 56: statement nests deeper than 32");
  // NOT costs a level of its own.
  EXPECT_EQ(conjunct_shapes("NOT " + nested(28)), "Not(a)");
  // Only the end of the message is compared, so the byte offset is left unchecked in this case.
  EXPECT_TRUE(conjunct_shapes("NOT " + nested(29)).ends_with("statement nests deeper than 32"));
}

// A comparison has a column on the left and a value fixed before any row on the right; two plain
// number literals are the one form without a column, and they fold to a constant. A second column
// is refused even inside a call, as in `crypt($1, pw)`. `_key`, quoted or qualified, gives
// KeyCompare, but `_KEY` is an ordinary column because the name is matched with its case.
TEST(Predicates, ComparisonsAndConstants) {
  // 9007199254740992 is 2^53, and a double can't hold 2^53 + 1: both literals would round to the
  // same value. The two rows with them fail if the folding compares doubles. `1 = -1` is refused
  // although both sides are numbers, since the right side must be a plain literal there. A
  // function name without a parenthesis, such as `search`, is read as a column.
  expect_cases(predicate_of, {
      {"price >= 10", R"(Leaf(Compare { column: "price", op: Ge, value: Num(10.0, true) }))"},
      {"t.price <> -2.5", R"(Leaf(Compare { column: "price", op: Ne, value: Num(-2.5, false) }))"},
      {"_key = 'k1'", R"(Leaf(KeyCompare { op: Eq, value: Str("k1") }))"},
      {"t._key != $1", R"(Leaf(KeyCompare { op: Ne, value: Param(1) }))"},
      {"\"_key\" = 1", R"(Leaf(KeyCompare { op: Eq, value: Num(1.0, true) }))"},
      {"_KEY IN ('a')", R"(Leaf(InList { column: "_KEY", values: [Str("a")] }))"},
      {"search = 1", R"(Leaf(Compare { column: "search", op: Eq, value: Num(1.0, true) }))"},
      {"1 = 1", "Leaf(Constant(true))"},
      {"1 <> 1", "Leaf(Constant(false))"},
      {"2.5 > 2", "Leaf(Constant(true))"},
      {"1e3 <= 1000", "Leaf(Constant(true))"},
      // Two literals one double apart stay apart.
      {"9007199254740993 = 9007199254740992", "Leaf(Constant(false))"},
      {"9007199254740993 > 9007199254740992", "Leaf(Constant(true))"},
      {"1 = 'a'", "unsupported: a predicate with no column compares two NUMBERS: that is the `WHERE 1<>1` a driver "
                  "writes to read a result's columns without a row"},
      {"1 = -1", "unsupported: a predicate with no column compares two NUMBERS: that is the `WHERE 1<>1` a driver "
                 "writes to read a result's columns without a row"},
      {"'a' = 1", "syntax error at byte 22: expected a name, found `'a'`"},
      {"a 1", "syntax error at byte 24: expected a comparison after `a`, found `1`"},
      {"a = b", "unsupported: column `b` where a value stands: a value here is a literal, a parameter, a negated "
                "number, a scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call over these, "
                "fixed before any row is read"},
      {"pw = crypt($1, pw)", "unsupported: column `pw` where a value stands: a value here is a literal, a "
                             "parameter, a negated number, a scalar subquery `(SELECT col FROM t WHERE _key = ...)` "
                             "or a pgcrypto call over these, fixed before any row is read"},
      {"pw = pg_catalog.crypt($1, 'salt')",
       R"(Leaf(Compare { column: "pw", op: Eq, value: Call(CallExpr { name: "crypt", args: [Param(1), )"
       R"(Str("salt")] }) }))"},
      {"a = (2)", R"(Leaf(Compare { column: "a", op: Eq, value: Num(2.0, true) }))"},
      {"length(name) > 1",
       "unsupported: function `LENGTH` in a WHERE: a predicate calls lower(), EXTRACT, date_trunc(), starts_with(), "
       "search(), to_tsvector() or an ST_ spatial test, each answered from an index, and no other function"},
      {"pg_catalog.pg_table_is_visible(oid)",
       "unsupported: function `PG_TABLE_IS_VISIBLE` in a WHERE: a predicate calls lower(), EXTRACT, date_trunc(), "
       "starts_with(), search(), to_tsvector() or an ST_ spatial test, each answered from an index, and no other "
       "function"},
      {"a + 1 > 3",
       "unsupported: `+` after `a` in a WHERE: a predicate compares the column itself with a value, which is what "
       "lets an index answer it; leave the column alone on its side and fold the operator into the value"},
      {"a !~ 'x'",
       "refused: `!~` is Tier 3 -- QL_CONTRACT §3: regex `!~` has no index atomic, as `~` has none; a prefix test is "
       "`NOT starts_with(col, 'abc')`."},
      {"s.t.price = 1", R"(Leaf(Compare { column: "price", op: Eq, value: Num(1.0, true) }))"},
      {"emb <=> $1 < 0.3",
       "refused: `<=>` is Tier 2 -- QL_CONTRACT §4.5: a distance as a FILTER (`emb <=> $v < 0.3`) is an ef-bounded "
       "approximate membership set. As an ORDER BY the same operator is Tier 1."},
      {"emb <-> $1 < 0.3", "refused: `<->` is Tier 2"},
      {"a @> 1", "refused: `@>` is Tier 2"},
      {"a ~ 'x'", "refused: `~` is Tier 3"},
      {"coalesce(a, b) = 1", "refused: `COALESCE` is Tier 2"},
      {"rank = 1", "refused: `RANK` is Tier 3"},
      {"a = 1 OFFSET 2", "refused: `OFFSET` is Tier 2"},
  });
}

// Each form accepts only what an index can answer. lower() takes equality or a prefix, and a JSON
// member takes equality alone, so ordering comparisons on either are refused. A `pg_catalog.`
// qualifier before a function is dropped.
TEST(Predicates, TextFunctionForms) {
  // A LIKE pattern is kept as written, with its `%`, and `written` records which form it came
  // from. That field is what separates `LIKE 'ab%'` from `starts_with(name, 'ab%')`, where the
  // percent sign would be an ordinary character. NOT LIKE is the same leaf under a Not.
  expect_cases(predicate_of, {
      {"name LIKE 'ab%'", R"(Leaf(TextFn { column: "name", shape: Prefix { value: Str("ab%"), written: "LIKE" } }))"},
      {"starts_with(name, 'ab')",
       R"(Leaf(TextFn { column: "name", shape: Prefix { value: Str("ab"), written: "starts_with" } }))"},
      {"lower(name) = 'bob'", R"(Leaf(TextFn { column: "name", shape: LowerEq { value: Str("bob") } }))"},
      // One prefix, two meanings: only the LIKE form holds wildcards.
      {"lower(name) LIKE 'bo%'",
       R"(Leaf(TextFn { column: "name", shape: LowerPrefix { value: Str("bo%"), written: "LIKE" } }))"},
      {"starts_with(lower(name), $1)",
       R"(Leaf(TextFn { column: "name", shape: LowerPrefix { value: Param(1), written: "starts_with" } }))"},
      {"doc->>'city' = 'Oslo'",
       R"(Leaf(TextFn { column: "doc", shape: JsonEq { member: "city", value: Str("Oslo") } }))"},
      {"lower(name) < 'm'",
       "unsupported: lower(name) < v: QL_CONTRACT §4.1 rewrites lower(col) = v to an index EQUALITY and lower(col) "
       "LIKE 'v%' to a prefix range; an ordering comparison over a folded value is neither"},
      {"lower(name) BETWEEN 'a' AND 'b'",
       "syntax error at byte 34: expected a comparison after `lower(name)`, found `BETWEEN`"},
      {"doc->>'city' >= 'A'",
       "unsupported: doc->>'city' >= v: the expression index over a JSON member stores the member's TEXT, and "
       "QL_CONTRACT §4.1 rewrites the EQUALITY over such an expression to an index equality. An ordering comparison "
       "over an extracted value is not that, and there is no atomic that answers it index-side"},
      {"doc->>'city' LIKE 'O%'", "refused: `->>` is Tier 2"},
      {"doc->'city' = 'x'", "refused: `->` is Tier 2"},
      {"doc->>'' = 'x'",
       "unsupported: col->>'member': a JSON member name requires 1..128 UTF-8 bytes, which is the limit the index "
       "descriptor holds it under (`core/engine/src/collections/catalog`)"},
      {"doc->>city = 'x'", "syntax error at byte 28: expected a quoted JSON member name after `->>`, found `city`"},
      {"name NOT LIKE 'ab%'",
       R"(Not(Leaf(TextFn { column: "name", shape: Prefix { value: Str("ab%"), written: "LIKE" } })))"},
      {"pg_catalog.lower(name) = 'a'", R"(Leaf(TextFn { column: "name", shape: LowerEq { value: Str("a") } }))"},
      {"name ILIKE 'x'", "refused: `ILIKE` is Tier 2"},
      {"name NOT ILIKE 'x'", "refused: `ILIKE` is Tier 2"},
      {"name SIMILAR TO 'x'", "refused: `SIMILAR TO` is Tier 3"},
      {"name NOT SIMILAR TO 'x'", "refused: `SIMILAR TO` is Tier 3"},
      // A function form's name alone is a column's.
      {"lower = 1", R"(Leaf(Compare { column: "lower", op: Eq, value: Num(1.0, true) }))"},
  });
  // 129 is one past the limit of 128 bytes. Each `m` is one byte in UTF-8, so the repeat count is
  // also the byte length. The empty name in the table above covers the lower end of the range.
  const std::string long_member = "doc->>'" + std::string(129, 'm') + "' = 1";
  EXPECT_TRUE(predicate_of(long_member).starts_with("unsupported: col->>'member'"));
  // The longest name that is still accepted, which shows that the limit is inclusive. Only the
  // start of the leaf is compared, to keep the 128 characters out of the expected text.
  const std::string longest_member = "doc->>'" + std::string(128, 'm') + "' = 1";
  EXPECT_TRUE(predicate_of(longest_member).starts_with("Leaf(TextFn"));
}

// NOT is recorded in two ways: IS NOT NULL sets `negated` on its own leaf, while NOT IN and NOT
// BETWEEN wrap the positive leaf in a Not. Code that looks for negation has to handle both. On
// `_key`, IN and BETWEEN give separate key leaves without a column name.
TEST(Predicates, NullMissingInAndBetween) {
  // `_key IN (SELECT ...)` gives the same Semi leaf as the EXISTS form, and it takes no WHERE
  // inside. With any other column on the left it is refused. An IN list needs at least one value
  // and commas between values. In `n BETWEEN 1 OR 2` the OR is at byte 12 of the condition, so it
  // is reported at byte 34.
  expect_cases(predicate_of, {
      {"tags IS NULL", R"(Leaf(IsNull { column: "tags", negated: false }))"},
      {"tags IS NOT NULL", R"(Leaf(IsNull { column: "tags", negated: true }))"},
      {"tags IS MISSING", R"(Leaf(IsMissing { column: "tags" }))"},
      {"tags IS NOT MISSING",
       "unsupported: IS NOT MISSING: a row whose field is present and NULL sits on the same nullish index key as a "
       "missing one, so the complement of MISSING cannot be proved from postings"},
      {"tags IS TRUE",
       "unsupported: `tags IS TRUE`: a boolean column is tested as `tags = TRUE`, `tags = FALSE` or `tags IS NULL`"},
      {"tags IS NOT UNKNOWN",
       "unsupported: `tags IS NOT UNKNOWN`: a boolean column is tested as `tags = TRUE`, `tags = FALSE` or `tags IS "
       "NULL`"},
      {"tags IS 1", "syntax error at byte 30: expected NULL or MISSING after IS"},
      {"n NOT BETWEEN 1 AND $2", R"(Not(Leaf(Between { column: "n", lower: Num(1.0, true), upper: Param(2) })))"},
      {"id NOT IN (1, -2)", R"(Not(Leaf(InList { column: "id", values: [Num(1.0, true), Num(-2.0, true)] })))"},
      {"_key IN ('a', $2)", R"(Leaf(KeyInList { values: [Str("a"), Param(2)] }))"},
      {"_key IN (SELECT ref FROM s.orders)", R"(Leaf(Semi { table: "s\0orders", column: "ref" }))"},
      {"_key NOT IN (SELECT o.ref FROM orders)", R"(Not(Leaf(Semi { table: "orders", column: "ref" })))"},
      {"_key IN (SELECT ref FROM orders WHERE x = 1)",
       "syntax error at byte 54: expected `)` to close IN (SELECT ...), found `WHERE`"},
      {"name IN (SELECT ref FROM orders)",
       "unsupported: IN (SELECT ...) on a column other than the key: the semi-join atomic maps the subquery's values "
       "through the external-key mapping, which only the key column names"},
      {"name IN ()", "syntax error at byte 31: expected a literal or a parameter, found `)`"},
      {"name IN ('a' 'b')", "syntax error at byte 35: expected `)` to close IN, found `'b'`"},
      {"name IN 'a'", "syntax error at byte 30: expected `(` after IN, found `'a'`"},
      {"n BETWEEN 1 AND $2", R"(Leaf(Between { column: "n", lower: Num(1.0, true), upper: Param(2) }))"},
      {"_key BETWEEN 'a' AND 'b'", R"(Leaf(KeyBetween { lower: Str("a"), upper: Str("b") }))"},
      {"n BETWEEN 1 OR 2", "syntax error at byte 34: expected `AND`, found `OR`"},
  });
}

// Each value of an IN list is one leaf of a boolean filter, which has at
// most 64: the 65th value is refused where it stands, so a long list costs
// its lexing and no more.
TEST(Predicates, AnInListEndsAtSixtyFourValues) {
  // Both columns are needed because `_key` gets its own leaf type, KeyInList, and both spellings
  // because NOT IN adds a Not around the list. The limit has to hold for all four combinations.
  for (const std::string_view column : {"n", "_key"}) {
    for (const std::string_view in : {"IN", "NOT IN"}) {
      const auto condition = [&](int values) {
        std::string text = fmt::format("{} {} (", column, in);
        // Each value is its own index in quotes, so the 65th value reads `'64'` and its place in
        // the text can be searched for.
        for (int i = 0; i < values; ++i) text += fmt::format("{}'{}'", i ? ", " : "", i);
        return text + ")";
      };
      // This only rules out a syntax error at exactly 64 values. It does not check the shape,
      // which differs between the four combinations.
      EXPECT_EQ(conjunct_shapes(condition(64)).find("syntax error"), std::string::npos) << column << " " << in;
      // One value too many and a very long list must give the identical message, which shows that
      // the parser stops at the 65th value and does not read on to the end.
      for (const int values : {65, 100'000}) {
        const std::string text = condition(values);
        // The quotes in the search text make the offset point at the opening quote, where the
        // token starts. For `n IN (` that is 6 bytes, then 30 for '0' to '9', 216 for '10' to '63'
        // and 128 for the 64 separators, which makes 380; with the 22 bytes of the prefix the
        // error is at byte 402.
        const size_t past = std::string_view("SELECT * FROM t WHERE ").size() + text.find("'64'");
        EXPECT_EQ(conjunct_shapes(text),
                  fmt::format("syntax error at byte {}: an IN list holds at most 64 values: each is one leaf of a "
                              "boolean filter, which has at most 64",
                              past))
            << column << " " << in << " " << values;
      }
    }
  }
}

// EXTRACT and date_trunc each have their own set of units: `dow` and `epoch` are valid only in
// EXTRACT, and `week` is refused. EXTRACT takes its field bare or quoted, while date_trunc insists
// on quotes. Both accept BETWEEN, but `ts::date` does not, and date_trunc does not accept the
// clock as its value.
TEST(Predicates, DateAndTimeForms) {
  // In a chain of casts the last one decides: `ts::text::date` is a date test, while
  // `ts::date::text` is a plain comparison. Casts to text, timestamptz and double precision leave
  // no trace in the leaf, and numeric and bytea are refused. Aliases are normalised in the tree,
  // so `years` becomes Year and 'H' becomes Hour, but an error repeats the spelling that was
  // written, as with 'Epoch'.
  expect_cases(predicate_of, {
      {"EXTRACT(dow FROM ts) = 0",
       R"(Leaf(Time { column: "ts", shape: Extract { unit: Dow, op: Eq, value: Num(0.0, true) } }))"},
      {"extract('DOW' FROM ts) = 0",
       R"(Leaf(Time { column: "ts", shape: Extract { unit: Dow, op: Eq, value: Num(0.0, true) } }))"},
      {"EXTRACT(dayofweek FROM ts) = 0",
       R"(Leaf(Time { column: "ts", shape: Extract { unit: Dow, op: Eq, value: Num(0.0, true) } }))"},
      {"EXTRACT(years FROM ts) BETWEEN 2020 AND $1",
       R"(Leaf(Time { column: "ts", shape: ExtractBetween { unit: Year, lower: Num(2020.0, true), upper: Param(1) } }))"},
      {"EXTRACT(week FROM ts) = 1",
       "unsupported: EXTRACT(week FROM t): QL_CONTRACT §4.2 names YEAR, MONTH, DAY, DOW, HOUR, MINUTE, SECOND and "
       "EPOCH"},
      {"EXTRACT(1 FROM ts) = 1", "syntax error at byte 30: expected an EXTRACT field, found `1`"},
      {"EXTRACT(hour FROM ts) LIKE 1", "syntax error at byte 44: expected a comparison after `EXTRACT(hour FROM ts)`, found `LIKE`"},
      {"date_trunc('month', ts) = '2024-01-01'",
       R"(Leaf(Time { column: "ts", shape: Trunc { unit: Month, op: Eq, value: Str("2024-01-01") } }))"},
      {"date_trunc('H', ts) BETWEEN $1 AND $2",
       R"(Leaf(Time { column: "ts", shape: TruncBetween { unit: Hour, lower: Param(1), upper: Param(2) } }))"},
      {"date_trunc('dow', ts) = 1",
       "unsupported: date_trunc('dow', t): `dow` is an EXTRACT field, not a truncation unit"},
      {"date_trunc('Epoch', ts) = 1",
       "unsupported: date_trunc('Epoch', t): `epoch` is an EXTRACT field, not a truncation unit"},
      {"date_trunc('fortnight', ts) = 1",
       "unsupported: date_trunc('fortnight', t): QL_CONTRACT §4.2 names year, month, day, hour, minute and second"},
      {"date_trunc(month, ts) = 1", "syntax error at byte 33: date_trunc takes a quoted unit, found `month`"},
      {"date_trunc('day', ts) > now()",
       "unsupported: function `NOW` where a value stands: a value here is a literal, a parameter, a negated number, "
       "a scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call over these, fixed before any row "
       "is read"},
      {"ts::date = '2024-05-01'", R"(Leaf(Time { column: "ts", shape: CastDate { op: Eq, value: Str("2024-05-01") } }))"},
      {"ts::text::date >= $1", R"(Leaf(Time { column: "ts", shape: CastDate { op: Ge, value: Param(1) } }))"},
      {"ts::date::text = 'x'", R"(Leaf(Compare { column: "ts", op: Eq, value: Str("x") }))"},
      {"ts::timestamptz > $1", R"(Leaf(Compare { column: "ts", op: Gt, value: Param(1) }))"},
      {"x::double precision < 1", R"(Leaf(Compare { column: "x", op: Lt, value: Num(1.0, true) }))"},
      {"ts::date BETWEEN 1 AND 2", "syntax error at byte 31: expected a comparison after `ts::date`, found `BETWEEN`"},
      {"ts::date && x", "refused: `&&` is Tier 2"},
      {"x::numeric = 1", "unsupported: cast `::NUMERIC` has no Tier-1 meaning here"},
      {"x::bytea = 1", "unsupported: cast `::BYTEA` has no Tier-1 meaning here"},
      {"x:: = 1", "syntax error at byte 26: expected a type after `::`"},
  });
}

// A value built on the clock is kept as date_only plus an offset in microseconds, not as a point
// in time. CURRENT_DATE sets date_only; now() and CURRENT_TIMESTAMP do not. CURRENT_TIMESTAMP
// works with or without parentheses, but `now` without them is a column name and is refused as a
// value. If either bound of a BETWEEN is a clock, a literal on the other side is wrapped in Lit.
TEST(Predicates, ClockComparisons) {
  // Interval terms are summed with their signs. Seven days back is -7 * 86400 * 1000000 =
  // -604800000000, and one hour less 30 minutes is 1800000000. The overflow rows sit just outside
  // the i64 range: the largest value plus 1, and its negative minus 2. Subtracting only 1 there
  // would land exactly on the smallest i64 and still fit.
  expect_cases(predicate_of, {
      {"ts >= CURRENT_DATE - INTERVAL '7 days'",
       R"(Leaf(Time { column: "ts", shape: Clock { op: Ge, value: Clock { date_only: true, offset: -604800000000 } } }))"},
      {"ts < now() + interval '1 hour' - interval '30 min'",
       R"(Leaf(Time { column: "ts", shape: Clock { op: Lt, value: Clock { date_only: false, offset: 1800000000 } } }))"},
      {"ts > CURRENT_TIMESTAMP()",
       R"(Leaf(Time { column: "ts", shape: Clock { op: Gt, value: Clock { date_only: false, offset: 0 } } }))"},
      {"ts > current_timestamp",
       R"(Leaf(Time { column: "ts", shape: Clock { op: Gt, value: Clock { date_only: false, offset: 0 } } }))"},
      {"ts BETWEEN '2024-01-01' AND NOW()",
       R"(Leaf(Time { column: "ts", shape: ClockBetween { lower: Lit(Str("2024-01-01")), upper: Clock { date_only: false, offset: 0 } } }))"},
      {"ts > now", "unsupported: column `now` where a value stands: a value here is a literal, a parameter, a "
                   "negated number, a scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call over "
                   "these, fixed before any row is read"},
      {"ts > now() - 5",
       "unsupported: the clock - `5`: the clock moves by INTERVAL terms folded at prepare, such as `now() - interval "
       "'7 days'`"},
      {"ts > created", "unsupported: column `created` where a value stands: a value here is a literal, a parameter, "
                       "a negated number, a scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call "
                       "over these, fixed before any row is read"},
      // Each term fits, their sum does not.
      {"ts > now() + interval '9223372036854775807 us' + interval '1 us'",
       "unsupported: the folded clock arithmetic overflows i64 microseconds"},
      {"ts > now() - interval '9223372036854775807 us' - interval '2 us'",
       "unsupported: the folded clock arithmetic overflows i64 microseconds"},
  });
}

}  // namespace
}  // namespace dravino::lang::sql
