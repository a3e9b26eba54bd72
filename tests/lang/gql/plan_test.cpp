// Bound GQL expressions, their walks and SQL text, the plan model and the
// lowering of plan items into the runtime's operator descriptions, the
// lowering run against a real database's edge type dictionary.
#include "lang/gql/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/expr_walks.h"
#include "lang/gql/label_names.h"
#include "lang/gql/lineage.h"
#include "lang/gql/lower.h"
#include "lang/gql/planner.h"
#include "lang/gql/sql_text.h"
#include "lang/tree_node.h"
#include "support/graph_fixture.h"
#include "support/gql_text.h"

namespace dravino::lang::gql {
namespace {

using engine::query::gql::GqlValue;
namespace rt = engine::query::gql;

// Each stage is tested on hand-made input: parsed text feeds the walk tests, while bound trees and
// plan items are put together by the small builders below and handed straight to the walks, the
// SQL text, the lowering or the planner. Many bound trees are compared as short strings through
// sql, which renders them with the fixed names in kNames. The two fixture classes hold a
// GraphFixture because edge type names and label names resolve against a database. gtest builds a
// new fixture object for each test, so planner state and written edges do not carry over.
ParsedExpr parse(std::string_view text) {
  auto tokens = front::tokenize(text);
  EXPECT_TRUE(tokens.has_value());
  front::Parser p(std::move(*tokens));
  p.gql_mode = true;
  auto expr = gql_expr(p);
  EXPECT_TRUE(expr.has_value()) << text;
  return std::move(*expr);
}

BoundExpr slot(uint16_t s) { return bound_slot(s); }
BoundExpr lit(GqlValue v) { return bound_literal(std::move(v)); }
BoundExpr prop(uint16_t s, std::string name) { return BoundExpr{BoundExpr::NodeProperty{s, std::move(name)}}; }
// An expression cannot hold another expression by value, so the operands go through boxed, as in
// the builders below.
BoundExpr cmp(sql::CompareOp op, BoundExpr l, BoundExpr r) {
  return BoundExpr{BoundExpr::Compare{op, boxed(std::move(l)), boxed(std::move(r))}};
}
// The trailing underscore here and in not_ is needed: or and not are operator tokens in C++ and
// cannot name a function.
BoundExpr or_(BoundExpr l, BoundExpr r) { return BoundExpr{BoundExpr::Or{boxed(std::move(l)), boxed(std::move(r))}}; }
BoundExpr not_(BoundExpr e) { return BoundExpr{BoundExpr::Not{boxed(std::move(e))}}; }

// Indexed by slot: slots 0 to 3 print as a to d. Slot 4 has no name, so it shows the fallback form
// #4.
const std::vector<std::optional<std::string>> kNames = {"a", "b", "c", "d", std::nullopt};

std::string sql(const BoundExpr& e) { return expr_sql_text(e, kNames); }

TEST(GqlParsedWalks, AggregatesVariablesAndExists) {
  auto aggregates = [](std::vector<std::string_view> texts) {
    std::vector<ParsedExpr> exprs;
    // All texts are parsed before the first walk, because out keeps pointers into exprs and a
    // later push_back could move the elements they point to.
    for (auto t : texts) exprs.push_back(parse(t));
    std::vector<const ParsedExpr*> out;
    // The same out goes through each call, so a repeat is dropped across expressions as well as
    // within one.
    for (const ParsedExpr& e : exprs) collect_aggregates(e, out);
    std::vector<std::string> shown;
    for (const ParsedExpr* e : out) shown.push_back(testing::gql_text(*e));
    return shown;
  };
  // The walk stops at the aggregate it finds: the inner SUM is not listed, and the next line shows
  // that the one kept is the outer call.
  EXPECT_EQ(aggregates({"SUM(SUM(x))"}).size(), 1u);
  EXPECT_EQ(aggregates({"SUM(SUM(x))"})[0], testing::gql_text(parse("SUM(SUM(x))")));
  // The two calls are separate parses at separate addresses, so the single result shows that
  // repeats are matched by content.
  EXPECT_EQ(aggregates({"SUM(x)", "SUM(x)"}).size(), 1u);
  EXPECT_EQ(aggregates({"SUM(x) + COUNT(DISTINCT x)"}).size(), 2u);
  // COUNT(*) inside an addition is found, and x + 1 adds nothing, which leaves one entry.
  EXPECT_EQ(aggregates({"COUNT(*) + 1", "x + 1"}).size(), 1u);

  // Names come once each, in the order they are first read. Property names such as x are not
  // variables.
  EXPECT_EQ(variable_names(parse("a.x + b.y + a.z")), (std::vector<std::string>{"a", "b"}));
  // The condition is walked before the result, so c comes ahead of a.
  EXPECT_EQ(variable_names(parse("CASE WHEN c THEN a.x ELSE 1 END")), (std::vector<std::string>{"c", "a"}));
  // The star is not an expression, so COUNT(*) has no child to walk, while COUNT(x) has one.
  EXPECT_TRUE(parse("COUNT(*)").children().empty());
  EXPECT_EQ(parse("COUNT(x)").children().size(), 1u);

  EXPECT_TRUE(contains_exists(parse("x = 1 OR NOT EXISTS { MATCH (n) }")));
  EXPECT_FALSE(contains_exists(parse("x = 1")));
}

TEST(GqlParsedWalks, NumberLiteralsEqualOnlyWithTheirExactIntegers) {
  EXPECT_TRUE(parse("SUM(9007199254740993)") == parse("SUM(9007199254740993)"));
  // 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992. Comparing the
  // literals as doubles would make these two equal, and two different aggregates could then be
  // taken for one.
  EXPECT_FALSE(parse("SUM(9007199254740993)") == parse("SUM(9007199254740992)"));
  // 1 and 1.0 have the same numeric value but differ as literals, one being an integer and the
  // other not.
  EXPECT_FALSE(parse("SUM(1)") == parse("SUM(1.0)"));
}

TEST(GqlBoundWalks, SplitAndConjoin) {
  BoundExpr a = slot(0), b = slot(1), c = slot(2), d = slot(3);
  std::vector<BoundExpr> parts;
  // The tree is ((a AND b) AND (c OR d)). Ands are opened at each depth from left to right, while
  // the Or stays whole because its sides are not separate conditions.
  split_conjuncts(bound_and(bound_and(a, b), or_(c, d)), parts);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], a);
  EXPECT_EQ(parts[1], b);
  EXPECT_EQ(sql(parts[2]), "(c OR d)");

  // The first argument is the innermost left operand, and each further condition wraps the chain
  // built so far.
  auto chain = conjoin_conditions(slot(4), {a, b, c});
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(sql(*chain), "(((#4 AND a) AND b) AND c)");
  std::vector<BoundExpr> back;
  // Splitting the chain gives back the starting condition and the added ones in their order, so
  // the two functions undo each other here.
  split_conjuncts(*chain, back);
  EXPECT_EQ(back, (std::vector<BoundExpr>{slot(4), a, b, c}));

  // A lone condition comes back bare, with no And around it.
  EXPECT_EQ(conjoin_conditions(std::nullopt, {a}), a);
  // With nothing to join the result is empty, not a literal that is true, so a caller has to
  // handle the case of no condition.
  EXPECT_FALSE(conjoin_conditions(std::nullopt, {}).has_value());
  EXPECT_EQ(sql(*conjoin_conditions(std::nullopt, {a, b, c})), "((a AND b) AND c)");
}

TEST(GqlBoundWalks, HostCallsAreFoundAnywhere) {
  // The operands of a host call sit inside a BoundHostForm, so a walk has to pass from the
  // expression into the form and back into expressions to reach them.
  auto distance = [](BoundExpr l, BoundExpr r) {
    return BoundExpr{BoundExpr::HostCall{
        boxed(BoundHostForm{BoundHostForm::VectorDistance{std::move(l), std::move(r), sql::DistanceOp::L2}})}};
  };
  // This form is the one searched for. It is placed under a Not, in the result of a Case arm and
  // in an argument of another host call.
  auto ef = BoundExpr{BoundExpr::HostCall{boxed(BoundHostForm{BoundHostForm::EfSearchSet{}})}};
  auto is_ef = [](const BoundHostForm& f) { return std::holds_alternative<BoundHostForm::EfSearchSet>(f.value); };

  const BoundExpr under_not = not_(ef);
  const BoundExpr in_case{BoundExpr::Case{std::nullopt, {BoundCaseArm{slot(0), ef}}, std::nullopt}};
  const BoundExpr in_host_arg = distance(slot(0), ef);
  const BoundExpr none = distance(slot(0), slot(1));
  for (const BoundExpr* e : {&under_not, &in_case, &in_host_arg}) {
    // The expression without a match stands first, so the search must go on past it to find the
    // second.
    const BoundExpr* list[] = {&none, e};
    EXPECT_TRUE(contains_host_call(list, is_ef)) << sql(*e);
  }
  const BoundExpr* only_none[] = {&none};
  // none does contain a host call, but of another form: the predicate decides, not the mere
  // presence of a call.
  EXPECT_FALSE(contains_host_call(only_none, is_ef));
}

TEST(GqlBoundExpr, CopyEqualityAndTags) {
  BoundExpr e = cmp(sql::CompareOp::Lt, prop(0, "x"), lit(GqlValue::text("it's")));
  BoundExpr copy = e;
  EXPECT_EQ(copy, e);
  // The expected tags are written as plain numbers, so a change in the numbering of the
  // alternatives fails here.
  EXPECT_EQ(e.tag(), 17);
  EXPECT_EQ(lit(GqlValue::text("t")).tag(), 4);
  EXPECT_EQ(BoundExpr{BoundExpr::FoldedElement{1}}.tag(), 37);
  EXPECT_EQ(BoundExpr{BoundExpr::AggregateSlot{1}}.tag(), 36);
  // Equality looks at the kind of a literal as well as its value, so integer 1 and floating 1.0
  // are different expressions.
  EXPECT_NE(lit(GqlValue::integer(1)), lit(GqlValue::floating(1.0)));
  // NaN is unequal to itself, as in ordinary floating point comparison, so an expression holding
  // one does not match another built the same way.
  EXPECT_NE(lit(GqlValue::floating(std::nan(""))), lit(GqlValue::floating(std::nan(""))));
  // Only the operator differs from e, Le in place of Lt, and that is enough to make them unequal.
  EXPECT_NE(e, cmp(sql::CompareOp::Le, prop(0, "x"), lit(GqlValue::text("it's"))));
}

TEST(GqlSqlText, RendersEveryOperatorInParentheses) {
  using E = BoundExpr;
  // The tree counts parameters from zero and the text from one, so Parameter{0} prints as $1.
  const E sum = E{E::Arith{GqlArithOp::Add, boxed(slot(0)),
                           boxed(E{E::Arith{GqlArithOp::Mul, boxed(slot(1)), boxed(E{E::Parameter{0}})}})}};
  // The two nullopt values are the operand after CASE and the ELSE, and both leave no trace in the
  // text.
  const E case_ = E{E::Case{std::nullopt, {BoundCaseArm{slot(0), lit(GqlValue::integer(1))}}, std::nullopt}};
  // The folded element prints under the name of the slot it stands for, here the nameless slot 4.
  const E count = E{E::ListAggregate{boxed(E{E::FoldedElement{4}}), 4, GqlAggregate::Count, true}};
  const E isnull = not_(E{E::IsNull{boxed(prop(4, "k"))}});
  // Each operator brings its own parentheses, so the text shows the nesting of the tree without
  // relying on precedence. A quote inside a text literal is doubled, and 1.0 keeps its fraction so
  // that it does not read as the integer 1. An aggregate slot prints like a plain slot: index 2
  // gives c.
  struct Case {
    E expr;
    std::string text;
  } cases[] = {
      {cmp(sql::CompareOp::Ne, prop(0, "name"), lit(GqlValue::text("it's"))), "(a.name <> 'it''s')"},
      {sum, "(a + (b * $1))"},
      {case_, "CASE WHEN a THEN 1 END"},
      {count, "COUNT(DISTINCT #4)"},
      {isnull, "(NOT (#4.k IS NULL))"},
      {lit(GqlValue::floating(1.0)), "1.0"},
      {lit(GqlValue::floating(1e16)), "1e16"},
      {lit(GqlValue()), "NULL"},
      {E{E::InList{boxed(slot(0)), {lit(GqlValue::integer(1)), lit(GqlValue::integer(-2))}}}, "(a IN (1, -2))"},
      {E{E::AggregateSlot{2}}, "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(sql(c.expr), c.text);
  EXPECT_EQ(binding_name(4, kNames), "#4");
  EXPECT_EQ(binding_name(1, kNames), "b");
}

TEST(GqlSqlText, HostForms) {
  using H = BoundHostForm;
  auto host = [](H form) { return BoundExpr{BoundExpr::HostCall{boxed(std::move(form))}}; };
  // Param{2} in this SQL operand prints as $2, so it already counts from one, unlike
  // BoundExpr::Parameter. Mixing the two would shift a reference by one.
  sql::GeoArg point{sql::GeoArg::Point{{sql::Operand{front::NumberValue{1.5, false, {}}},
                                        sql::Operand{sql::Operand::Param{2}}}}};
  const sql::TsQuery query{sql::Operand{sql::Operand::Str{"o'k"}}, false, false};
  // The last field chooses the form: true gives the bm25 score, and false, in the next check,
  // gives the match condition. In both, slot 1 supplies the b before the column.
  EXPECT_EQ(sql(host(H{H::Fulltext{query, "body", {}, 1, true}})), "bm25(b.body, 'o''k')");
  EXPECT_EQ(sql(host(H{H::Fulltext{query, "body", {}, 1, false}})),
            "to_tsvector('simple', b.body) @@ to_tsquery('simple', 'o''k')");
  // The fields hold radius, point and column, while the text puts the column first and the radius
  // last.
  EXPECT_EQ(sql(host(H{H::Spatial{sql::Operand{front::NumberValue{100, true, {100, false, false}}}, point,
                                   prop(0, "loc"), sql::SpatialOp::DWithin}})),
            "ST_DWITHIN(a.loc, ST_MAKEPOINT(1.5, $2), 100)");
  // Without a radius the third argument is left out. The overlap operator is still written in
  // front, like a function name.
  EXPECT_EQ(sql(host(H{H::Spatial{std::nullopt, point, prop(0, "loc"), sql::SpatialOp::Overlaps}})),
            "&&(a.loc, ST_MAKEPOINT(1.5, $2))");
  EXPECT_EQ(sql(host(H{H::GeoDistance{point, prop(0, "loc")}})), "ST_DISTANCE(a.loc, ST_MAKEPOINT(1.5, $2))");
  // Parameter{2} prints as $3 here because a bound expression counts from zero, whereas the point
  // above shows $2 for its Param{2}.
  EXPECT_EQ(sql(host(H{H::VectorDistance{prop(0, "v"), BoundExpr{BoundExpr::Parameter{2}}, sql::DistanceOp::Cosine}})),
            "(a.v <=> $3)");
  EXPECT_EQ(sql(host(H{H::EfSearchSet{}})), "SET LOCAL ef_search is set");
}

// For types, nullopt leaves the hop open to any edge type, while a list restricts it, and an empty
// list admits none. The two must not be mixed up when items are changed.
PlanItem expand(EdgeTypeRefs types, uint16_t near = 0, uint16_t far = 1) {
  ExpandItem e;
  e.edge_types = std::move(types);
  e.near_slot = near;
  e.far_slot = far;
  return PlanItem{std::move(e)};
}

// An EdgeTypeRef holds either a name still to be looked up or an EdgeTypeId already known; this
// makes a list of one name.
std::vector<EdgeTypeRef> named(std::string name) { return {EdgeTypeRef{std::move(name)}}; }

TEST(GqlPlanModel, UnresolvedNamesAreFoundInEveryBody) {
  const PlanItem any = expand(std::nullopt);
  const PlanItem by_id = expand(std::vector<EdgeTypeRef>{EdgeTypeId{3}});
  // An open hop and one given by id both need no lookup in the dictionary, so neither counts as
  // unresolved.
  EXPECT_FALSE(names_unresolved_edge_types(std::vector<PlanItem>{any, by_id}));
  EXPECT_TRUE(names_unresolved_edge_types(std::vector<PlanItem>{expand(named("knows"))}));

  // The open hop comes first in this body, so the check has to read past it to the named one.
  PlanItem optional{OptionalApplyItem{{any, expand(named("knows"))}, {1}}};
  ReachItem reach;
  reach.edge_types = named("r");
  PlanItem exists{ExistsApplyItem{{PlanItem{reach}}, false, false, 0}};
  PlanItem call{CallApplyItem{{expand(named("knows"))}, {}, {}}};
  UnionItem u;
  // Only the second branch holds a name, so looking at the first branch alone would miss it.
  u.branches = {UnionBranch{{any}, {}, 0, 0}, UnionBranch{{expand(named("knows"))}, {}, 0, 0}};
  PathSearchItem search;
  // A path search keeps its types per link, next to the automaton, and the name sits on the second
  // link.
  search.link_edge_types = {std::nullopt, named("k")};
  for (const PlanItem& item : {optional, exists, call, PlanItem{u}, PlanItem{search}}) {
    EXPECT_TRUE(names_unresolved_edge_types(std::vector<PlanItem>{any, item})) << int(item.tag());
  }

  const std::vector<PlanItem> outer = {optional, any};
  const auto flat = flatten_plan_items(outer);
  // The four are the optional apply, its two inner expands and the open expand after it. The
  // parent comes before its body, so index 0 is the apply (tag 7) and index 3 an expand (tag 1).
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(flat[0]->tag(), 7);
  EXPECT_EQ(flat[3]->tag(), 1);
  // The operator kind and the tag are separate numberings: a sort is 4 in one and 6 in the other.
  EXPECT_EQ(PlanItem{SortItem{}}.operator_kind(), 4);
  EXPECT_EQ(PlanItem{SortItem{}}.tag(), 6);
}

class GqlLowering : public ::testing::Test {
 protected:
  testing::GraphFixture fixture;
  // Declared after fixture because members are initialized in order of declaration, and this
  // reference is taken from it.
  engine::database::Database& db = fixture.db();

  // Stacks the items on a Unit leaf, passing the same width as the leaf's and as the running
  // width. A nullopt context stands for a graph context that is absent, which is not the same as
  // the default context 0.
  LangResult<rt::OperatorSpec> lower(std::vector<PlanItem> items, std::optional<GraphContextId> context = GraphContextId{0},
                                     uint16_t width = 2) {
    return lower_gql_operators(db, context, rt::OperatorSpec{rt::UnitSpec{width}}, width, items);
  }

  // Writing an edge is what puts its type into the dictionary, so a test calls this before a
  // lowering that should find the name. The id returned is the one the lowering must produce.
  EdgeTypeId link(const std::string& type) {
    return testing::must(db.link(fixture.doc("x"), type, fixture.doc("y"), JsonValue::object())).edge_type;
  }
};

TEST_F(GqlLowering, EmptyListIsTheStartingLeaf) {
  auto spec = lower({}, GraphContextId{0}, 3);
  ASSERT_TRUE(spec.has_value());
  // With no items nothing is put on top, so the root is the very leaf that was passed in, still 3
  // wide.
  EXPECT_EQ(spec->tag(), 4u);
  EXPECT_EQ(spec->as<rt::UnitSpec>()->width, 3);
}

TEST_F(GqlLowering, EdgeTypesResolveAtEachLowering) {
  const EdgeTypeId a = link("a");
  const EdgeTypeId b = link("b");
  // Four names give two ids: the second a is dropped as a repeat, and missing is dropped because
  // the dictionary has no such type.
  auto spec = lower({expand(std::vector<EdgeTypeRef>{"a", "b", "a", "missing"})});
  ASSERT_TRUE(spec.has_value());
  const auto* e = spec->as<rt::ExpandSpec>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(spec->tag(), 6u);
  EXPECT_EQ(e->edge_types, (std::vector<EdgeTypeId>{a, b}));
  EXPECT_EQ(e->input->tag(), 4u);

  // A name the dictionary does not know yet matches nothing, until an edge
  // of that type is written and the next run lowers again.
  const std::vector<PlanItem> items = {expand(named("later"))};
  // The result is an empty list, not nullopt, which would open the hop to all types.
  EXPECT_EQ(lower(items)->as<rt::ExpandSpec>()->edge_types, std::vector<EdgeTypeId>{});
  const EdgeTypeId later = link("later");
  // The same items give a different result because the names stay in the plan and are looked up
  // again at this call.
  EXPECT_EQ(lower(items)->as<rt::ExpandSpec>()->edge_types, std::vector<EdgeTypeId>{later});
  EXPECT_EQ(lower({expand(std::nullopt)})->as<rt::ExpandSpec>()->edge_types, std::nullopt);
}

TEST_F(GqlLowering, AbsentContextMatchesNoHop) {
  // The type a is in the dictionary, so the empty lists below come from the absent context and not
  // from an unknown name.
  link("a");
  ReachItem reach;
  reach.edge_types = named("a");
  PathSearchItem search;
  rt::AutomatonLink no_edge;
  no_edge.kind = rt::AutomatonLink::Kind::NoEdge;
  // The first link is left at its defaults and takes an edge; the second is marked NoEdge. Both
  // start without a type restriction.
  search.automaton.links = {rt::AutomatonLink{}, no_edge};
  search.link_edge_types = {std::nullopt, std::nullopt};
  auto spec = lower({expand(named("a")), PlanItem{reach}, PlanItem{search}}, std::nullopt);
  ASSERT_TRUE(spec.has_value());
  // The last item becomes the root and each earlier one its input, so the checks go from the
  // search down to the reach and then the expand.
  const auto* s = spec->as<rt::PathSearchSpec>();
  ASSERT_NE(s, nullptr);
  // Even a link open to any type is closed with an empty list, or it would still match edges
  // without a context.
  EXPECT_EQ(s->automaton.links[0].edge_types, std::vector<EdgeTypeId>{});
  // A NoEdge link follows no edge, so there is nothing to close and its nullopt stays.
  EXPECT_EQ(s->automaton.links[1].edge_types, std::nullopt);
  const auto* r = s->input->as<rt::ReachSpec>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->edge_types, std::vector<EdgeTypeId>{});
  // The spec still needs a context value, and 0 fills the field. It matches nothing because the
  // type list is empty.
  EXPECT_EQ(r->context, GraphContextId{0});
  EXPECT_EQ(r->input->as<rt::ExpandSpec>()->edge_types, std::vector<EdgeTypeId>{});
}

TEST_F(GqlLowering, UnionsAndApplies) {
  // First part: a plain union whose branches start at Unit of their own width.
  UnionItem plain;
  plain.width = 4;
  // The last number of a branch is the width its own start has, 1 and 2 here. The second branch
  // has no items, so it lowers to its bare Unit.
  plain.branches = {UnionBranch{{PlanItem{ProjectItem{{0}, 4}}}, {}, 0, 1}, UnionBranch{{}, {}, 0, 2}};
  auto first = lower({PlanItem{FilterItem{0}}, PlanItem{plain}});
  ASSERT_TRUE(first.has_value());
  const auto* u = first->as<rt::UnionSpec>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->width, 4);
  EXPECT_EQ(u->branches[0].as<rt::ProjectSpec>()->input->as<rt::UnitSpec>()->width, 1);
  EXPECT_EQ(u->branches[1].as<rt::UnitSpec>()->width, 2);

  // After NEXT: Buffered over the union, branches replaying the running width.
  UnionItem buffered = plain;
  buffered.buffered = true;
  // The Project makes the running width 3, which the replaying branches take in place of their own
  // 1 and 2.
  auto after_next = lower({PlanItem{ProjectItem{{0, 1, 2}, 3}}, PlanItem{buffered}, PlanItem{DistinctItem{}}});
  ASSERT_TRUE(after_next.has_value());
  const auto* b = after_next->as<rt::DistinctSpec>()->input->as<rt::BufferedSpec>();
  ASSERT_NE(b, nullptr);
  // Tag 22 is the Buffered operator, placed between the Distinct above and the Project (tag 9)
  // below.
  EXPECT_EQ(after_next->as<rt::DistinctSpec>()->input->tag(), 22u);
  EXPECT_EQ(b->input->tag(), 9u);
  const auto* bu = b->union_spec->as<rt::UnionSpec>();
  EXPECT_EQ(bu->branches[1].as<rt::ReplaySpec>()->width, 3);

  // An apply's inner side starts at Argument of the running width, the
  // Project's after a RETURN.
  auto apply = lower({PlanItem{ProjectItem{{0}, 5}},
                      PlanItem{OptionalApplyItem{{expand(std::nullopt, 0, 4)}, {4}}},
                      PlanItem{ExistsApplyItem{{}, true, false, 3}}});
  ASSERT_TRUE(apply.has_value());
  const auto* exists = apply->as<rt::ExistsApplySpec>();
  ASSERT_NE(exists, nullptr);
  // The lowering starts at width 2, but the Project sets it to 5, and that is what the inner side
  // must see. The inner list is empty, so the Argument leaf stands alone.
  EXPECT_EQ(exists->inner->as<rt::ArgumentSpec>()->width, 5);
  const auto* optional = exists->input->as<rt::OptionalApplySpec>();
  // Here the inner list has one hop, so the Argument of width 5 is found beneath the expand.
  EXPECT_EQ(optional->inner->as<rt::ExpandSpec>()->input->as<rt::ArgumentSpec>()->width, 5);
  EXPECT_EQ(optional->slots, std::vector<uint16_t>{4});
}

TEST_F(GqlLowering, FailedLookupIsALanguageError) {
  // Unlike the short unknown names above, which lower to an empty list, this name of 200
  // characters makes the lookup itself fail, and the failure ends the whole lowering.
  auto spec = lower({PlanItem{FilterItem{0}}, expand(named(std::string(200, 'x')))});
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error().kind(), LangError::Kind::Engine);
}

CollectionId store_id(uint32_t id) { return CollectionId{id}; }

SlotEntry named_slot(std::optional<std::string> name, GqlType type = GqlType::node({})) {
  return SlotEntry{std::move(type), std::move(name), BindingSite{}, false};
}

class GqlPlannerTest : public ::testing::Test {
 protected:
  testing::GraphFixture fixture;
  // Built from the fixture's database, so it must be declared after fixture; it is also destroyed
  // first.
  GqlPlanner planner{fixture.db()};
};

TEST_F(GqlPlannerTest, ExpressionTableNamesSlotsAsTheCurrentStage) {
  planner.schema.slots = {named_slot("a"), named_slot(std::nullopt)};
  EXPECT_EQ(GqlPlan::add_expression(planner, slot(0)), 0u);
  // Adding an equal expression again gives a new index. The table does not merge repeats, so each
  // index belongs to one call.
  EXPECT_EQ(GqlPlan::add_expression(planner, slot(0)), 1u);
  EXPECT_EQ(GqlPlan::add_expression(planner, prop(1, "x")), 2u);
  // The next stage names slot 0 anew; texts already made keep their names.
  planner.schema.slots[0].name = "m";
  EXPECT_EQ(GqlPlan::add_expression(planner, slot(0)), 3u);
  EXPECT_EQ(planner.expression_texts, (std::vector<std::string>{"a", "a", "#1.x", "m"}));
  // The texts run parallel to the expressions, one index serving both, so they have to grow
  // together.
  EXPECT_EQ(planner.expressions.size(), planner.expression_texts.size());
}

TEST_F(GqlPlannerTest, ParameterTableGrowsToTheHighestRead) {
  // Parameter numbers start at one, so reading $3 makes a table of three entries, with $1 and $2
  // present though not yet read.
  ASSERT_TRUE(planner.read_parameter(3).has_value());
  // Entry 1 belongs to $2, as the text stored with it shows.
  planner.parameters[1] = ParameterUse{ParameterUse::Typed{"(a.x = $2)", GqlType::of(GqlType::Tag::Int)}};
  planner.parameters[2] = ParameterUse{};
  // Reading a lower number later neither shrinks the table nor clears the type set for $2.
  ASSERT_TRUE(planner.read_parameter(1).has_value());
  const auto types = planner.parameter_types();
  ASSERT_EQ(types.size(), 3u);
  EXPECT_FALSE(types[0].has_value());
  EXPECT_EQ(types[1], GqlType::of(GqlType::Tag::Int));
  EXPECT_FALSE(types[2].has_value());

  // A number no caller can bind is refused before the table grows to it.
  ASSERT_TRUE(planner.read_parameter(kMaxGqlParameter).has_value());
  auto beyond = planner.read_parameter(9'000'000'000'000'000'000ull);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), LangError::Kind::Unsupported);
  EXPECT_EQ(planner.parameters.size(), kMaxGqlParameter);
}

TEST_F(GqlPlannerTest, StageRecordsAndBranchesKeepTheSchemaAsItStood) {
  planner.schema.slots = {named_slot("n", GqlType::node({store_id(3)}))};
  planner.schema.lineage = {LineageEntry{0, Lineage{slot(0), 1}}};
  StageOutput output;
  output.returned_names = {"n"};
  planner.record_stage(std::move(output), 0, false);
  UnionItem branches;
  // The branch takes its own copy of the schema here, as record_stage did for the stage above.
  branches.branches.push_back(UnionBranch{{}, planner.schema, 0, 1});
  const PlanItem held{branches};

  // The next stage rewrites the planner's schema in place.
  planner.schema.slots[0] = named_slot("m", GqlType::of(GqlType::Tag::Int));
  planner.schema.lineage[0].lineage.expr = prop(0, "x");
  planner.schema.slots.push_back(named_slot("k"));

  const StageSchema& recorded = planner.stages[0].schema;
  for (const StageSchema* kept : {&recorded, &held.as<UnionItem>()->branches[0].schema}) {
    ASSERT_EQ(kept->slots.size(), 1u);
    EXPECT_EQ(kept->slots[0].name, "n");
    EXPECT_EQ(kept->slots[0].type, GqlType::node({store_id(3)}));
    EXPECT_EQ(*kept->lineage_of(0), (Lineage{slot(0), 1}));
  }
  EXPECT_EQ(planner.stages[0].output.returned_names, std::vector<std::string>{"n"});
}

TEST_F(GqlPlannerTest, LabelNamesComeFromTheCatalog) {
  const uint32_t site = fixture.add_collection("site", {});
  const uint32_t person = fixture.add_collection("person", {});
  // person was added second but is listed first, so the expected names show that the order of the
  // list is kept, not that of the catalog.
  const std::vector<CollectionId> labels = {store_id(person), store_id(site)};
  EXPECT_EQ(label_names(labels, fixture.db()).value(), (std::vector<std::string>{"person", "site"}));
  EXPECT_TRUE(label_names({}, fixture.db()).value().empty());

  // The first id is known and the second is not: one unknown label fails the whole call, with no
  // partial list.
  const std::vector<CollectionId> gone = {store_id(site), store_id(999)};
  auto names = label_names(gone, fixture.db());
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().kind(), LangError::Kind::Engine);
}

// Slot 0 is a node its Seed 7 bound; slot 1 carries that node's rating into
// a later stage; slot 2 is a node of Seed 9 (bound at its slot 5); slot 3
// has no lineage.
const std::vector<LineageEntry> kLineage = {
    {0, {bound_slot(0), 7}},
    {1, {BoundExpr{BoundExpr::NodeProperty{0, "rating"}}, 7}},
    {2, {bound_slot(5), 9}},
};

// Wraps an expression so that it is no longer a bare read, which is the case both lineage
// functions treat differently.
BoundExpr plus_one(BoundExpr e) {
  return BoundExpr{BoundExpr::Arith{GqlArithOp::Add, boxed(std::move(e)), boxed(lit(GqlValue::integer(1)))}};
}

TEST(GqlLineage, ReturnedColumnsTraceBackToTheirSeed) {
  struct Case {
    BoundExpr column;
    std::optional<Lineage> lineage;
  };
  // A slot gives the expression recorded for it. A property of a slot that holds a node moves to
  // the slot the node had at its seed: slot 2 was bound at slot 5, so name on 2 becomes name on 5,
  // with origin 9. Computed values, edge properties and slots without an entry trace back to
  // nothing.
  const Case cases[] = {
      {slot(0), Lineage{slot(0), 7}},
      {slot(1), Lineage{prop(0, "rating"), 7}},
      {prop(2, "name"), Lineage{prop(5, "name"), 9}},
      {prop(1, "x"), std::nullopt},  // a property of a property has none
      {slot(3), std::nullopt},
      {prop(3, "x"), std::nullopt},
      {BoundExpr{BoundExpr::EdgeProperty{0, "w"}}, std::nullopt},
      {plus_one(slot(0)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sql(c.column));
    EXPECT_EQ(column_lineage(kLineage, c.column), c.lineage);
  }
}

TEST(GqlLineage, RewriteOntoOneSeed) {
  struct Case {
    BoundExpr expr;
    std::optional<BoundExpr> rewritten;
    std::optional<uint64_t> origin;
  };
  // An expression that reads no slot, such as a literal or a parameter plus one, is returned
  // unchanged and leaves the origin unset, since it would fit any seed.
  const Case cases[] = {
      {slot(1), prop(0, "rating"), 7},
      {prop(2, "name"), prop(5, "name"), 9},
      {lit(GqlValue::integer(4)), lit(GqlValue::integer(4)), std::nullopt},
      {plus_one(BoundExpr{BoundExpr::Parameter{0}}), plus_one(BoundExpr{BoundExpr::Parameter{0}}), std::nullopt},
      {slot(3), std::nullopt, std::nullopt},
      {prop(1, "x"), std::nullopt, std::nullopt},
      {plus_one(slot(0)), std::nullopt, std::nullopt},  // only a bare read is rewritten
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sql(c.expr));
    // Fresh for each case: an origin left from the one before would make a read of another seed
    // fail.
    std::optional<uint64_t> origin;
    EXPECT_EQ(lineage_rewrite(kLineage, c.expr, origin), c.rewritten);
    if (c.rewritten) {
      EXPECT_EQ(origin, c.origin);
    }
  }

  // The two sides of one comparison share the origin: a second seed fails.
  std::optional<uint64_t> origin;
  // The first read sets the origin to 7 and slot 1 agrees with it. The third comes from seed 9 and
  // is refused, and the origin stays 7.
  EXPECT_TRUE(lineage_rewrite(kLineage, prop(0, "a"), origin).has_value());
  EXPECT_TRUE(lineage_rewrite(kLineage, slot(1), origin).has_value());
  EXPECT_FALSE(lineage_rewrite(kLineage, prop(2, "b"), origin).has_value());
  EXPECT_EQ(origin, 7u);
}

TEST(GqlPatternSlots, PositionsThenLinksThenPath) {
  rt::PathAutomaton automaton;
  automaton.positions = {{std::nullopt, std::nullopt, std::nullopt},
                         {std::nullopt, std::nullopt, 4},
                         {std::nullopt, std::nullopt, std::nullopt},
                         {std::nullopt, std::nullopt, 2}};
  // Link 1 is left without a slot and so adds nothing to the result.
  automaton.links.resize(3);
  automaton.links[0].slot = 6;
  automaton.links[2].slot = 4;  // an element bound twice counts once
  automaton.path_slot = 9;
  // The slots keep the order in which they are met, unsorted: 4 and 2 from the positions, 6 from
  // link 0, and 9 for the path. The 4 on link 2 is already there.
  EXPECT_EQ(pattern_slots(automaton), (std::vector<uint16_t>{4, 2, 6, 9}));
  EXPECT_TRUE(pattern_slots(rt::PathAutomaton{}).empty());
}

}  // namespace
}  // namespace dravino::lang::gql
