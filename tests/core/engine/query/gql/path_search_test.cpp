/*
 * Runs path patterns and hop-bounded reaches over small graphs and compares the rows, their order,
 * the error texts and the charged budget with values worked out by hand. A test fills a PathWorld
 * with nodes and links, builds an automaton, and hands both to a runner that puts the start into a
 * slot through a Let, builds the operator tree and drains it into a PathRun. Two tests need no
 * graph: they call the automaton's rule check and its step function directly. The evaluator is
 * shared by all runs on one world, and edge costs are looked up during a run, so a test can change
 * them between runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "core/engine/database/database.h"
#include "core/engine/query/gql/path_rules.h"
#include "ops_fixture.h"

namespace dravino::testing {
namespace {

using namespace engine::query::gql;
using engine::run::QueryBudget;
using engine::store::CollectionId;
using engine::store::EntityId;

// Slots of the searches below: the start, the end, the edge (a list when
// it lies in a repeat) and the path.
constexpr uint16_t kPathStart = 0, kPathEnd = 1, kPathEdge = 2, kPathWhole = 3, kPathWidth = 4;

// Holds the database, the evaluator and the edge costs for one test. It must stay at one address
// once cost_expression has been called, because the stored expression keeps a pointer to it.
struct PathWorld {
  GraphFixture fixture;
  OpsEvaluator evaluator;
  // Parallel edges between the same two nodes share one entry here, whatever their type.
  std::map<std::pair<uint64_t, uint64_t>, GqlValue> costs;  // by (source, destination) sequence

  EntityId node(const std::string& key) { return fixture.doc(key); }
  void link(EntityId a, EntityId b, const char* type = "t") { must(fixture.db().link(a, type, b, JsonValue::object())); }
  // The looked-up id is dereferenced without a check, so the name must already be known to the
  // database.
  engine::catalog::EdgeTypeId type(const char* name) { return *must(fixture.db().edge_type_id(name)); }

  // The COST of the edge in the edge slot: its entry in `costs`, else 1.
  uint32_t cost_expression() {
    // The lambda reads the map each time an edge is costed, so entries written after this call
    // still count. The returned index can serve several runs.
    return evaluator.add([this](std::span<const GqlValue> row) {
      // While a cost is being evaluated the slot holds the one edge being crossed, even when the
      // finished row will hold a list there.
      const auto& key = row[kPathEdge].as_edge().key;
      auto it = costs.find({key.source.sequence, key.destination.sequence});
      return it == costs.end() ? GqlValue::integer(1) : it->second;
    });
  }
};

// The kind stays at its default, an edge step, and the edge types stay unset. Without a slot the
// edge is crossed but not bound.
AutomatonLink path_edge(std::optional<uint16_t> slot, EdgeDirection direction = EdgeDirection::Outgoing) {
  AutomatonLink link;
  link.slot = slot;
  link.direction = direction;
  return link;
}
// Joins two positions without crossing an edge. Repeats are entered and left over such links,
// since the rule check refuses an edge there.
AutomatonLink path_gap() {
  AutomatonLink link;
  link.kind = AutomatonLink::Kind::NoEdge;
  return link;
}
// Both empty fields, the labels and the predicate, leave the node unrestricted.
AutomatonPosition path_node(std::optional<uint16_t> slot) { return AutomatonPosition{std::nullopt, std::nullopt, slot}; }

// (start) ()-[e]->(){lo,hi} (end) with the path in its slot: four positions,
// links (no edge, edge, no edge) and one repeat over positions 1 and 2.
PathAutomaton quantified_path(uint32_t lo, std::optional<uint32_t> hi, PathMode mode = PathMode::Walk,
                              EdgeDirection direction = EdgeDirection::Outgoing) {
  PathAutomaton a;
  a.positions = {path_node(kPathStart), path_node(std::nullopt), path_node(std::nullopt), path_node(kPathEnd)};
  a.links = {path_gap(), path_edge(kPathEdge, direction), path_gap()};
  // The upper bound comes before the lower one: {1,3} is written {3, 1, 1, 2}, the last two
  // numbers being the first and last repeated positions.
  a.repeats = {RepeatSpan{hi, lo, 1, 2}};
  // The edge lies inside the repeat, so its slot collects a list and must be declared here. The
  // rule check refuses the automaton if the declaration is absent.
  a.group_slots = {GroupSlot{kPathEdge, GqlType::of(GqlType::Tag::Edge)}};
  a.path_slot = kPathWhole;
  a.mode = mode;
  return a;
}

// (start)-[e]->(end): one edge step, no repeat.
PathAutomaton one_step_path(EdgeDirection direction = EdgeDirection::Outgoing) {
  // No path slot is set and the edge is outside any repeat, so results carry a single edge in the
  // edge slot; tests must not read a list or a path from them.
  PathAutomaton a;
  a.positions = {path_node(kPathStart), path_node(kPathEnd)};
  a.links = {path_edge(kPathEdge, direction)};
  return a;
}

// What one run left behind. An empty error means that the plan was built and drained without
// failing.
struct PathRun {
  std::vector<BindingRow> rows;
  std::string error;
  engine::run::QueryWork work;
  // Amounts still charged after the drain, not peaks: zero means the search gave back what it had
  // taken.
  uint64_t held_queue = 0, held_arcs = 0, held_sort = 0;
};

// A PathSearch over a Let that binds `bindings` (the start among them).
PathRun run_path(PathWorld& w, PathAutomaton automaton, PathSelector selector,
                 std::vector<std::pair<uint16_t, GqlValue>> bindings, std::optional<uint32_t> cost = std::nullopt,
                 const QueryBudget& budget = {}) {
  LetSpec let{unit_spec(kPathWidth), {}};
  for (auto& [slot, value] : bindings) {
    // The value is copied into the lambda because the evaluator keeps the expression after this
    // call returns. Further runs add further expressions, and a cost index obtained earlier is
    // still used after them.
    let.bindings.emplace_back(slot, w.evaluator.add([value](auto) { return value; }));
  }
  PathSearchSpec search;
  search.input = spec_box(std::move(let));
  search.selector = selector;
  search.cost = cost;
  search.automaton = std::move(automaton);
  search.start_slot = kPathStart;
  const OperatorSpec spec{std::move(search)};
  PathRun out;
  auto built = build_operator_tree(spec, {});
  // A refused plan is reported through the same error field as a failed run, so tests can compare
  // either kind of message in one way.
  if (!built) {
    out.error = built.error().message();
    return out;
  }
  OpsPage page(w.fixture.db(), w.evaluator, budget);
  out.rows = page.drain(*built->op, &out.error);
  out.work = page.accounting.page_work();
  using engine::store::BudgetResource;
  // The operator tree is still alive here, so a zero shows that the search released its entries
  // when it finished, not that a destructor did it later.
  out.held_queue = page.accounting.used(BudgetResource::QueueEntries);
  out.held_arcs = page.accounting.used(BudgetResource::PredecessorArcs);
  out.held_sort = page.accounting.used(BudgetResource::SortBytes);
  return out;
}

// The end slot is left unbound, so the search is free to end at any node the pattern reaches.
PathRun run_from(PathWorld& w, PathAutomaton automaton, PathSelector selector, EntityId start,
                 std::optional<uint32_t> cost = std::nullopt, const QueryBudget& budget = {}) {
  return run_path(w, std::move(automaton), selector, {{kPathStart, GqlValue::node(start)}}, cost, budget);
}

// Keeps the row order and any repeated ends, so comparing with a list checks order and count as
// well as membership.
std::vector<EntityId> ends_of(const PathRun& run) {
  std::vector<EntityId> ends;
  for (const auto& row : run.rows) ends.push_back(row[kPathEnd].as_node().id);
  return ends;
}

// Each case spoils a valid automaton and expects one message. Some cases break several rules,
// which fixes the order of the checks: replacing the inner edge with a gap also leaves slot 2
// declared but unbound, yet the message is about the group that crosses no edge.
TEST(GqlPathRulesTest, RefusalsInRuleOrder) {
  using Mutate = std::function<void(PathAutomaton&)>;
  struct Case {
    const char* name;
    Mutate mutate;
    // Tells the check that a selector limits the paths. It matters for the unbounded WALK, which
    // is refused without one and accepted with one.
    bool selector;
    std::string message;  // empty: accepted
  };
  const std::string kQ10 = "a path pattern nests or joins quantifiers, which v1 refuses (Q10)";
  // Two one-edge repeats: positions 0 | 1 2 | 3 4 | 5 6 | 7 when the second
  // starts at 5; `first` moves it.
  auto two_repeats = [](uint16_t first) {
    return [first](PathAutomaton& a) {
      // Starts from an empty automaton so that no declared group slot or path slot of the original
      // is left without its binding.
      a = PathAutomaton{};
      // With first = 3 there are 6 positions and the repeats cover 1 2 and 3 4, so they touch and
      // are refused. With first = 4 there are 7, and position 3 stands between the repeats, which
      // is enough to be accepted.
      a.positions.assign(size_t{first} + 3, path_node(std::nullopt));
      a.links.assign(size_t{first} + 2, path_gap());
      a.links[1] = path_edge(std::nullopt);
      a.links[first] = path_edge(std::nullopt);
      a.repeats = {RepeatSpan{2, 1, 1, 2}, RepeatSpan{2, 1, first, static_cast<uint16_t>(first + 1)}};
    };
  };
  const Case cases[] = {
      {"as built", [](PathAutomaton&) {}, false, ""},
      {"one position", [](PathAutomaton& a) { a = PathAutomaton{}; a.positions = {path_node(0)}; }, false, ""},
      {"no position", [](PathAutomaton& a) { a = PathAutomaton{}; }, false,
       "a path pattern needs one link fewer than it has node positions"},
      {"links as many as positions", [](PathAutomaton& a) { a.links.push_back(path_gap()); }, false,
       "a path pattern needs one link fewer than it has node positions"},
      {"repeat from 0", [](PathAutomaton& a) { a.repeats[0].first = 0; }, false,
       "a path pattern repeats a run that has no position before and after it"},
      {"repeat to the end", [](PathAutomaton& a) { a.repeats[0].last = 3; }, false,
       "a path pattern repeats a run that has no position before and after it"},
      {"repeats touching", two_repeats(3), false, kQ10},
      {"repeats one apart", two_repeats(4), false, ""},
      {"enters on an edge", [](PathAutomaton& a) { a.links[0] = path_edge(std::nullopt); }, false,
       "a path pattern enters or leaves a repeat across an edge"},
      {"no edge inside", [](PathAutomaton& a) { a.links[1] = path_gap(); }, false,
       "a path pattern repeats a group that crosses no edge"},
      {"{2,1}", [](PathAutomaton& a) { a.repeats[0] = {1, 2, 1, 2}; }, false,
       "a path pattern has a quantifier whose upper bound is below its lower bound"},
      {"{0,0}", [](PathAutomaton& a) { a.repeats[0] = {0, 0, 1, 2}; }, false, ""},
      {"unbounded walk", [](PathAutomaton& a) { a.repeats[0].upper.reset(); }, false,
       "a path pattern has an unbounded quantifier under WALK: use TRAIL, ACYCLIC or a selector"},
      {"unbounded walk, selector", [](PathAutomaton& a) { a.repeats[0].upper.reset(); }, true, ""},
      {"unbounded trail", [](PathAutomaton& a) { a.repeats[0].upper.reset(); a.mode = PathMode::Trail; }, false, ""},
      {"label twice", [](PathAutomaton& a) { a.positions[3].labels = std::vector<CollectionId>{{1}, {1}}; }, false,
       "a label or edge type is named twice"},
      {"slot at width", [](PathAutomaton& a) { a.positions[3].slot = kPathWidth; }, false,
       "slot 4 is outside a row of 4 slots"},
      {"node predicate unbound", [](PathAutomaton& a) { a.positions[1].predicate = 0; }, false,
       "a path pattern has a node predicate with no slot for its node"},
      {"edge predicate unbound",
       [](PathAutomaton& a) {
         // Clearing the slot also leaves the group declaration without its binding; the expected
         // message shows that the predicate rule is checked first.
         a.links[1].slot.reset();
         a.links[1].kind = AutomatonLink::Kind::EdgeWithPredicate;
       },
       false, "a path pattern has an edge predicate with no slot for its edge"},
      {"path slot on a node", [](PathAutomaton& a) { a.positions[3].slot = kPathWhole; }, false,
       "a path pattern binds its path slot to an element too"},
      {"group slot twice", [](PathAutomaton& a) { a.positions[2].slot = kPathEdge; }, false,
       "a path pattern binds one group variable at two positions"},
      {"group and single",
       [](PathAutomaton& a) {
         // Position 3 already binds this slot outside the repeat. Declaring it as a group slot too
         // satisfies the declaration rule, so that the clash between inside and outside is what
         // remains.
         a.positions[2].slot = kPathEnd;
         a.group_slots.push_back({kPathEnd, GqlType::of(GqlType::Tag::Node)});
       },
       false, "a path pattern binds one slot inside and outside a repeat"},
      {"undeclared group", [](PathAutomaton& a) { a.group_slots.clear(); }, false,
       "a path pattern declares group slots other than the ones bound inside repeats"},
      {"join outside repeats", [](PathAutomaton& a) { a.positions[3].slot = kPathStart; }, false, ""},
  };
  for (const Case& k : cases) {
    // Built afresh for each case, since the mutation edits it in place.
    PathAutomaton a = quantified_path(1, 3);
    k.mutate(a);
    auto checked = check_path_automaton(a, kPathWidth, k.selector);
    EXPECT_EQ(checked ? "" : checked.error().message(), k.message) << k.name;
  }
}

// Checks which steps leave a position for a given iteration count. In these automata position 2
// ends an iteration, and the count there does not yet include that iteration.
TEST(GqlPathRulesTest, StepsCountIterationsAndSaturate) {
  auto steps_of = [](const PathAutomaton& a, size_t position, uint32_t count) {
    std::vector<std::tuple<bool, uint32_t, size_t>> out;  // (cross, count, target)
    // The steps are kept in the order given, because the depth-first search tries them in that
    // order: going round again comes before leaving.
    for (const auto& s : next_steps(a, position, count)) {
      out.emplace_back(s.kind == AutomatonStep::Kind::Cross, s.count, s.target);
    }
    return out;
  };
  using Steps = std::vector<std::tuple<bool, uint32_t, size_t>>;
  const PathAutomaton at_least_two = quantified_path(2, std::nullopt);
  // Count 0 means the first iteration has just ended. One is below the lower bound of 2, so the
  // sole step goes back to position 1 with count 1.
  EXPECT_EQ(steps_of(at_least_two, 2, 0), (Steps{{false, 1, 1}}));
  EXPECT_EQ(steps_of(at_least_two, 2, 1), (Steps{{false, 2, 1}, {false, 0, 3}}));
  // With no upper bound the count stops at the lower bound: a third iteration still goes back with
  // 2, not 3. This keeps the number of states finite for an unbounded repeat.
  EXPECT_EQ(steps_of(at_least_two, 2, 2), (Steps{{false, 2, 1}, {false, 0, 3}}));
  const PathAutomaton one_to_three = quantified_path(1, 3);
  EXPECT_EQ(steps_of(one_to_three, 2, 1), (Steps{{false, 2, 1}, {false, 0, 3}}));
  // Count 2 means the third iteration has just ended, which is the upper bound, so leaving is the
  // one step left.
  EXPECT_EQ(steps_of(one_to_three, 2, 2), (Steps{{false, 0, 3}}));
  // For a Cross the target is the index of the link, here link 1, and not the position behind it,
  // which is 2. The count is unchanged by crossing.
  EXPECT_EQ(steps_of(one_to_three, 1, 2), (Steps{{true, 2, 1}}));
  // A lower bound of 0 allows skipping from position 0 straight to 3, after the step that enters
  // the repeat. An upper bound of 0, below, removes the entering step.
  EXPECT_EQ(steps_of(quantified_path(0, 2), 0, 0), (Steps{{false, 0, 1}, {false, 0, 3}}));
  EXPECT_EQ(steps_of(quantified_path(0, 0), 0, 0), (Steps{{false, 0, 3}}));
  EXPECT_TRUE(steps_of(one_to_three, 3, 0).empty());
}

// a -> b -> c -> a and a -> c.
struct PathTriangle {
  // Must be declared before the nodes, whose initialisers already create them through it.
  PathWorld w;
  EntityId a = w.node("a"), b = w.node("b"), c = w.node("c");
  PathTriangle() {
    w.link(a, b);
    w.link(b, c);
    w.link(c, a);
    w.link(a, c);
  }
};

// The 8 trails are two of each length from 1 to 4; for example a -> c -> a -> c is dropped because
// it uses a -> c twice. The 3 acyclic paths are a -> b, a -> b -> c and a -> c.
TEST(GqlPathWalkTest, ModesCountTheirPaths) {
  PathTriangle g;
  struct Case {
    PathMode mode;
    size_t rows;
  };
  // Walks of 1 to 4 edges from a: 2 + 2 + 3 + 4; trails repeat no edge;
  // acyclic paths never come back to a.
  for (const Case& k : {Case{PathMode::Walk, 11}, Case{PathMode::Trail, 8}, Case{PathMode::Acyclic, 3}}) {
    const auto run = run_from(g.w, quantified_path(1, 4, k.mode), PathSelector::All, g.a);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.rows.size(), k.rows) << static_cast<int>(k.mode);
    for (const auto& row : run.rows) {
      const auto steps = collect_path_steps(row[kPathWhole].as_path());
      // The path and the edge list are two records of the same crossing, so their lengths must
      // agree in all three modes.
      EXPECT_EQ(steps.steps.size(), row[kPathEdge].list_items().size());
      EXPECT_EQ(steps.start.id, g.a);
    }
    EXPECT_EQ(run.held_queue, 0u);
  }
  // Depth first, another iteration before leaving the repeat: the first
  // trail is the longest one down the first edges, a -> b -> c -> a -> c.
  const auto trail = run_from(g.w, quantified_path(1, 4, PathMode::Trail), PathSelector::All, g.a);
  EXPECT_EQ(trail.rows[0][kPathEdge].list_items().size(), 4u);
  EXPECT_EQ(trail.rows[0][kPathEnd].as_node().id, g.c);

  // Entering a repeat before skipping it; skipped, it gives an empty list.
  const auto skipped = run_from(g.w, quantified_path(0, 1, PathMode::Acyclic), PathSelector::All, g.a);
  // The two one-edge paths come first, then the path that skips the repeat and therefore ends at
  // its own start.
  EXPECT_EQ(ends_of(skipped), (std::vector<EntityId>{g.b, g.c, g.a}));
  ASSERT_EQ(skipped.rows.size(), 3u);
  EXPECT_TRUE(skipped.rows[2][kPathEdge].list_items().empty());
}

TEST(GqlPathWalkTest, SelfLoopsJoinsAndStarts) {
  PathWorld w;
  const auto s = w.node("s"), x = w.node("x");
  w.link(s, s);
  w.link(s, x);
  // The loop on s touches it as both source and destination, but in direction Either it must still
  // give one row, which with s -> x makes two.
  EXPECT_EQ(run_from(w, one_step_path(EdgeDirection::Either), PathSelector::All, s).rows.size(), 2u);
  EXPECT_EQ(run_from(w, one_step_path(EdgeDirection::Outgoing), PathSelector::All, s).rows.size(), 2u);

  // The end slot bound in the input is a join: only paths that meet it.
  const auto joined = run_path(w, one_step_path(), PathSelector::All,
                               {{kPathStart, GqlValue::node(s)}, {kPathEnd, GqlValue::node(x)}});
  ASSERT_EQ(joined.rows.size(), 1u);
  EXPECT_EQ(joined.rows[0][kPathEdge].as_edge().key.destination, x);

  // A null start gives no rows, while a value of another type, as below, is an error.
  EXPECT_TRUE(run_path(w, one_step_path(), PathSelector::All, {{kPathStart, GqlValue()}}).rows.empty());
  // Both selectors must refuse the start with the same text.
  for (const auto selector : {PathSelector::All, PathSelector::AnyShortest}) {
    const auto bad = run_path(w, one_step_path(), selector, {{kPathStart, GqlValue::integer(3)}});
    EXPECT_EQ(bad.error, "a path pattern's start must be a node, not Int(3)");
  }
}

TEST(GqlPathWalkTest, TwoVariableRepeatsGiveEachPathOnce) {
  PathWorld w;
  const auto a = w.node("a"), b = w.node("b"), c = w.node("c");
  w.link(a, b);
  w.link(b, c);
  // (start) (()-[]->()){0,2} () (()-[]->()){0,2} (end): a path of n edges
  // splits n + 1 ways between the repeats, and is given once.
  PathAutomaton two;
  // Positions 0 | 1 2 | 3 | 4 5 | 6: position 3 separates the repeats, as the rules demand.
  two.positions.assign(7, path_node(std::nullopt));
  two.positions[0].slot = kPathStart;
  two.positions[6].slot = kPathEnd;
  two.links = {path_gap(), path_edge(std::nullopt), path_gap(), path_gap(), path_edge(std::nullopt), path_gap()};
  two.repeats = {RepeatSpan{2, 0, 1, 2}, RepeatSpan{2, 0, 4, 5}};
  const auto run = run_from(w, two, PathSelector::All, a);
  // Counting splits would give 3 + 2 + 1 = 6 rows for the paths of 2, 1 and 0 edges; after
  // removing duplicates 3 remain, the longest first.
  EXPECT_EQ(ends_of(run), (std::vector<EntityId>{c, b, a}));
  // Remembering the paths already given is charged as sort bytes, so a nonzero amount shows that
  // the duplicate test ran.
  EXPECT_GT(run.work.sort_bytes, 0u);
  EXPECT_EQ(run.held_sort, 0u);  // given back when the search ended

  // With one variable repeat no duplicate test is made.
  EXPECT_EQ(run_from(w, quantified_path(0, 2), PathSelector::All, a).work.sort_bytes, 0u);
}

TEST(GqlPathWalkTest, WideNodesAndTheEdgeBudget) {
  PathWorld w;
  const auto hub = w.node("hub");
  for (int i = 0; i < 300; ++i) w.link(hub, w.node("n" + std::to_string(i)));
  const auto all = run_from(w, one_step_path(), PathSelector::All, hub);
  EXPECT_EQ(all.rows.size(), 300u);
  EXPECT_EQ(all.work.graph_edges, 301u);  // the end read too

  QueryBudget budget;
  // Enough for the 300 edges but not for the final read that finds the end, so the run fails on
  // its 301st charge.
  budget.graph_edges = 300;
  const auto limited = run_from(w, one_step_path(), PathSelector::All, hub, std::nullopt, budget);
  EXPECT_EQ(limited.error, "BudgetExceeded { resource: GraphEdges, limit: 300, attempted: 301 }");
}

TEST(GqlPathBfsTest, ShortestOnePathPerEnd) {
  PathTriangle g;
  const auto any = run_from(g.w, quantified_path(1, std::nullopt), PathSelector::Any, g.a);
  const auto shortest = run_from(g.w, quantified_path(1, std::nullopt), PathSelector::AnyShortest, g.a);
  // b and c are one edge away and a is two, through c, so the ends come by growing length although
  // the pattern has no upper bound.
  EXPECT_EQ(ends_of(any), (std::vector<EntityId>{g.b, g.c, g.a}));
  EXPECT_EQ(ends_of(shortest), ends_of(any));
  for (size_t i = 0; i < any.rows.size(); ++i) {
    // Compares the path and the whole row, not just the ends, so both selectors must have picked
    // the same edges.
    EXPECT_TRUE((PathRowKey{any.rows[i][kPathWhole].path_ref(), any.rows[i]} ==
                 PathRowKey{shortest.rows[i][kPathWhole].path_ref(), shortest.rows[i]}));
  }
  // c is one edge away: the row holds that edge, not a -> b -> c.
  EXPECT_EQ(any.rows[1][kPathEdge].list_items().size(), 1u);
  EXPECT_EQ(any.held_queue, 0u);
  EXPECT_EQ(any.held_arcs, 0u);

  // {0,} terminates and gives the start at 0 edges first.
  EXPECT_EQ(ends_of(run_from(g.w, quantified_path(0, std::nullopt), PathSelector::Any, g.a)),
            (std::vector<EntityId>{g.a, g.b, g.c}));

  // A bound end: one row, and the search lets go of its states.
  const auto bound = run_path(g.w, quantified_path(1, std::nullopt), PathSelector::AnyShortest,
                              {{kPathStart, GqlValue::node(g.a)}, {kPathEnd, GqlValue::node(g.c)}});
  // The bound end acts as a join: b is nearer or as near but gives no row.
  EXPECT_EQ(ends_of(bound), (std::vector<EntityId>{g.c}));
  EXPECT_EQ(bound.held_arcs, 0u);

  QueryBudget budget;
  // The search fails when it asks for a fourth arc, which shows that the limit itself may still be
  // reached.
  budget.predecessor_arcs = 3;
  const auto limited = run_from(g.w, quantified_path(1, std::nullopt), PathSelector::Any, g.a, std::nullopt, budget);
  EXPECT_EQ(limited.error, "BudgetExceeded { resource: PredecessorArcs, limit: 3, attempted: 4 }");
}

TEST(GqlPathBfsTest, CheapestFollowsCost) {
  PathWorld w;
  const auto s = w.node("s"), m = w.node("m"), t = w.node("t");
  w.link(s, t);
  w.link(s, m);
  w.link(m, t);
  w.costs[{s.sequence, t.sequence}] = GqlValue::integer(5);
  // A float among integers on purpose: the route through m totals 1.0 + 2 = 3, so the two kinds
  // must add and compare with each other.
  w.costs[{s.sequence, m.sequence}] = GqlValue::floating(1.0);
  w.costs[{m.sequence, t.sequence}] = GqlValue::integer(2);
  const uint32_t cost = w.cost_expression();
  const auto run = run_from(w, quantified_path(1, std::nullopt), PathSelector::AnyCheapest, s, cost);
  ASSERT_EQ(run.error, "");
  // Ends come by rising total cost: m at 1, then t at 3.
  EXPECT_EQ(ends_of(run), (std::vector<EntityId>{m, t}));
  EXPECT_EQ(run.rows[1][kPathEdge].list_items().size(), 2u);  // through m, 3 < 5

  // Overflow of the total.
  w.costs[{s.sequence, m.sequence}] = GqlValue::floating(std::numeric_limits<double>::max());
  // Each cost alone is finite. Adding m -> t to the cost of reaching m is what overflows, and the
  // run fails even though t also has a direct route with a finite total.
  w.costs[{m.sequence, t.sequence}] = GqlValue::floating(std::numeric_limits<double>::max());
  w.costs[{s.sequence, t.sequence}] = GqlValue::floating(std::numeric_limits<double>::max());
  const auto overflow = run_from(w, quantified_path(1, std::nullopt), PathSelector::AnyCheapest, s, cost);
  EXPECT_TRUE(overflow.error.ends_with("}: an ANY CHEAPEST COST makes the path's total cost overflow")) << overflow.error;
}

TEST(GqlPathBfsTest, CheapestRefusesBadCosts) {
  PathWorld w;
  const auto s = w.node("s"), t = w.node("t");
  w.link(s, t);
  const uint32_t cost = w.cost_expression();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<GqlValue, const char*> bad[] = {
      {GqlValue::integer(0), "Int(0)"},    {GqlValue::integer(-1), "Int(-1)"},
      {GqlValue::floating(NAN), "Float(NaN)"}, {GqlValue::floating(inf), "Float(inf)"},
      {GqlValue(), "Null"},                {GqlValue::text("x"), "Text(\"x\")"},
  };
  for (const auto& [value, shown] : bad) {
    // Replaces the cost of the one edge, so a single world and cost expression serve all the bad
    // values.
    w.costs[{s.sequence, t.sequence}] = value;
    const auto run = run_from(w, one_step_path(), PathSelector::AnyCheapest, s, cost);
    EXPECT_TRUE(run.error.starts_with(std::string("InvalidPathCost { value: ") + shown + ", edge: EdgeKey { source: "))
        << run.error;
    // The number after the key is the edge's id, 0 for an edge made by link. The text between the
    // two checked ends holds the key and is left unchecked.
    EXPECT_TRUE(run.error.ends_with(" #0 }: an ANY CHEAPEST COST is not a positive, finite number")) << run.error;
  }

  // One bound edge step, nothing else.
  PathAutomaton two_steps;
  // Binds its first edge but crosses two, while the other automaton crosses one and binds none, so
  // each breaks one half of the rule.
  two_steps.positions = {path_node(kPathStart), path_node(std::nullopt), path_node(kPathEnd)};
  two_steps.links = {path_edge(kPathEdge), path_edge(std::nullopt)};
  PathAutomaton unbound = one_step_path();
  unbound.links[0].slot.reset();
  for (auto& refused : {two_steps, unbound}) {
    EXPECT_EQ(run_from(w, refused, PathSelector::AnyCheapest, s, cost).error,
              "ANY CHEAPEST takes one COST: its pattern must cross exactly one edge step, and bind that edge");
  }
}

// Reach over a Let that puts `start` in slot 0; the end goes to slot 1.
PathRun run_reach(PathWorld& w, GqlValue start, uint32_t lo, uint32_t hi, EdgeDirection direction,
                  std::optional<std::vector<engine::catalog::EdgeTypeId>> types = std::nullopt,
                  std::optional<std::vector<CollectionId>> labels = std::nullopt) {
  ReachSpec reach;
  // The row has just two slots, numbered like the start and end slots of the path searches, so
  // that ends_of can read these rows too.
  reach.input = spec_box(LetSpec{unit_spec(2), {{0, w.evaluator.add([start](auto) { return start; })}}});
  reach.start_slot = 0;
  reach.end_slot = 1;
  reach.lo = lo;
  reach.hi = hi;
  reach.direction = direction;
  // Unset types let the walk follow edges of any type, whereas an empty list lets it follow none.
  reach.edge_types = std::move(types);
  reach.end_labels = std::move(labels);
  const OperatorSpec spec{std::move(reach)};
  PathRun out;
  auto built = build_operator_tree(spec, {});
  if (!built) {
    out.error = built.error().message();
    return out;
  }
  OpsPage page(w.fixture.db(), w.evaluator, {});
  out.rows = page.drain(*built->op, &out.error);
  // The work and the other held amounts are not filled in for a reach, so their zeros say nothing.
  out.held_queue = page.accounting.used(engine::store::BudgetResource::QueueEntries);
  return out;
}

TEST(GqlReachTest, NodesOnceInIdOrder) {
  PathWorld w;
  const auto a = w.node("a"), b = w.node("b"), c = w.node("c"), d = w.node("d");
  w.link(a, b);
  w.link(b, c);
  w.link(a, c, "u");
  w.link(d, b);
  const auto t = w.type("t");
  struct Case {
    EntityId start;
    uint32_t lo, hi;
    EdgeDirection direction;
    std::optional<std::vector<engine::catalog::EdgeTypeId>> types;
    std::vector<EntityId> ends;
  };
  using Types = std::vector<engine::catalog::EdgeTypeId>;
  // The edge a -> c has type u. From a over t alone, c therefore takes two hops, a -> b -> c, and
  // one hop gives just b. With an empty type list the start is still reached at 0 hops, and
  // nothing is reached from 1 hop on.
  const Case cases[] = {
      {a, 1, 2, EdgeDirection::Outgoing, Types{t}, {b, c}},
      {a, 0, 2, EdgeDirection::Outgoing, Types{t}, {a, b, c}},
      {a, 1, 1, EdgeDirection::Outgoing, Types{t}, {b}},
      {a, 1, 1, EdgeDirection::Outgoing, std::nullopt, {b, c}},
      {b, 1, 1, EdgeDirection::Either, Types{t}, {a, c, d}},
      {c, 1, 3, EdgeDirection::Incoming, std::nullopt, {a, b, d}},
      {a, 0, 3, EdgeDirection::Outgoing, Types{}, {a}},
      {a, 1, 3, EdgeDirection::Outgoing, Types{}, {}},
  };
  for (const Case& k : cases) {
    const auto run = run_reach(w, GqlValue::node(k.start), k.lo, k.hi, k.direction, k.types);
    EXPECT_EQ(run.error, "");
    // Expected ends are listed by id, and a node reachable over several routes appears once.
    EXPECT_EQ(ends_of(run), k.ends) << k.start.sequence << " " << k.lo << ".." << k.hi;
    EXPECT_EQ(run.held_queue, 0u);
  }
  // Labels filter after the walk: nodes of other collections still lead on.
  const CollectionId other{w.fixture.add_collection("other", {})};
  const auto far = must(w.fixture.db().put(other.value, "far", JsonValue::object()));
  const auto beyond = w.node("beyond");
  w.link(c, far);
  w.link(far, beyond);
  // Over type t, b is 1 hop away, c 2, far 3 and beyond 4, so the bound of 4 is needed. The label
  // drops far from the result, but beyond can be reached only through it.
  EXPECT_EQ(ends_of(run_reach(w, GqlValue::node(a), 1, 4, EdgeDirection::Outgoing, Types{t},
                              std::vector<CollectionId>{a.collection})),
            (std::vector<EntityId>{b, c, beyond}));
}

TEST(GqlReachTest, RefusalsAndMissingStarts) {
  PathWorld w;
  const auto a = w.node("a"), b = w.node("b");
  w.link(a, b);
  // Gives the graph a second edge type, so that the two-type list below names types that both
  // exist.
  w.link(a, b, "u");
  using Types = std::vector<engine::catalog::EdgeTypeId>;
  EXPECT_EQ(run_reach(w, GqlValue::node(a), 1, 2, EdgeDirection::Outgoing, Types{w.type("t"), w.type("u")}).error,
            "the node BFS walks one edge type");
  // The lower bound is valid here, so the refusal is due to 65 alone; in the next check it is the
  // lower bound of 2 that is refused.
  EXPECT_EQ(run_reach(w, GqlValue::node(a), 1, 65, EdgeDirection::Outgoing).error,
            "the node BFS starts at 0 or 1 hops and stops by 64, not 1..65");
  EXPECT_EQ(run_reach(w, GqlValue::node(a), 2, 3, EdgeDirection::Outgoing).error,
            "the node BFS starts at 0 or 1 hops and stops by 64, not 2..3");
  EXPECT_EQ(run_reach(w, GqlValue::integer(3), 1, 2, EdgeDirection::Outgoing).error,
            "a path pattern's start must be a node, not Int(3)");
  EXPECT_TRUE(run_reach(w, GqlValue(), 1, 2, EdgeDirection::Outgoing).rows.empty());
  // An id with no node behind it. The range starts at 0 hops, where the start would itself be a
  // result, and the run must still fail instead of returning it.
  const EntityId ghost{999, a.collection};
  EXPECT_EQ(run_reach(w, GqlValue::node(ghost), 0, 2, EdgeDirection::Outgoing).error, "graph endpoint");
}

}  // namespace
}  // namespace dravino::testing
