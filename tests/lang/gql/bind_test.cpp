// Binding GQL expressions against a stage's slots: the stage schema's own
// rules, scope across NEXT and grouping, elements compared by identity,
// horizontal aggregates, EXISTS, host calls resolved through the catalog of
// a real database, and the plan-time typing and parameter types that the
// planner's expression step runs after binding.
#include "lang/gql/binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/gql/parameters.h"
#include "lang/gql/render.h"
#include "lang/gql/sql_text.h"
#include "lang/gql/typing.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::lang::gql {
namespace {

using engine::store::Column;
using engine::store::Kind;
using Tag = GqlType::Tag;

// Checks how GQL expressions become slot-based bound expressions and how those are typed, by
// comparing rendered SQL text or error texts. An expression is tokenized, parsed in GQL mode,
// bound by check_expression_scope against the fixture's planner, and then either rendered with the
// schema's slot names or handed to static_type. Within one fixture test the planner is shared
// state: parameters, recorded types and EXISTS records left by one bind are seen by the next, so
// the order of statements matters. The tests of the stage schema and of nullability need no
// database and build their slots by hand.
ParsedExpr bind_test_parse(std::string_view text) {
  auto tokens = front::tokenize(text);
  EXPECT_TRUE(tokens.has_value()) << text;
  front::Parser p(std::move(*tokens));
  p.gql_mode = true;
  auto expr = gql_expr(p);
  EXPECT_TRUE(expr.has_value()) << text << ": " << (expr ? "" : expr.error().display());
  return std::move(*expr);
}

// A database with people (age Int, name Text, score Real, born declared
// DATE, tags Json) and docs (body with a READY text index, title with a
// building one), and a stage whose slots are:
//   0 n, 1 m, 2 k: people nodes; 3 e: an edge; 4 p: a path; 5 es: a group
//   variable of edges; 6 ns: a group variable of nodes; 7 x: an Int LET;
//   8 names: a list of Text; 9 d: a docs node; 10 u: an unlabelled node;
//   11 b: a node of people and docs; 12 (anonymous) a people node.
class BindTest : public ::testing::Test {
 protected:
  BindTest() : planner(fixture.db()) {
    // born is stored as an Int and declared DATE in the second list; that declaration is why
    // `n.born` is typed Date later, while age, an Int without one, stays BIGINT.
    people = testing::must(fixture.db().create_collection(
        "public", "people",
        {{Column{"age", Kind::Int}, Column{"name", Kind::Text}, Column{"score", Kind::Real},
          Column{"born", Kind::Int}, Column{"title", Kind::Int}},
         {{"born", "DATE"}}}));
    testing::TextTable docs_table(fixture, "docs", {Column{"body", Kind::Text}, Column{"title", Kind::Text}});
    docs = docs_table.collection();
    docs_table.set_ready(docs_table.add_index("docs_body", "body"));
    // No set_ready follows for this index, unlike docs_body. That difference is what lets
    // `bm25(d.body, ...)` bind while `bm25(d.title, ...)` is refused.
    docs_table.add_index("docs_title", "title");
    const GqlType person = GqlType::node({{people}});
    const BindingSite pattern{BindingSite::Kind::Pattern, 0, 1};
    // The order of these calls fixes the slot numbers, and tests below use them as literals (3 for
    // e, 5 for es, 7 for x, 8 for names, 9 for d). Add new slots at the end, or those numbers
    // shift.
    add("n", person, pattern);
    add("m", person, pattern);
    add("k", person, pattern);
    add("e", GqlType::edge({}), pattern);
    add("p", GqlType::of(Tag::Path), pattern);
    // The site shows up in messages: the pattern number counts from zero and the position is
    // printed as it stands, so {1, 3} reads \"pattern 2 position 3\".
    add("es", GqlType::list_of(GqlType::edge({})), BindingSite{BindingSite::Kind::Pattern, 1, 3});
    add("ns", GqlType::list_of(person), BindingSite{BindingSite::Kind::Pattern, 1, 2});
    add("x", GqlType::of(Tag::Int), BindingSite{BindingSite::Kind::Let, 1, 0});
    add("names", GqlType::list_of(GqlType::of(Tag::Text)), BindingSite{BindingSite::Kind::Let, 1, 0});
    add("d", GqlType::node({{docs}}), pattern);
    add("u", GqlType::node({}), pattern);
    add("b", GqlType::node({{people}, {docs}}), pattern);
    add(std::nullopt, person, pattern);
  }

  // gtest's ASSERT macros need a function returning void and cannot stand in a constructor, so the
  // check on each bind lives in this helper.
  void add(std::optional<std::string> name, GqlType type, BindingSite site) {
    ASSERT_TRUE(planner.schema.bind(SlotEntry{std::move(type), std::move(name), site, false}).has_value());
  }

  // The SQL text of the bound expression, or the error's display.
  std::string bind(std::string_view text, AggregatePosition position = AggregatePosition::None,
                   ScopeMode mode = ScopeMode::Value,
                   std::optional<std::span<const GroupSubstitution>> substitutions = std::nullopt) {
    // Absent substitutions mean the expression is not in a grouped RETURN; a present but empty
    // list means it is grouped without keys, and the two give different errors. \"col\" is the
    // column name that Column mode puts into its messages.
    auto bound = check_expression_scope(planner, bind_test_parse(text), mode, substitutions, position, "col");
    if (!bound) return bound.error().display();
    // The names are looked up by slot, so a key substituted by slot 7 prints as `x`, whatever
    // expression it replaced.
    const auto names = planner.schema.slot_names();
    return expr_sql_text(*bound, names);
  }

  // The static type's debug text, or the error's display.
  std::string type_of(std::string_view text) {
    // Binds in the horizontal position so that aggregates over list variables, such as
    // `SUM(ns.age)`, reach the typing step. A refusal from either step comes back as text.
    auto bound = check_expression_scope(planner, bind_test_parse(text), ScopeMode::Value, std::nullopt,
                                        AggregatePosition::Horizontal);
    if (!bound) return bound.error().display();
    auto type = static_type(planner, *bound);
    return type ? type->debug_text() : type.error().display();
  }

  // Must stay declared before planner: members are initialised in declaration order, and planner's
  // constructor takes this fixture's database.
  testing::CatalogFixture fixture;
  uint32_t people = 0;
  uint32_t docs = 0;
  GqlPlanner planner;
};

TEST(StageSchemaBind, NamesClashOnlyWithVisibleSlotsAndTheLimitComesAfterTheNameTest) {
  StageSchema schema;
  auto entry = [](std::optional<std::string> name) {
    return SlotEntry{GqlType::of(Tag::Int), std::move(name), BindingSite{BindingSite::Kind::Let, 1, 0}, false};
  };
  // bind returns the number of the new slot. An anonymous entry uses up a number too, and a
  // refused one does not, so the next success after the clash is 2.
  EXPECT_EQ(schema.bind(entry("n")), 0);
  EXPECT_EQ(schema.bind(entry(std::nullopt)), 1);
  EXPECT_EQ(schema.bind(entry("n")).error().display(),
            "variable `n` is already bound in this stage (SQLSTATE 42712)");
  EXPECT_EQ(schema.slots.size(), 2u);
  // Marks slot 0 as local to an EXISTS. It no longer takes part in the name test, so `n` can be
  // bound a second time.
  schema.exists_local.push_back(0);
  EXPECT_EQ(schema.bind(entry("n")), 2);
  EXPECT_EQ(schema.slots[0].name, "n");  // the hidden slot keeps its name

  while (schema.slots.size() < 65535) ASSERT_TRUE(schema.bind(entry(std::nullopt)).has_value());
  // The stage is full here, yet a taken name is still reported as a clash, because names are
  // tested first. An anonymous entry or an unused name gets past that test and meets the limit.
  EXPECT_EQ(schema.bind(entry("n")).error().display(), "variable `n` is already bound in this stage (SQLSTATE 42712)");
  EXPECT_EQ(schema.bind(entry(std::nullopt)).error().display(),
            "unsupported: a GQL stage binds at most 65535 slots");
  EXPECT_EQ(schema.bind(entry("fresh")).error().display(), "unsupported: a GQL stage binds at most 65535 slots");
  EXPECT_EQ(schema.slots.size(), 65535u);
}

TEST(StageSchemaBind, DroppedNamesAndLineageKeepOneRecordEach) {
  StageSchema schema;
  ASSERT_TRUE(schema.bind(SlotEntry{GqlType::of(Tag::Int), "a", BindingSite{BindingSite::Kind::Return, 1, 0}, false}));
  note_free_variable(schema, "a", 1);  // visible here: nothing to record
  note_free_variable(schema, "b", 1);
  note_free_variable(schema, "b", 2);  // the first stage stays
  // `a` is absent because slot 0 still shows it, and the second note for `b` did not replace stage
  // 1 with stage 2.
  EXPECT_EQ(schema.dropped_names, (std::vector<DroppedName>{{"b", 1}}));

  // Slot 0 is forgotten twice. The later call drops the earlier record and appends its own, so the
  // slots end in the order 1, 0 and slot 0 carries seed 3.
  forget_slot(schema, 0, Lineage{bound_slot(4), 1});
  forget_slot(schema, 1, Lineage{bound_slot(5), 2});
  forget_slot(schema, 0, Lineage{bound_slot(6), 3});
  ASSERT_EQ(schema.lineage.size(), 2u);
  EXPECT_EQ(schema.lineage[0].slot, 1);
  EXPECT_EQ(schema.lineage[1].slot, 0);
  EXPECT_EQ(schema.lineage[1].lineage.seed, 3u);
}

TEST(StageSchemaBind, ReferencedSlotsListEachSlotOnceInFirstReadOrder) {
  // a.x + a.y * b.z with a in slot 3 and b in slot 1.
  auto prop = [](uint16_t s, std::string p) { return BoundExpr{BoundExpr::NodeProperty{s, std::move(p)}}; };
  // Read from left to right the sum meets slot 3, slot 3 again and then slot 1, which gives {3,
  // 1}.
  const BoundExpr product{BoundExpr::Arith{GqlArithOp::Mul, boxed(prop(3, "y")), boxed(prop(1, "z"))}};
  const BoundExpr sum{BoundExpr::Arith{GqlArithOp::Add, boxed(prop(3, "x")), boxed(product)}};
  std::vector<uint16_t> out;
  sum.referenced_slots(out);
  EXPECT_EQ(out, (std::vector<uint16_t>{3, 1}));
  // The call appends to what the caller passes in and skips slots already there: starting from
  // {1}, only 3 is added.
  out = {1};
  sum.referenced_slots(out);
  EXPECT_EQ(out, (std::vector<uint16_t>{1, 3}));
  out = {};
  bound_literal(GqlValue::integer(1)).referenced_slots(out);
  BoundExpr{BoundExpr::Parameter{0}}.referenced_slots(out);
  EXPECT_TRUE(out.empty());
}

TEST_F(BindTest, ScopeAcrossNextAndGrouping) {
  // Records that stage 1 dropped `gone`. Without the record its error would be the one `nowhere`
  // gets, which names no stage.
  note_free_variable(planner.schema, "gone", 1);
  // Substitution goes by equal parse trees: a subtree matching a key is replaced by a read of its
  // slot. Both entries point at slot 7, so both render as `x`.
  const std::vector<GroupSubstitution> keys = {{bind_test_parse("n.name"), 7}, {bind_test_parse("COUNT(*)"), 7}};
  const std::pair<std::string_view, std::string> cases[] = {
      {"gone", "variable `gone` is out of scope: the RETURN of stage 1 did not carry it through NEXT; return it "
               "there to use it here (SQLSTATE 42703)"},
      {"nowhere", "variable `nowhere` is not bound in this stage: a GQL expression names a variable a MATCH, LET or "
                  "FOR before it binds (SQLSTATE 42703)"},
      {"es", "variable `es` is a group variable: bound inside the quantifier at pattern 2 position 3, it is one "
             "element only in the inline predicates and the COST written inside that quantifier, and the list of "
             "every iteration's element everywhere else, never its last element. Fold the list per path with a "
             "horizontal aggregate in a LET, a FILTER or the MATCH's WHERE (`LET total = SUM(es.cost)`); a RETURN "
             "aggregate folds rows, so compute the per-path value in a LET first (SQLSTATE 42804)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bind(text), expected) << text;
  // Inside a grouped RETURN: keys and aggregates are slot reads at any depth.
  EXPECT_EQ(bind("n.name || '!'", {}, ScopeMode::Value, keys), "(x || '!')");
  EXPECT_EQ(bind("COUNT(*) + 1", {}, ScopeMode::Value, keys), "(x + 1)");
  // `zz` is bound nowhere, but under grouping the GROUP BY error is the one reported, not the
  // unbound-variable error.
  EXPECT_EQ(bind("zz.age", {}, ScopeMode::Value, keys),
            "variable `zz` must appear in GROUP BY or be used inside an aggregate: a grouped RETURN reads only its "
            "keys and its aggregates (SQLSTATE 42803)");
  // A column SQL receives is no element.
  EXPECT_EQ(bind("n", {}, ScopeMode::Column),
            "`col` is a node, which SQL cannot represent; return `col._key` or `ELEMENT_ID(col)` (SQLSTATE 42804)");
  // The message speaks of the column name instead of `p`. A node has `_key` or ELEMENT_ID to
  // suggest; for a path it can only point to computed values.
  EXPECT_EQ(bind("p", {}, ScopeMode::Column),
            "`col` is a path, which SQL cannot represent; return values computed from it (SQLSTATE 42804)");
}

TEST_F(BindTest, GroupVariablesAreOneElementInsideTheirQuantifier) {
  // As the pattern checker binds an inline predicate of the quantifier that
  // binds es: its slots are the context's element slots.
  BinderContext context{{5}, planner, std::nullopt, AggregatePosition::None, 0};
  // es has a list type in the schema. Because slot 5 is among the context's element slots,
  // `es.cost` binds as a property of one edge and `es <> e` as an identity test.
  auto bound = bind_condition(context, bind_test_parse("es.cost > 1 AND es <> e"));
  ASSERT_TRUE(bound.has_value()) << bound.error().display();
  std::vector<PlacedPredicate> placed;
  // Takes the top-level AND apart into one predicate per side, each with the slots it reads in
  // first-read order. bound is moved from here and must not be read afterwards.
  split_conjuncts(std::move(*bound), placed);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].expr, (BoundExpr{BoundExpr::Compare{sql::CompareOp::Gt,
                                                          boxed(BoundExpr{BoundExpr::EdgeProperty{5, "cost"}}),
                                                          boxed(bound_literal(GqlValue::integer(1)))}}));
  EXPECT_EQ(placed[0].reads, (std::vector<uint16_t>{5}));
  EXPECT_EQ(placed[1].reads, (std::vector<uint16_t>{5, 3}));
  // The refusal proves that es is treated as an edge and not as a list. The message names the node
  // kind first even though the edge is the left operand.
  EXPECT_EQ(bind_condition(context, bind_test_parse("es = n")).error().display(),
            "`es` and `n` are a node and an edge: identity compares two elements of one kind (SQLSTATE 42804)");
}

TEST_F(BindTest, ElementsAreComparedByIdentityOnly) {
  // Accepted cases render back to their own text. They cover the places where identity is allowed:
  // `=`, `<>`, IN and a simple CASE. Elements a function computes, such as `PATH_LAST(p)`, follow
  // the same rules as variables, but are quoted without backticks.
  const std::pair<std::string_view, std::string> cases[] = {
      {"n = m", "(n = m)"},
      {"n <> k", "(n <> k)"},
      {"n IN [m, k]", "(n IN [m, k])"},
      {"CASE n WHEN m THEN 1 END", "CASE n WHEN m THEN 1 END"},
      {"PATH_FIRST(p) = n", "(PATH_FIRST(p) = n)"},
      {"n = 5", "`n` is a node and is compared by identity with another a node only; compare one of its "
                "properties, such as its `_key`, with a value (SQLSTATE 42804)"},
      {"n < m", "`n` < `m`: elements are compared by identity, with `=` or `<>`; order them by a property (SQLSTATE "
                "42804)"},
      {"n = e", "`n` and `e` are a node and an edge: identity compares two elements of one kind (SQLSTATE 42804)"},
      {"NOT n", "`n` is a node, not a condition; compare it by identity (`=`, `<>`) or use one of its properties "
                "(SQLSTATE 42804)"},
      {"n + 1", "`n` is a node, not a value; compare it by identity (`=`, `<>`) or use one of its properties "
                "(SQLSTATE 42804)"},
      {"COALESCE(e, 1)", "`e` is an edge, not a value; compare it by identity (`=`, `<>`) or use one of its "
                         "properties (SQLSTATE 42804)"},
      {"PATH_LAST(p) + 1", "PATH_LAST(p) is a node, not a value; compare it by identity (`=`, `<>`) or use one of "
                           "its properties (SQLSTATE 42804)"},
      {"n IN (1, 2)", "`n` is a node and is compared by identity with another a node only; compare one of its "
                      "properties, such as its `_key`, with a value (SQLSTATE 42804)"},
      {"CASE n WHEN 1 THEN 1 END", "`n` is a node and is compared by identity with another a node only; compare "
                                   "one of its properties, such as its `_key`, with a value (SQLSTATE 42804)"},
      {"p.length", "`p` is a path, which has no properties; read them from `NODES(p)` or `EDGES(p)` (SQLSTATE "
                   "42804)"},
      {"names.x", "`names` is a list: `names.x` reads each element's property only inside a horizontal aggregate "
                  "over `names` in a LET, a FILTER or a MATCH's WHERE, such as `ARRAY_AGG(names.x)` (SQLSTATE "
                  "42804)"},
      {"NODES(p)", "NODES(p)"},
      {"e.w", "e.w"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bind(text), expected) << text;
}

TEST_F(BindTest, LiteralsAndParameters) {
  // Pass only texts that bind to a plain literal or fail: the result of the Literal cast is read
  // without a null test.
  auto literal = [&](std::string_view text) {
    auto bound = check_expression_scope(planner, bind_test_parse(text), ScopeMode::Value, std::nullopt, {});
    return bound ? bound->as<BoundExpr::Literal>()->value.debug_text() : bound.error().display();
  };
  EXPECT_EQ(literal("42"), "Int(42)");
  // This is 2^53 + 1, which a double cannot hold, so an exact result shows that the digits never
  // went through one.
  EXPECT_EQ(literal("9007199254740993"), "Int(9007199254740993)");
  EXPECT_EQ(literal("9199999999999999999"), "Int(9199999999999999999)");
  // The switch to Float comes at 9.2e18, below the largest 64-bit integer (9223372036854775807):
  // one less is still an Int.
  EXPECT_EQ(literal("9200000000000000000"), "Float(9.2e18)");
  EXPECT_EQ(literal("42.0"), "Float(42.0)");
  // The lexer reads no $0; a tree that holds one is refused all the same.
  EXPECT_EQ(check_expression_scope(planner, ParsedExpr{ParsedExpr::Param{0}}, ScopeMode::Value, std::nullopt, {})
                .error()
                .display(),
            "parameter: parameters are numbered from $1");
  EXPECT_EQ(bind("$3 + 1"), "($3 + 1)");
  // The table is indexed by parameter number minus one, so `$3` alone makes room for `$1` and `$2`
  // as well.
  EXPECT_EQ(planner.parameters.size(), 3u);
}

TEST_F(BindTest, HorizontalAggregatesFoldOneListVariable) {
  const auto h = AggregatePosition::Horizontal;
  EXPECT_EQ(bind("SUM(es.cost)", h), "SUM(es.cost)");
  EXPECT_EQ(bind("COUNT(DISTINCT es)", h), "COUNT(DISTINCT es)");
  auto bound = check_expression_scope(planner, bind_test_parse("SUM(es.cost)"), ScopeMode::Value, std::nullopt, h);
  ASSERT_TRUE(bound.has_value());
  const auto* aggregate = bound->as<BoundExpr::ListAggregate>();
  ASSERT_NE(aggregate, nullptr);
  // The aggregate and the property inside it name the same slot: the slot says which list is
  // folded, and the property is read from the current element of that list.
  EXPECT_EQ(aggregate->slot, 5);
  EXPECT_EQ(*aggregate->arg, (BoundExpr{BoundExpr::EdgeProperty{5, "cost"}}));
  bound = check_expression_scope(planner, bind_test_parse("MAX(names)"), ScopeMode::Value, std::nullopt, h);
  // With the bare list as argument there is no property to read, so the argument is the folded
  // element itself, here of slot 8.
  EXPECT_EQ(*bound->as<BoundExpr::ListAggregate>()->arg, (BoundExpr{BoundExpr::FoldedElement{8}}));

  // Each case breaks a different rule: no list named, two lists named, no argument to fold, an
  // aggregate inside an aggregate, and a fold over whole nodes.
  const std::pair<std::string_view, std::string> cases[] = {
      {"SUM(x)", "unsupported: SUM(x) stands in a LET, a FILTER or a MATCH's WHERE, where an aggregate is "
                 "horizontal: it folds the list one list variable of its argument holds, and `x` names no list "
                 "variable. A vertical aggregate over the working table's rows stands in a RETURN"},
      {"SUM(ns.age * es.w)", "unsupported: SUM((ns.age * es.w)): a horizontal aggregate folds one list, and "
                             "`(ns.age * es.w)` names the lists `ns` and `es`; fold each in its own aggregate"},
      {"COUNT(*)", "unsupported: COUNT(*) counts rows, a vertical aggregate that stands in a RETURN; a horizontal "
                   "COUNT names the list it counts, `COUNT(e)`"},
      {"SUM(SUM(es.cost))", "unsupported: SUM(es.cost): an aggregate folds the rows of the working table in a "
                            "RETURN item or the RETURN's ORDER BY (vertical), or, in a LET, a FILTER or a MATCH's "
                            "WHERE, the list one list variable holds, per row (horizontal: `LET total = "
                            "SUM(e.cost)`); it stands nowhere else -- not in an inline element predicate, a COST, a "
                            "FOR list, a GROUP BY key or inside another aggregate"},
      {"SUM(ns)", "SUM(ns): `ns` is a node, not a value; aggregate one of its properties (SQLSTATE 42804)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bind(text, h), expected) << text;
  // Nowhere else, and the context is restored after a failing argument.
  EXPECT_EQ(bind("SUM(es.cost)").substr(0, 28), "unsupported: SUM(es.cost): a");
  // Compares just the first 32 characters; ScopeAcrossNextAndGrouping holds the whole text.
  EXPECT_EQ(bind("es", h).substr(0, 32), "variable `es` is a group variabl");
}

TEST_F(BindTest, ExistsBindsToTheMostRecentEqualRecord) {
  const ParsedExpr exists = bind_test_parse("EXISTS { MATCH (n)-[]->(z) }");
  EXPECT_EQ(bind("EXISTS { MATCH (n)-[]->(z) }"),
            "unsupported: EXISTS { ... } runs per row of a stage's working table: write it in a MATCH's WHERE, an "
            "element's WHERE, a FILTER, a LET, a FOR or a stage's RETURN; the outer SELECT reads the relation's "
            "columns only, so compute it in the body and return it");
  // An empty list still counts as a grouped RETURN, which gives EXISTS a different refusal from
  // the one above.
  const std::vector<GroupSubstitution> none;
  EXPECT_EQ(bind("EXISTS { MATCH (n)-[]->(z) }", {}, ScopeMode::Value, none).substr(0, 47),
            "unsupported: EXISTS { ... } in a grouped RETURN");
  // Both records hold a tree equal to the parsed text. The result is `names`, slot 8, and not `x`,
  // slot 7, so the record added last wins. The refusals above have to run before these lines.
  planner.schema.exists_results.push_back(ExistsResult{exists, 7});
  planner.schema.exists_results.push_back(ExistsResult{exists, 8});
  EXPECT_EQ(bind("EXISTS { MATCH (n)-[]->(z) }"), "names");
}

TEST_F(BindTest, TextFormsNeedAReadyTextIndexOnEveryLabel) {
  EXPECT_EQ(bind("bm25(d.body, 'x')"), "bm25(d.body, 'x')");
  auto bound = check_expression_scope(planner, bind_test_parse("bm25(d.body, 'x')"), ScopeMode::Value, std::nullopt, {});
  const auto& text = std::get<BoundHostForm::Fulltext>(bound->as<BoundExpr::HostCall>()->form->value);
  // `d` has one collection, so one index is enough; a node of several collections needs one for
  // each of them.
  EXPECT_EQ(text.text_indexes.size(), 1u);
  EXPECT_EQ(text.slot, 9);
  // `b` can be a node of people or docs. docs.body has a READY index and people.body has none, so
  // the refusal names people.body.
  const std::pair<std::string_view, std::string> cases[] = {
      {"bm25(d.title, 'x')", "unsupported: bm25 of `d.title` needs a READY text index on docs.title: CREATE INDEX "
                             "ON docs USING gin (to_tsvector('simple', title)). There is no analyzer outside a text "
                             "index, so the row is never re-tokenized to answer it (GQL profile Q27)"},
      {"to_tsvector('simple', b.body) @@ to_tsquery('simple', 'x')",
       "unsupported: a text match of `b.body` needs a READY text index on people.body: CREATE INDEX ON people "
       "USING gin (to_tsvector('simple', body)). There is no analyzer outside a text index, so the row is never "
       "re-tokenized to answer it (GQL profile Q27)"},
      {"bm25(u.body, 'x')", "unsupported: `u` has no label: a text index belongs to one collection, so a text form "
                            "reads a labelled node, `(u IS <label>)`"},
      {"bm25(e.body, 'x')", "`e` is not a node: a text form reads a node's field through its text index (SQLSTATE "
                            "42804)"},
      {"bm25(lower(d.body), 'x')", "unsupported: a text form reads a node's field: `to_tsvector('simple', n.field) "
                                   "@@ ...` or `bm25(n.field, ...)`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bind(text), expected) << text;
  EXPECT_EQ(bind("to_tsvector('simple', d.body) @@ to_tsquery('simple', $2)"),
            "to_tsvector('simple', d.body) @@ to_tsquery('simple', $2)");
  EXPECT_EQ(planner.parameters.size(), 2u);
  // Cleared so that the count below comes from the ST_DWithin call alone.
  planner.parameters.clear();
  // The rendered form leaves out the fourth argument and writes the function names in upper case.
  EXPECT_EQ(bind("ST_DWithin(n.name, ST_MakePoint($1, $2), $3, true)"),
            "ST_DWITHIN(n.name, ST_MAKEPOINT($1, $2), $3)");
  EXPECT_EQ(planner.parameters.size(), 3u);
}

TEST_F(BindTest, StaticTypesAndPlanTimeRefusals) {
  // NULL takes the type of the other side, as in `COALESCE(NULL, 1)`, and a CASE that mixes an
  // integer and a text is Text. `b.age` is Text although people.age is an Int: `b` may also be a
  // docs node, and docs has no such column.
  const std::pair<std::string_view, std::string> cases[] = {
      {"1 + 2", "Int"},
      {"1 + 2.0", "Float"},
      {"2 ^ 2", "Float"},
      {"1 / NULL", "Float"},
      {"CASE WHEN n.age > 1 THEN 1 ELSE 'a' END", "Text"},
      {"COALESCE(NULL, 1)", "Int"},
      {"NULLIF(1, 'a')", "Int"},
      {"n.born", "Date"},
      {"n.score", "Float"},
      {"n._key", "Text"},
      {"b.age", "Text"},
      {"e.w", "Text"},
      {"[1, 2.5]", "List(Float)"},
      {"ARRAY_AGG(names)", "List(Text)"},
      {"COUNT(es)", "Int"},
      {"SUM(ns.age)", "Int"},
      {"AVG(ns.age)", "Float"},
      {"n.age IN $1", "Bool"},
      {"n.age IN n.name", "(n.age IN n.name): `n.name` is a value of type TEXT, not a list; a list of values is "
                          "written `IN (a, b)` (SQLSTATE 42804)"},
      {"[1, 'a']", "list literal [1, 'a'] mixes BIGINT and TEXT: a list holds values of one kind (integers among "
                   "floats are floats); cast one side (SQLSTATE 42804)"},
      {"PATH_LENGTH(n)", "PATH_LENGTH takes a path, not a node (SQLSTATE 42804)"},
      {"ELEMENT_ID(p)", "ELEMENT_ID takes a node or an edge, not a path (SQLSTATE 42804)"},
      {"PATH_LENGTH(NULL)", "Int"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(type_of(text), expected) << text;
}

TEST_F(BindTest, OneTypePerParameterForTheWholeStatement) {
  // Writes one entry per parameter in order, with `untyped` for those that no use has given a
  // type.
  auto types = [&] {
    std::string out;
    for (const auto& type : planner.parameter_types()) out += (type ? type->sql_name() : "untyped") + ";";
    return out;
  };
  EXPECT_EQ(bind("n.age = $1 AND n.name = $1", {}, ScopeMode::Condition),
            "inconsistent types deduced for parameter $1: BIGINT in `(n.age = $1)` versus TEXT in `(n.name = $1)`; "
            "one parameter has one type in the whole statement, the outer SELECT and every stage alike (SQLSTATE "
            "42P08)");
  // Types stay recorded after a failed bind; without clearing, `$1` would enter the next check
  // with its old type.
  planner.parameters.clear();
  // `$1` is compared with a BIGINT and a DOUBLE PRECISION, which meet as DOUBLE PRECISION, and `$2
  // + 1` does not settle a type for `$2`. The five characters only show that a rendered expression
  // came back and not an error.
  EXPECT_EQ(bind("n.age = $1 AND m.score = $1 AND $2 + 1 > 0", {}, ScopeMode::Condition).substr(0, 5), "(((n.");
  EXPECT_EQ(types(), "DOUBLE PRECISION;untyped;");
  // Widening the type keeps the site of the first use, which a later conflict would quote.
  EXPECT_EQ(planner.parameters[0]->typed->site, "(n.age = $1)");

  planner.parameters.clear();
  // Index 0 is `$1`. The FOR knows it is a list but not of what, and the IN below fills in the
  // element type, giving BIGINT[].
  ASSERT_TRUE(record_parameter_type(planner, 0, ParameterUse{ParameterUse::Typed{"FOR x IN $1",
                                                                                 GqlType::list_of(GqlType())}}));
  EXPECT_EQ(bind("n.age IN $1", {}, ScopeMode::Condition), "(n.age IN $1)");
  EXPECT_EQ(types(), "BIGINT[];");
  EXPECT_EQ(bind("n.age = $1", {}, ScopeMode::Condition),
            "inconsistent types deduced for parameter $1: BIGINT[] in `FOR x IN $1` versus BIGINT in `(n.age = $1)`; "
            "one parameter has one type in the whole statement, the outer SELECT and every stage alike (SQLSTATE "
            "42P08)");
}

TEST(GqlNullability, ElementsFollowTheirSlotsAndFoldsTheirList) {
  const std::vector<SlotEntry> slots = {
      {GqlType::list_of(GqlType::edge({})), "es", {}, false},
      {GqlType::node({}), "n", {}, true},
  };
  const BoundExpr count{BoundExpr::ListAggregate{boxed(BoundExpr{BoundExpr::FoldedElement{0}}), 0,
                                                 GqlAggregate::Count, false}};
  const BoundExpr sum{BoundExpr::ListAggregate{boxed(BoundExpr{BoundExpr::FoldedElement{0}}), 0, GqlAggregate::Sum,
                                               false}};
  // COUNT of an empty list is 0, so it is not null when its list is not. SUM below has nothing to
  // add up in an empty list and stays nullable.
  EXPECT_FALSE(expression_nullable(slots, count, GqlType::of(Tag::Int)));
  EXPECT_TRUE(expression_nullable(slots, sum, GqlType::of(Tag::Float)));
  EXPECT_TRUE(expression_nullable(slots, bound_slot(1), GqlType::node({})));
  EXPECT_FALSE(expression_nullable(slots, bound_slot(0), slots[0].type));
  // Even the literal 1 is reported as nullable, so true means that null is not ruled out, not that
  // one can occur.
  EXPECT_TRUE(expression_nullable(slots, bound_literal(GqlValue::integer(1)), GqlType::of(Tag::Int)));
}

}  // namespace
}  // namespace dravino::lang::gql
