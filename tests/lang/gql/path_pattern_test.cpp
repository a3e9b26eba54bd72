// Quantified and selective path patterns on their way to a path search: the
// checks of variables, prefixes, quantifiers and COST; the positions, links
// and repeats the walk makes; the automaton with its placed inline
// predicates and group slots; and its lowering to the runtime's PathSearch.
// Patterns are parsed from MATCH text over a real catalog.
#include "lang/gql/path_automaton_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/front/statement.h"
#include "lang/gql/body.h"
#include "lang/gql/graph_table.h"
#include "lang/gql/lower.h"
#include "lang/gql/path_check.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"

namespace dravino::lang::gql {
namespace {

using engine::store::Column;
using engine::store::Kind;
using Tag = GqlType::Tag;

// A database with collections City and Person and edge types t1 and t2,
// and a planner on its first stage.
class PathPatternBed {
 public:
  // The fixture's database must exist before the planner is built on it, and the collections are
  // added before any pattern is checked, so that label names such as `City` resolve.
  explicit PathPatternBed(bool edge_types = true) : planner(fixture.db()) {
    city = fixture.add_collection("City", {Column{"x", Kind::Int}});
    fixture.add_collection("Person", {Column{"v", Kind::Int}});
    // Without edge types the graph still has one context, so that type
    // names can be looked up.
    testing::add_graph_names(fixture.db(), edge_types ? 2 : 0, edge_types ? 0 : 1);
  }

  // Takes a pattern built by hand, past the parser, as a list of one; the null is the MATCH's
  // absent WHERE. It binds into the same planner, counter and notes as the text form, so a second
  // call on one bed sees the slots of the first.
  LangResult<CheckedMatch> check(const PathPattern& pattern) {
    return check_path_pattern(planner, std::span(&pattern, 1), nullptr, counter, notes);
  }

  // The MATCH of `MATCH <text> RETURN *`, checked.
  LangResult<CheckedMatch> check(std::string_view text) {
    // The text is pasted whole, so it may carry a selector or path mode, several patterns
    // separated by commas, and a trailing WHERE that becomes the MATCH's own.
    auto statement = parse::parse_one(fmt::format("SELECT * FROM GRAPH_TABLE (g MATCH {} RETURN *)", text));
    // A syntax error leaves by the same error channel as a failed check, so a test that expects a
    // refusal has to compare its text or kind, not just that it failed.
    if (!statement) return std::unexpected(statement.error());
    // These references point into `statement`, a local, so it has to stay alive and unmoved until
    // the check below returns.
    const GqlBody& body = std::get<front::Statement::GraphTable>(statement->node).select->body;
    const auto& stage = std::get<GqlStage>(body.parts.at(0).value);
    const auto& match = std::get<GqlClause::Match>(stage.clauses.at(0).value);
    return check_path_pattern(planner, match.patterns, match.where_condition ? &*match.where_condition : nullptr,
                              counter, notes);
  }

  // "ok" or the error's display.
  std::string outcome(std::string_view text) {
    // The display form is compared whole in the tables, with its prefix (`unsupported: `, `engine:
    // `) and its SQLSTATE suffix.
    auto checked = check(text);
    return checked ? "ok" : checked.error().display();
  }

  // The automaton of the first pattern of `text`.
  LangResult<PathAutomaton> automaton(std::string_view text, bool bind_end = false) {
    // Every pattern of the text is checked first, which binds all their variables, and only the
    // first is then built. That is how a test can name a variable of a later pattern in the first
    // one.
    auto checked = check(text);
    if (!checked) return std::unexpected(checked.error());
    // The build must use the planner that did the check, as the slots in the checked pattern are
    // indexes into its schema.
    return build_path_automaton(std::move(checked->patterns.at(0)), planner, bind_end);
  }

  // Unnamed slots all print as `_`, so two of them look alike in a shape; `at` throws on a slot
  // the schema does not have.
  std::string slot_name(uint16_t slot) const { return planner.schema.slots.at(slot).name.value_or("_"); }

  // Declared before the planner, since members are constructed in this order and the planner is
  // built from `fixture.db()`.
  testing::CatalogFixture fixture;
  GqlPlanner planner;
  // Messages that do not fail the check, such as an edge type that has no edge yet.
  std::vector<std::string> notes;
  // Advanced by the check once per pattern: two patterns in one MATCH leave it at 2.
  uint16_t counter = 0;
  uint32_t city = 0;
};

// "4 nodes, links -e-, repeats 1..2{1,3}" and " chain" for a chain.
std::string pattern_shape(const CheckedPathPattern& p) {
  // One character per link, in order: `e` crosses an edge, `-` only moves between two positions,
  // as on entering or leaving a quantified part.
  std::string links;
  for (const PatternLink& link : p.links) links += link.crosses_edge() ? 'e' : '-';
  std::string repeats;
  for (const runtime::RepeatSpan& r : p.repeats) {
    // The doubled braces print as literal ones, so first 1, last 2, lower 1, upper 3 gives `
    // 1..2{1,3}`. A repeat without an upper bound prints `{1,}`.
    repeats += fmt::format(" {}..{}{{{},{}}}", r.first, r.last, r.lower, r.upper ? std::to_string(*r.upper) : "");
  }
  // Each repeat brings its own leading space, hence none before the placeholder. A lone node has
  // no links and prints `links , `.
  return fmt::format("{} nodes, links {}, repeats{}{}", p.nodes.size(), links, repeats.empty() ? " none" : repeats,
                     p.chain ? ", chain" : "");
}

// Per node position, "name/predicate/labels" ("." for absent); per link
// its kind and slot; then the group slots with their element types.
std::string automaton_shape(const PathPatternBed& bed, const PathAutomaton& a) {
  // Slots are printed by name through the bed, so the automaton must come from that same bed.
  std::string out;
  for (const runtime::AutomatonPosition& p : a.steps.positions) {
    // Labels show only as a count: `[b . 1]` is slot `b`, no predicate, one label. A position
    // without a slot prints `.`, while a slot without a name prints `_`.
    out += fmt::format("[{} {} {}]", p.slot ? bed.slot_name(*p.slot) : ".", p.predicate ? "P" : ".",
                       p.labels ? std::to_string(p.labels->size()) : ".");
  }
  for (const runtime::AutomatonLink& l : a.steps.links) {
    // Indexed by the enum's numeric value, so the order must follow `AutomatonLink::Kind`: plain
    // edge, edge with predicate, no edge. A kind added there needs an entry here, or the index
    // runs past the array.
    constexpr const char* kKinds[] = {"e", "eP", "-"};
    out += fmt::format(" {}{}", kKinds[static_cast<int>(l.kind)], l.slot ? ":" + bed.slot_name(*l.slot) : "");
  }
  // Printed even when there are no group slots, so such a shape ends in the bare word `groups`.
  out += " groups";
  for (const runtime::GroupSlot& g : a.steps.group_slots) {
    // The type shown is that of one iteration's element (`a node`, `an edge`), not of the list the
    // variable becomes outside the quantifier.
    out += fmt::format(" {}:{}", bed.slot_name(g.slot), GqlType::describe(g.element.tag()));
  }
  return out;
}

TEST(GqlPathPatternChecks, PrefixQuantifierCostAndVariableRules) {
  const std::string unbounded =
      "unsupported: an unbounded quantifier (`*`, `+`, `{m,}`) under WALK, with no selector, enumerates walks "
      "without end: give it an upper bound, or write TRAIL or ACYCLIC (which end on a finite graph), or a selector "
      "(ANY, ANY SHORTEST, ANY CHEAPEST) (GQL profile §4.2)";
  const std::string no_cost =
      "unsupported: ANY CHEAPEST minimises a COST, and its edge has none: write it on the edge, `-[e IS t COST "
      "e.weight]->{1,8}` (brief §8.2)";
  const std::string stray_cost =
      "unsupported: an edge COST is the weight ANY CHEAPEST minimises, and this path pattern has no ANY CHEAPEST "
      "selector: remove the COST, or write `ANY CHEAPEST` before the pattern";
  // A prefix only: the cases append the offending variable in backquotes.
  const std::string cost_reads =
      "unsupported: a COST reads only its own edge, constants and parameters (brief §8.2), and this one names ";
  // Positions in the messages count written elements from 0, nodes and edges alike, while patterns
  // count from 1. In `(a) ((x)-[e]->(y)){1,3} (x)`, `a` is 0, `x` 1, `e` 2, `y` 3 and the second
  // `x` 4. A repeated edge variable outside a quantifier, as in `-[e]->(b)-[e]->`, is accepted.
  const struct {
    const char* pattern;
    std::string outcome;
  } cases[] = {
      {"(a)-[e IS t1]->{1,}(b)", unbounded},
      {"WALK (a)-[e IS t1]->+(b)", unbounded},
      {"(a) ((x)-[e]->(y))* (b)", unbounded},
      {"TRAIL (a)-[e IS t1]->{1,}(b)", "ok"},
      {"ACYCLIC (a)-[e IS t1]->{1,}(b)", "ok"},
      {"ANY SHORTEST (a)-[e IS t1]->{1,}(b)", "ok"},
      {"ANY (a)-[e IS t1]->{1,}(b)", "ok"},
      {"(a)-[e IS t1]->{1,3}(b)", "ok"},
      {"ANY CHEAPEST (a)-[e IS t1 COST e.w]->{1,5}(b)", "ok"},
      {"ANY CHEAPEST (a)-[e IS t1 COST e.w * $1 + 2]->(b)", "ok"},
      {"ANY CHEAPEST (a)-[IS t1 COST 3]->{1,}(b)", "ok"},
      {"ANY CHEAPEST (a)-[e IS t1]->{1,5}(b)", no_cost},
      {"(a)-[e IS t1 COST e.w]->(b)", stray_cost},
      {"ANY SHORTEST (a)-[e IS t1 COST e.w]->{1,3}(b)", stray_cost},
      {"ANY CHEAPEST (a)-[e IS t1 COST a.w]->{1,5}(b)", cost_reads + "`a`"},
      {"ANY CHEAPEST (a)-[IS t1 COST b.w]->{1,5}(b)", cost_reads + "`b`"},
      {"(a)-[a]->(b)",
       "variable `a` is a node at pattern 1 position 0 and an edge at pattern 1 position 1: one variable is one "
       "element (SQLSTATE 42804)"},
      {"(a)-[e]->(b)-[e]->(c)", "ok"},
      {"(a) ((x)-[e]->(y)){1,3} (x)",
       "variable `x` is bound at pattern 1 position 1 and again at pattern 1 position 4, and one of them is inside "
       "a quantifier: a group variable is bound at exactly one position (it is the list of that position's "
       "elements) (SQLSTATE 42712)"},
      {"p = (a)-[e]->{1,2}(p)",
       "variable `p` names the path at pattern 1 position 0 and an element at pattern 1 position 2: one variable "
       "is one value (SQLSTATE 42804)"},
      {"(a:Nowhere)-[e]->(b)", "engine: no collection named `Nowhere`"},
      {"(a)-[e]->(b:City|Nowhere)", "engine: no collection named `Nowhere`"},
      {"(a) ((x)-[e]->(y WHERE y.v > x.v)){1,3} (b)", "ok"},
      {"(a)-[e]->{1,3}(b WHERE e.w > 1)",
       "variable `e` is a group variable: bound inside the quantifier at pattern 1 position 1, it is one element "
       "only in the inline predicates and the COST written inside that quantifier, and the list of every "
       "iteration's element everywhere else, never its last element. Fold the list per path with a horizontal "
       "aggregate in a LET, a FILTER or the MATCH's WHERE (`LET total = SUM(e.cost)`); a RETURN aggregate folds "
       "rows, so compute the per-path value in a LET first (SQLSTATE 42804)"},
      {"(a)-[e WHERE e.w > 1]->{1,3}(b)", "ok"},
  };
  for (const auto& c : cases) {
    // A fresh bed per case, as names bound by one pattern would join with the same names in the
    // next.
    PathPatternBed bed;
    EXPECT_EQ(bed.outcome(c.pattern), c.outcome) << c.pattern;
  }
}

TEST(GqlPathPatternChecks, SeveralEdgeStepsUnderAnyCheapestAreRefusedByTheirRow) {
  // In both patterns `f` has no COST, yet the refusal expected is the one about several edge
  // steps, so that rule is reported ahead of the missing COST. The second pattern shows that edges
  // within one group count too.
  for (const char* pattern : {"ANY CHEAPEST (a)-[e IS t1 COST e.w]->(b)-[f IS t1]->(c)",
                              "ANY CHEAPEST (a) ((x)-[e COST e.w]->(y)-[f]->(z)){1,3} (b)"}) {
    PathPatternBed bed;
    auto checked = bed.check(pattern);
    ASSERT_FALSE(checked.has_value()) << pattern;
    // The kind is checked as well as the text, because `text()` is compared here without the
    // prefix that `display()` adds.
    EXPECT_EQ(checked.error().kind(), LangError::Kind::Refused) << pattern;
    EXPECT_EQ(checked.error().text(), "ANY CHEAPEST over several edge steps") << pattern;
  }
}

// The grammar admits no juxtaposed nodes inside a group; the check stands
// for whatever hands it a pattern.
TEST(GqlPathPatternChecks, ARepeatThatCrossesNoEdgeIsRefused) {
  PathPattern pattern;
  // Two nodes side by side with no edge between them, repeated exactly twice.
  PathElement::Group group{{PathElement{NodePattern{"a", std::nullopt, std::nullopt}},
                            PathElement{NodePattern{"b", std::nullopt, std::nullopt}}},
                           Quantifier{2, 2}};
  pattern.elements.push_back(PathElement{std::move(group)});
  PathPatternBed bed;
  auto checked = bed.check(pattern);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().display(),
            "unsupported: a parenthesized path pattern repeats a subpath that crosses no edge: write at least one "
            "edge inside it");
}

// A quantified edge gets a node of its own on each side. `(a)-[IS t1]->{1,3}(b)` is therefore `a`,
// two implicit nodes and `b`: 4 nodes, joined by `-`, `e`, `-`, with the repeat over positions
// 1..2. Bounds are kept as numbers, not unrolled, so `{0,4}` has the same nodes and links. An edge
// written straight after a group gets an implicit node to start from. A quantifier, a path
// variable or TRAIL each stop a pattern from being a chain.
TEST(GqlPathPatternChecks, PositionsLinksAndRepeats) {
  const struct {
    const char* pattern;
    const char* shape;
  } cases[] = {
      {"(a)-[IS t1]->{1,3}(b)", "4 nodes, links -e-, repeats 1..2{1,3}"},
      {"(a)-[IS t1]->{0,4}(b)", "4 nodes, links -e-, repeats 1..2{0,4}"},
      {"(a) ((x)-[e]->(y)-[f]->(z)){2} (b)", "5 nodes, links -ee-, repeats 1..3{2,2}"},
      {"(a)-[e]->{1,2}(m)-[f]->{3,4}(b)", "7 nodes, links -e--e-, repeats 1..2{1,2} 4..5{3,4}"},
      {"(a) ((x)-[e]->(y)){1,2} -[f]->(b)", "5 nodes, links -e-e, repeats 1..2{1,2}"},
      {"(a)-[e]->(b)", "2 nodes, links e, repeats none, chain"},
      {"(a)-[e]->(m)<-[f]-(b)", "3 nodes, links ee, repeats none, chain"},
      {"(a)", "1 nodes, links , repeats none, chain"},
      {"p = (a)-[e]->(b)", "2 nodes, links e, repeats none"},
      {"TRAIL (a)-[e]->(b)", "2 nodes, links e, repeats none"},
  };
  for (const auto& c : cases) {
    PathPatternBed bed;
    auto checked = bed.check(c.pattern);
    ASSERT_TRUE(checked.has_value()) << c.pattern << ": " << checked.error().display();
    EXPECT_EQ(pattern_shape(checked->patterns.at(0)), c.shape) << c.pattern;
  }
}

TEST(GqlPathPatternChecks, VariablesJoinAcrossPatternsAndSitesCountWrittenElements) {
  PathPatternBed bed;
  auto checked = bed.check("(a)-[e]->(b), (b)-[f]->(c)");
  ASSERT_TRUE(checked.has_value()) << checked.error().display();
  const auto& first = checked->patterns.at(0);
  const auto& second = checked->patterns.at(1);
  // The shared `b` is one slot in both patterns; that shared slot is what joins them.
  EXPECT_EQ(first.nodes.at(1).slot, second.nodes.at(0).slot);
  EXPECT_EQ(bed.counter, 2);
  // Pattern numbers are kept from 0, though messages print them from 1.
  EXPECT_EQ(second.number, 1);
  // The implicit node before a quantified edge takes the edge's ordinal.
  PathPatternBed sites;
  ASSERT_TRUE(sites.check("(a)-[e]->{1,2}(b)").has_value());
  std::vector<std::string> seen;
  for (const SlotEntry& entry : sites.planner.schema.slots) {
    seen.push_back(fmt::format("{}@{}", entry.name.value_or("_"), entry.site.position));
  }
  // Slots in binding order. The implicit near node shares ordinal 1 with `e`, and the implicit far
  // node shares ordinal 2 with `b`, so a site's position alone does not identify a slot.
  EXPECT_EQ(fmt::format("{}", fmt::join(seen, " ")), "a@0 _@1 e@1 _@2 b@2");
  // Slot 2 is `e`: after the quantifier it is a list of edges, with no type names because the
  // pattern gives none.
  EXPECT_EQ(sites.planner.schema.slots.at(2).type, GqlType::list_of(GqlType::edge({})));
  // A name only a hidden slot carries is free again.
  PathPatternBed hidden;
  // Slot 0 is an integer named `a`; listing it in `exists_local` hides it. The pattern's `a` must
  // then get the new slot 1 rather than meet the integer.
  ASSERT_TRUE(hidden.planner.schema.bind(SlotEntry{GqlType::of(Tag::Int), "a", {}, false}).has_value());
  hidden.planner.schema.exists_local.push_back(0);
  auto rebound = hidden.check("(a)-[e]->(b)");
  ASSERT_TRUE(rebound.has_value()) << rebound.error().display();
  EXPECT_EQ(rebound->patterns.at(0).nodes.at(0).slot, 1);
}

TEST(GqlPathPatternChecks, LabelsFlattenOnceAndWhereSplitsIntoConjuncts) {
  PathPatternBed bed;
  auto checked = bed.check("(a:City|City|Person)-[e IS t1|t2|t1]->(b) WHERE a.x = 1 AND (b.x = 2 AND e.w = 3)");
  ASSERT_TRUE(checked.has_value()) << checked.error().display();
  const PatternNode& a = checked->patterns.at(0).nodes.at(0);
  // Duplicates are dropped and the order of first mention is kept.
  EXPECT_EQ(a.label_text, "City|Person");
  EXPECT_EQ(a.labels.size(), 2u);
  EXPECT_EQ(checked->patterns.at(0).links.at(0).type_text, "t1|t2");
  // The nested AND is flattened: `a.x = 1`, `b.x = 2` and `e.w = 3` are three conjuncts.
  EXPECT_EQ(checked->where.size(), 3u);
  EXPECT_EQ(bed.planner.schema.slots.at(a.slot).type.labels().size(), 2u);
}

// The start position stays `[. . .]` even when `a` has a condition, as conditions on the start
// alone become seed predicates. One that also reads `b` moves to the position of `b`. A predicate
// written on an edge stays on its link, even if it reads only `a` or constants, and gives an
// unnamed edge a slot. An unnamed end gets a slot only when `bind_end` asks for it.
TEST(GqlPathAutomaton, PredicatesRunWhereAllTheyReadIsBound) {
  const struct {
    const char* pattern;
    bool bind_end;
    const char* shape;
  } cases[] = {
      {"ANY (a)-[e]->(b)", false, "[. . .][b . .] e:e groups"},
      {"ANY (a)-[]->()", false, "[. . .][. . .] e groups"},
      {"ANY (a)-[]->()", true, "[. . .][_ . .] e groups"},
      {"ANY (a)-[WHERE a.x > 1]->(b)", false, "[. . .][b . .] eP:_ groups"},
      {"ANY (a WHERE a.x = b.x)-[e]->(b)", false, "[. . .][b P .] e:e groups"},
      {"ANY (a WHERE a.x = 1)-[e]->(b:City)", false, "[. . .][b . 1] e:e groups"},
      {"ANY (a) ((x)-[e]->(y WHERE y.v > x.v)){1,3} (b)", false,
       "[. . .][x . .][y P .][b . .] - e:e - groups x:a node e:an edge y:a node"},
      {"ANY (a)-[IS t1 WHERE 1 = 1]->{1,3}(b)", false, "[. . .][. . .][. . .][b . .] - eP:_ - groups _:an edge"},
      {"TRAIL (a)-[e]->{1,3}()", false, "[. . .][. . .][. . .][. . .] - e:e - groups e:an edge"},
  };
  for (const auto& c : cases) {
    PathPatternBed bed;
    auto a = bed.automaton(c.pattern, c.bind_end);
    ASSERT_TRUE(a.has_value()) << c.pattern << ": " << a.error().display();
    EXPECT_EQ(automaton_shape(bed, *a), c.shape) << c.pattern;
    // Both sides are booleans: seed predicates must be present exactly when the pattern contains
    // `a.x = 1`, the one condition in the table that the start settles alone.
    EXPECT_TRUE(a->seed_predicates.empty() == !std::string_view(c.pattern).contains("a.x = 1")) << c.pattern;
  }
}

TEST(GqlPathAutomaton, JoinedPredicatesAndTheirExpressionText) {
  PathPatternBed bed;
  auto a = bed.automaton("ANY (a WHERE a.x = b.x AND b.x > 2)-[e]->(b WHERE b.x < 9)");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  const auto& end = a->steps.positions.at(1);
  ASSERT_TRUE(end.predicate.has_value());
  // A position holds one predicate, an index into the planner's expressions, so all conditions
  // that land there are joined by AND: those moved from `a` first, then the one written on `b`.
  EXPECT_EQ(bed.planner.expression_texts.at(*end.predicate), "(((a.x = b.x) AND (b.x > 2)) AND (b.x < 9))");
}

TEST(GqlPathAutomaton, PredicatesNamingALaterPatternOrBindingAfterTheirQuantifier) {
  PathPatternBed bed;
  auto checked = bed.check("(a WHERE a.x = c.x)-[e]->(b), (c)");
  ASSERT_TRUE(checked.has_value()) << checked.error().display();
  // This pattern has no selector and no quantifier, so a condition on the later `c` is not an
  // error: it is handed back in `deferred` for use once `c` is bound.
  auto deferred = build_path_automaton(std::move(checked->patterns.at(0)), bed.planner, false);
  ASSERT_TRUE(deferred.has_value()) << deferred.error().display();
  EXPECT_EQ(deferred->deferred.size(), 1u);
  EXPECT_TRUE(deferred->seed_predicates.empty());

  // The placeholder takes the construct that forces the early test. As the string is not a
  // compile-time constant, it goes through `fmt::runtime` below.
  const std::string later =
      "unsupported: an inline predicate of this path pattern names `c`, which a later pattern binds: a {} applies "
      "its inline predicates during the search, before that variable exists; write the condition in the MATCH's "
      "WHERE";
  // The last case names `b` of the same pattern. Outside a quantifier such a condition would move
  // to `b`, but here it is needed at every iteration, before `b` is reached.
  const struct {
    const char* pattern;
    std::string error;
  } cases[] = {
      {"ANY SHORTEST (a WHERE a.x = c.x)-[e]->(b), (c)", fmt::format(fmt::runtime(later), "selective pattern")},
      {"(a) ((x WHERE x.v = c.v)-[e]->(y)){1,3} (b), (c)", fmt::format(fmt::runtime(later), "quantifier")},
      {"(a) ((x WHERE x.v = b.v)-[e]->(y)){1,3} (b)",
       "unsupported: an inline predicate written inside a quantifier names `b`, which is bound after that "
       "quantifier: a condition inside a quantifier is tested at every iteration, so it can name only what is "
       "bound by then"},
  };
  for (const auto& c : cases) {
    PathPatternBed failing;
    auto a = failing.automaton(c.pattern);
    ASSERT_FALSE(a.has_value()) << c.pattern;
    EXPECT_EQ(a.error().display(), c.error) << c.pattern;
  }
}

TEST(GqlPathAutomaton, SlotsInScopeBeforeThePatternAreNotWaitedFor) {
  PathPatternBed bed;
  auto checked = bed.check("(c), (a)-[e WHERE e.w > c.x]->{1,2}(b)");
  ASSERT_TRUE(checked.has_value()) << checked.error().display();
  // Stands in for the first pattern having already been planned: the builder takes slots listed
  // here as bound before its own pattern starts.
  bed.planner.bound_slots.push_back(checked->patterns.at(0).nodes.at(0).slot);
  auto a = build_path_automaton(std::move(checked->patterns.at(1)), bed.planner, false);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  // Link 0 only enters the repeat, so the quantified edge is link 1.
  EXPECT_EQ(a->steps.links.at(1).kind, runtime::AutomatonLink::Kind::EdgeWithPredicate);
}

TEST(GqlPathAutomaton, CheapestSearchCarriesItsCostToThePathSearch) {
  PathPatternBed bed;
  auto a = bed.automaton("p = ANY CHEAPEST (a:City)-[IS t2 COST 2.5]->{1,}(b:City)");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  // The unnamed edge still gets a slot here, and a group slot with it. `City` on `a` does not show
  // at the start position, while on `b` it counts as one label.
  EXPECT_EQ(automaton_shape(bed, *a), "[. . .][. . .][. . .][b . 1] - e:_ - groups _:an edge");
  ASSERT_TRUE(a->cost.has_value());
  EXPECT_EQ(bed.planner.expression_texts.at(*a->cost), "2.5");
  ASSERT_TRUE(a->steps.path_slot.has_value());
  EXPECT_EQ(bed.slot_name(*a->steps.path_slot), "p");

  // Read before the move on the next line, which gives the automaton away.
  const uint16_t start = a->start_slot;
  PathSearchItem item = path_search_item(std::move(*a));
  std::vector<PlanItem> items;
  items.push_back(PlanItem{std::move(item)});
  auto spec = lower_gql_operators(bed.fixture.db(), GraphContextId{0}, runtime::OperatorSpec{runtime::UnitSpec{1}},
                                  1, items);
  ASSERT_TRUE(spec.has_value()) << spec.error().display();
  const auto& search = std::get<runtime::PathSearchSpec>(spec->body);
  EXPECT_EQ(search.selector, runtime::PathSelector::AnyCheapest);
  EXPECT_TRUE(search.cost.has_value());
  EXPECT_EQ(search.start_slot, start);
  // No upper bound is how `{1,}` reaches the runtime; the check accepts it here because ANY
  // CHEAPEST is a selector.
  EXPECT_EQ(search.automaton.repeats.at(0).upper, std::nullopt);
  EXPECT_EQ(search.automaton.repeats.at(0).lower, 1u);
  const auto t2 = testing::must(bed.fixture.db().edge_type_id("t2"));
  // Lowering has turned the name `t2` into the catalog's id.
  EXPECT_EQ(search.automaton.links.at(1).edge_types, std::vector<EdgeTypeId>{*t2});
  EXPECT_EQ(search.automaton.links.at(0).kind, runtime::AutomatonLink::Kind::NoEdge);
}

TEST(GqlPathAutomaton, AnEdgeTypeNotYetWrittenIsANoteAndIsLookedUpAtLowering) {
  // The graph has a context but no edge types, so `t1` cannot be resolved while the pattern is
  // checked.
  PathPatternBed bed(false);
  auto a = bed.automaton("ANY SHORTEST (a)-[e IS t1]->{1,3}(b)");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(bed.notes, std::vector<std::string>{"edge type `t1` has no edge yet: the hop matches nothing until one "
                                                "is written, and the name is looked up again each time the "
                                                "statement runs"});
  ASSERT_TRUE(a->link_edge_types.at(1).has_value());
  // The reference keeps the name rather than an id, which lets one plan pick up a type created
  // after planning.
  EXPECT_EQ(a->link_edge_types.at(1)->at(0), EdgeTypeRef{std::string("t1")});
  std::vector<PlanItem> items;
  items.push_back(PlanItem{path_search_item(std::move(*a))});
  // Lowers the same plan items on each call, so a change between two results can come only from
  // the database. It uses EXPECT, as the ASSERT macros cannot be used in a function that returns a
  // value.
  auto lower = [&] {
    auto spec = lower_gql_operators(bed.fixture.db(), GraphContextId{0},
                                    runtime::OperatorSpec{runtime::UnitSpec{1}}, 1, items);
    EXPECT_TRUE(spec.has_value());
    return std::get<runtime::PathSearchSpec>(spec->body).automaton.links.at(1).edge_types;
  };
  // An unknown type lowers to an empty list that is present, not to an absent one: the hop matches
  // nothing instead of any edge.
  EXPECT_EQ(lower(), std::vector<EdgeTypeId>{});
  // Adds one edge type and no further context, after the plan was made; the next lowering must
  // find it by name.
  testing::add_graph_names(bed.fixture.db(), 1, 0);
  const auto t1 = testing::must(bed.fixture.db().edge_type_id("t1"));
  EXPECT_EQ(lower(), std::vector<EdgeTypeId>{*t1});
}

}  // namespace
}  // namespace dravino::lang::gql
