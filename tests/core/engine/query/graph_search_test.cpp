// The bounded breadth-first search over real stores: its checks, its four
// bounds and the budget charges, its results and their reaching edges, edge
// filters and node predicates.
#include "core/engine/query/graph_search.h"

#include <map>

#include <gtest/gtest.h>

#include "core/engine/index/graph/edge_properties.h"
#include "support/graph_fixture.h"

namespace dravino::engine::query {
namespace {

using index::graph::EdgePropertyFilter;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;
using testing::GraphFixture;
using testing::must;
using Op = EdgePropertyFilter::Op;

// Documents of `c` named by their keys, and a second collection `z` made
// after it, whose entities sort after every one of `c`.
struct Graph {
  GraphFixture fixture;
  std::map<std::string, EntityId> ids;
  uint32_t later = 0;

  database::Database& db() { return fixture.db(); }
  // The first mention of a name creates its document, so the order in which a test names things
  // fixes their sequences and, with them, the expected result order. Later mentions return the
  // stored id.
  EntityId operator[](const std::string& name) {
    if (!ids.contains(name)) ids[name] = fixture.doc(name);
    return ids[name];
  }
  EntityId in_later(const std::string& name) {
    if (later == 0) later = must(db().create_collection("public", "z", {}));
    // This replaces any id the name already had. Call it before link mentions the name, or link
    // will create the document in the first collection and tie the edge to that one.
    return ids[name] = must(db().put(later, name, JsonValue::object()));
  }
  void link(const std::string& from, const std::string& type, const std::string& to,
            const JsonValue& properties = JsonValue::object()) {
    // The source is looked up before the target, so when both are new the source gets the lower
    // sequence and sorts first.
    const EntityId a = (*this)[from], b = (*this)[to];
    must(db().link(a, type, b, properties));
  }
  std::string name(const EntityId& e) const {
    // A linear search by id. An entity that the test never named comes out as "?" and its own
    // display text, so a mismatch stays readable.
    for (const auto& [n, id] : ids) {
      if (id == e) return n;
    }
    return "?" + e.display();
  }

  // Only the start and the two depths are set; the other bounds keep their GraphTraversal defaults
  // until a test changes them. A start name not seen before gets a document here.
  GraphTraversal from(const std::string& start, uint64_t max_depth, uint64_t min_depth = 1) {
    GraphTraversal t;
    t.start = (*this)[start];
    t.max_depth = max_depth;
    t.min_depth = min_depth;
    return t;
  }

  // "a b c" (with "<x" after each entity reached over an edge from x when
  // edges are kept), or the error.
  std::string run(const GraphTraversal& t, bool keep_edges = false, const run::QueryBudget& budget = {},
                  run::QueryWork* used = nullptr) {
    // Each run gets its own meter, so charges do not add up over runs that share a budget.
    run::BudgetMeter meter(budget);
    auto result = run_graph_search(db(), t, keep_edges, meter, run::BudgetMeter::Step::InterruptThenDeadline);
    // Copied before the error check, so that a test can also read what a refused search had
    // charged.
    if (used) *used = meter.used();
    if (!result) return result.error().display();
    std::string out;
    for (size_t i = 0; i < result->entities.size(); ++i) {
      if (!out.empty()) out += ' ';
      out += name(result->entities[i]);
      // The edges run parallel to the entities, and the entry is empty for the start, which no
      // edge reached. The name printed is the edge's stored source: an edge from back to s, walked
      // from s against its direction, prints "back<back".
      if (keep_edges && (*result->edges)[i]) out += "<" + name((*result->edges)[i]->key.source);
    }
    EXPECT_EQ(result->edges.has_value(), keep_edges);
    return out;
  }
};

const std::string kVisitedLimit = "Database(InvalidInput(\"BFS visited limit exceeded\"))";
const std::string kResultLimit = "Database(InvalidInput(\"BFS result limit exceeded\"))";
const std::string kWorkLimit = "Database(InvalidInput(\"BFS edge work limit exceeded\"))";
const std::string kBounds = "Database(InvalidInput(\"invalid BFS depth/work/result bounds\"))";
const std::string kUnknown = "Database(InvalidInput(\"unknown graph context or edge type\"))";

// The attempted figure is the total including the refused charge: with a limit of 5, the sixth
// unit reports 6.
std::string exceeded(const char* resource, uint64_t limit, uint64_t attempted) {
  return "BudgetExceeded { resource: " + std::string(resource) + ", limit: " + std::to_string(limit) +
         ", attempted: " + std::to_string(attempted) + " }";
}

TEST(GraphTraversalCheck, RefusesBoundsThenIdentitiesTheHeaderHasNotHandedOut) {
  Graph g;
  // This one link hands out edge type 1 and leaves 2 as the next, which is why the table accepts
  // type 1 and refuses 0 and 2.
  g.link("s", "t1", "a");
  struct Case {
    const char* what;
    void (*change)(GraphTraversal&);
    const std::string& expected;
  };
  static const std::string ok = "ok";
  // The accepted maxima are depth 64 and 65,536 visited, and a result limit of 0 is valid while a
  // visited or work limit of 0 is not. The case with both depth 65 and edge type 0 expects the
  // bounds error, which pins the order of the two checks.
  const Case cases[] = {
      {"widest", [](GraphTraversal& t) { t.min_depth = t.max_depth = 64; t.max_visited = 65'536; t.max_results = 0; },
       ok},
      {"edge type 1", [](GraphTraversal& t) { t.edge_type = EdgeTypeId{1}; }, ok},
      {"depth 65", [](GraphTraversal& t) { t.max_depth = 65; }, kBounds},
      {"min over max", [](GraphTraversal& t) { t.min_depth = 3; t.max_depth = 2; }, kBounds},
      {"visited 0", [](GraphTraversal& t) { t.max_visited = 0; }, kBounds},
      {"visited 65537", [](GraphTraversal& t) { t.max_visited = 65'537; }, kBounds},
      {"work 0", [](GraphTraversal& t) { t.max_edge_work = 0; }, kBounds},
      {"work 1000001", [](GraphTraversal& t) { t.max_edge_work = 1'000'001; }, kBounds},
      {"results 65537", [](GraphTraversal& t) { t.max_results = 65'537; }, kBounds},
      {"bounds before identities", [](GraphTraversal& t) { t.max_depth = 65; t.edge_type = EdgeTypeId{0}; }, kBounds},
      {"edge type 0", [](GraphTraversal& t) { t.edge_type = EdgeTypeId{0}; }, kUnknown},
      {"edge type 2", [](GraphTraversal& t) { t.edge_type = EdgeTypeId{2}; }, kUnknown},
      {"context 1", [](GraphTraversal& t) { t.context = GraphContextId{1}; }, kUnknown},
  };
  for (const auto& c : cases) {
    GraphTraversal t = g.from("s", 1);
    c.change(t);
    auto checked = check_graph_traversal(g.db(), t);
    EXPECT_EQ(checked ? "ok" : checked.error().display(), c.expected) << c.what;
    if (checked) {
      EXPECT_EQ(checked->next_edge_type, 2u);
    }
  }

  // This fixture has no graph feature, so a traversal with default bounds is refused for that
  // reason.
  testing::CatalogFixture plain;
  GraphTraversal t;
  t.start = EntityId{1, {1}};
  auto refused = check_graph_traversal(plain.db(), t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Database(InvalidInput(\"graph feature is not enabled\"))");
}

TEST(GraphSearch, ASearchThatExaminesNoEdgeReadsTheStartRowOnce) {
  Graph g;
  g.link("s", "t1", "a");
  g.link("loop", "t1", "loop");
  // The collection is real but no document has sequence 999, so the endpoint is missing by its row
  // and not by its collection.
  const EntityId nowhere{999, {g.fixture.documents()}};
  // Entered by hand, so that from("nowhere") finds this id and does not create a document.
  g.ids["nowhere"] = nowhere;
  g["lonely"];
  struct Case {
    const char* start;
    uint64_t max_depth;
    bool include_start;
    std::string expected;
    uint64_t edges_charged, primary_reads;
  };
  // The row read depends on edges found, not on steps charged: lonely pays one step for the end of
  // its empty adjacency and still needs the read. From s at depth 3 the charge is 3: the edge to
  // a, the end of s, and the end of a. The self-loop costs 2, its entry and the end, and is not
  // expanded again.
  const Case cases[] = {
      {"s", 0, true, "s", 0, 1},  // depth 0 reads no adjacency
      {"s", 0, false, "", 0, 1},
      {"nowhere", 0, true, "Database(NotFound(\"graph endpoint\"))", 0, 1},
      {"lonely", 3, true, "lonely", 1, 1},  // one step that finds the end
      {"nowhere", 3, false, "Database(NotFound(\"graph endpoint\"))", 1, 1},
      {"loop", 3, false, "", 2, 0},  // the self-loop is edge work, so the row is not read
      {"s", 3, false, "a", 3, 0},
  };
  for (const auto& c : cases) {
    // With a minimum depth of 0 the start is within the result levels, so include_start alone
    // decides whether it is returned.
    GraphTraversal t = g.from(c.start, c.max_depth, 0);
    t.include_start = c.include_start;
    run::QueryWork used;
    EXPECT_EQ(g.run(t, false, {}, &used), c.expected) << c.start << " depth " << c.max_depth;
    EXPECT_EQ(used.graph_edges, c.edges_charged) << c.start << " depth " << c.max_depth;
    EXPECT_EQ(used.primary_reads, c.primary_reads) << c.start << " depth " << c.max_depth;
  }
}

TEST(GraphSearch, EveryBoundIsARefusalAtTheFirstStepBeyondIt) {
  Graph g;
  for (const char* leaf : {"l1", "l2", "l3", "l4", "l5"}) {
    g.link("five", "t1", leaf);
    g.link("six", "t1", leaf);
  }
  g.link("six", "t1", "l6");
  g.link("s", "t1", "a", {{"w", 1}});
  g.link("a", "t1", "b");
  g.link("loop", "t1", "loop");

  struct Case {
    const char* what;
    const char* start;
    void (*change)(GraphTraversal&);
    std::string expected;
  };
  // The start takes one place in max_visited, so a limit of 1 fails on the first new entity but
  // passes for a self-loop. Work counts entries and not the step that finds the end: five edges
  // fit a work limit of 5, though the budget meter charges six steps for the same walk. In the
  // chain s, a, b, a search for level 2 alone still visits three entities, so 2 is too few and 3
  // is enough.
  const Case cases[] = {
      {"visited 1", "s", [](GraphTraversal& t) { t.max_visited = 1; }, kVisitedLimit},
      {"visited 1, nothing new", "loop", [](GraphTraversal& t) { t.max_visited = 1; t.max_depth = 5; }, ""},
      {"results 0 with the start", "s",
       [](GraphTraversal& t) { t.max_results = 0; t.include_start = true; t.min_depth = 0; }, kResultLimit},
      {"exactly the result limit", "five", [](GraphTraversal& t) { t.max_results = 5; }, "l1 l2 l3 l4 l5"},
      {"one result too many", "six", [](GraphTraversal& t) { t.max_results = 5; }, kResultLimit},
      {"five edges, work 5", "five", [](GraphTraversal& t) { t.max_edge_work = 5; }, "l1 l2 l3 l4 l5"},
      {"six edges, work 5", "six", [](GraphTraversal& t) { t.max_edge_work = 5; }, kWorkLimit},
      {"levels below min count as visited", "s",
       [](GraphTraversal& t) { t.min_depth = 2; t.max_depth = 2; t.max_visited = 2; }, kVisitedLimit},
      {"levels below min are expanded, not results", "s",
       [](GraphTraversal& t) { t.min_depth = 2; t.max_depth = 2; t.max_visited = 3; }, "b"},
      {"incoming under a filter costs 2", "a",
       [](GraphTraversal& t) {
         static const EdgePropertyFilter w{"w", int64_t{1}, Op::Equal};
         // Direction 1 walks incoming edges. The one edge into a costs a unit for its entry and
         // another for reading its properties, so a limit of 1 is passed.
         t.direction = 1; t.max_edge_work = 1; t.edge_filters = {w};
       },
       kWorkLimit},
      {"incoming under a filter, work 2", "a",
       [](GraphTraversal& t) {
         static const EdgePropertyFilter w{"w", int64_t{1}, Op::Equal};
         // The same two units fit a limit of 2 exactly.
         t.direction = 1; t.max_edge_work = 2; t.edge_filters = {w};
       },
       "s"},
      {"incoming, no filter", "a", [](GraphTraversal& t) { t.direction = 1; t.max_edge_work = 1; }, "s"},
      {"a direction the cursor cannot walk", "s", [](GraphTraversal& t) { t.direction = 3; },
       "Database(InvalidInput(\"an adjacency cursor walks one direction\"))"},
  };
  for (const auto& c : cases) {
    // Depth 1 is only the starting point; a change may raise it, as the cases for levels below the
    // minimum do.
    GraphTraversal t = g.from(c.start, 1);
    c.change(t);
    EXPECT_EQ(g.run(t), c.expected) << c.what;
  }
}

TEST(GraphSearch, ChargesTheBudgetForEveryStepAndEveryEntity) {
  Graph g;
  for (const char* leaf : {"l1", "l2", "l3", "l4", "l5"}) g.link("five", "t1", leaf);
  g.link("s", "t1", "a", {{"w", 1}});

  // Five entries and the step that finds the end; the start and five leaves.
  run::QueryWork used;
  EXPECT_EQ(g.run(g.from("five", 1), false, {}, &used), "l1 l2 l3 l4 l5");
  EXPECT_EQ(used.graph_edges, 6u);
  EXPECT_EQ(used.graph_visited, 6u);
  // Depth 2 walks each leaf's empty adjacency: one step each.
  EXPECT_EQ(g.run(g.from("five", 2), false, {}, &used), "l1 l2 l3 l4 l5");
  EXPECT_EQ(used.graph_edges, 11u);

  run::QueryBudget budget;
  budget.graph_edges = 5;
  // The five entries use up the budget, and the step that finds the end is the sixth, refused
  // unit.
  EXPECT_EQ(g.run(g.from("five", 1), false, budget), exceeded("GraphEdges", 5, 6));
  // Reset first, so that only the limit set next can cause the refusal.
  budget = {};
  budget.graph_visited = 5;
  // The start and four leaves fill the limit; the fifth leaf is the sixth entity.
  EXPECT_EQ(g.run(g.from("five", 1), false, budget), exceeded("GraphVisited", 5, 6));
  budget.graph_visited = 0;
  EXPECT_EQ(g.run(g.from("five", 0, 0), false, budget), exceeded("GraphVisited", 0, 1)) << "the start is charged";
  budget = {};
  budget.primary_reads = 0;
  // At depth 0 no edge is examined, so the start row must be read, and that single read is already
  // over a limit of 0.
  EXPECT_EQ(g.run(g.from("five", 0, 0), false, budget), exceeded("PrimaryReads", 0, 1));

  // The incoming edge's point read is a second unit.
  GraphTraversal in = g.from("a", 1);
  const EdgePropertyFilter w{"w", int64_t{1}, Op::Equal};
  in.direction = 1;
  in.edge_filters = {w};
  EXPECT_EQ(g.run(in, false, {}, &used), "s");
  // One unit each for the entry, the point read and the step that finds the end.
  EXPECT_EQ(used.graph_edges, 3u);

  const run::InterruptCheck stop = [] { return true; };
  run::BudgetMeter interrupted(run::QueryBudget{}, &stop);
  // Both calls share a meter whose interrupt check is always true, so the step passed in is what
  // decides whether the search is cancelled.
  auto cancelled = run_graph_search(g.db(), g.from("five", 1), false, interrupted, run::BudgetMeter::Step::Deadline);
  EXPECT_TRUE(cancelled) << "the deadline-only step reads no interrupt";
  cancelled = run_graph_search(g.db(), g.from("five", 1), false, interrupted,
                               run::BudgetMeter::Step::InterruptThenDeadline);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "Cancelled");
}

TEST(GraphSearch, ResultsComeInEntityOrderEachWithTheFirstEdgeThatReachedIt) {
  Graph g;
  g["deep"];  // the lowest sequence, found last
  g.link("s", "t1", "m");
  g.link("s", "t2", "m");  // a second edge to m in the same level
  g.link("m", "t1", "deep");
  g.link("s", "t1", "x");
  g.link("x", "t1", "deep");  // x is expanded after m
  // Placed in the later collection before the link below mentions it, so far sorts last even
  // though it is one edge from the start.
  g.in_later("far");
  g.link("s", "t1", "far");
  g.link("m", "t1", "s");  // back to the start: work, no result
  g.link("back", "t1", "s");

  // The deep entity is found at level 2 but printed first, since output follows entity order and
  // not discovery order. Both m and x lead to it, and the edge from m is kept because m is
  // expanded first.
  EXPECT_EQ(g.run(g.from("s", 2), true), "deep<m m<s x<s far<s");
  EXPECT_EQ(g.run(g.from("s", 2, 2), true), "deep<m") << "levels below the minimum keep no edges";
  GraphTraversal with_start = g.from("s", 2, 0);
  with_start.include_start = true;
  // The start stands at its own place in entity order and has no edge mark.
  EXPECT_EQ(g.run(with_start, true), "deep<m s m<s x<s far<s");
  GraphTraversal typed = g.from("s", 2);
  typed.edge_type = must(g.db().edge_type_id("t2"));
  // The type filter applies at each level: m has no outgoing t2 edge, so the search ends there.
  EXPECT_EQ(g.run(typed, true), "m<s");

  // Both ways: m is met outgoing first; back only incoming.
  GraphTraversal both = g.from("s", 1);
  both.direction = 2;
  EXPECT_EQ(g.run(both, true), "m<s x<s back<back far<s");
  both.direction = 1;
  // Only edges into s are walked now, so m is reached over its own edge back to s and shows itself
  // as the source.
  EXPECT_EQ(g.run(both, true), "m<m back<back");
}

TEST(GraphSearch, EdgeFiltersReadOutgoingPropertiesInPlaceAndIncomingOnesByPointRead) {
  Graph g;
  g.link("s", "t1", "real", {{"w", 3.0}});
  g.link("s", "t1", "text", {{"w", "3"}});
  g.link("s", "t1", "none", JsonValue::object());
  g.link("s", "t1", "int", {{"w", 3}, {"k", "x"}});
  g.link("in", "t1", "s", {{"w", 3}});
  g.link("in2", "t1", "s", {{"w", 4}});
  // The integer 3 matches the stored real 3.0 and the stored integer 3, but not the text "3" or an
  // edge without the property.
  const EdgePropertyFilter three{"w", int64_t{3}, Op::Equal};
  GraphTraversal t = g.from("s", 1);
  t.direction = 2;
  t.edge_filters = {three};
  EXPECT_EQ(g.run(t), "real int in");
  const EdgePropertyFilter x{"k", std::string_view("x"), Op::Equal};
  // Filters are joined by AND: real and in pass the first but carry no k, so int alone remains.
  t.edge_filters = {three, x};
  EXPECT_EQ(g.run(t, true), "int<s");
}

// A node predicate of the test's own: refuses the listed entities, counts
// its calls, and fails at `broken`.
class Refuse : public index::graph::NodePredicates {
 public:
  std::vector<EntityId> refused;
  std::optional<EntityId> broken;
  // Keyed by sequence alone, which is enough while the tested entities share one collection.
  std::map<uint64_t, int> calls;

  run::QueryResult<bool> holds(database::Database&, run::BudgetMeter& meter, run::BudgetMeter::Step step,
                               EntityId entity) override {
    // Counted before anything can fail, so calls that end in an error are included.
    ++calls[entity.sequence];
    if (auto r = meter.check(step); !r) return std::unexpected(std::move(r.error()));
    // An unset broken equals no entity, so this branch is off until a test sets it. It comes
    // before the refusal list.
    if (entity == broken) return std::unexpected(run::QueryError::database(Error::corrupt("scalar index entry")));
    return std::ranges::find(refused, entity) == refused.end();
  }
};

TEST(GraphSearch, NodePredicatesStopTheEntitiesTheyRefuseAndTestEachRefusalOnce) {
  Graph g;
  g.link("s", "t1", "no");
  g.link("s", "t1", "yes");
  g.link("yes", "t1", "no");  // the refused entity met again one level on
  g.link("no", "t1", "behind");
  g.link("yes", "t1", "end");

  Refuse predicate;
  // Refusing an entity also stops expansion through it: behind can be reached only by way of no,
  // so it is absent from the result.
  predicate.refused = {g["no"]};
  GraphTraversal t = g.from("s", 3);
  // The traversal holds a pointer, so the predicate must outlive the runs.
  t.node_predicates = &predicate;
  EXPECT_EQ(g.run(t), "yes end");
  EXPECT_EQ(predicate.calls[g["no"].sequence], 1) << "a refusal is remembered for the run";
  EXPECT_EQ(predicate.calls[g["yes"].sequence], 1);
  EXPECT_EQ(predicate.calls[g["s"].sequence], 0) << "the start is not tested";

  // The same predicate object runs again and its counts go on rising, so the count checks have to
  // come before this. The failure at end, two levels down, replaces the whole result, including
  // yes, which had already passed.
  predicate.broken = g["end"];
  EXPECT_EQ(g.run(t), "Database(Corrupt(\"scalar index entry\"))");
}

}  // namespace
}  // namespace dravino::engine::query
