// MATCH planning over a small catalog: where each pattern starts (key,
// index probes, a bound node, a scan) and its refusals, the order of the
// hops and where each predicate is tested, the move of a later FILTER into
// the Seed it traces back to, and where EXISTS tests and slots stand. Each
// case plans the clauses of a parsed stage and reads the items back as one
// line of text.
#include "lang/gql/match_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/front/statement.h"
#include "lang/gql/binder.h"
#include "lang/gql/exists_plan.h"
#include "lang/gql/graph_table.h"
#include "lang/gql/lineage_move.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"

namespace dravino::lang::gql {
namespace {

using engine::store::Column;
using engine::store::Kind;

// Collections site (indexes on rating, a and b) and other, edge types t1
// and t2, and a planner on stage 1.
class MatchPlanBed {
 public:
  // The planner is built on the fixture's database, which is why fixture is declared ahead of it.
  MatchPlanBed() : planner(fixture.db()) {
    // The name and loc columns get no index, which makes them the fields for refused scans and for
    // predicates that stay behind as filters.
    site = fixture.add_collection("site", {Column{"rating", Kind::Int}, Column{"name", Kind::Text},
                                           Column{"a", Kind::Int}, Column{"b", Kind::Int},
                                           Column{"loc", Kind::Point}});
    // This collection shares the rating field but has no index on it, so a pattern over site|other
    // cannot be answered by the index of site.
    fixture.add_collection("other", {Column{"x", Kind::Int}, Column{"rating", Kind::Int}});
    rating_index = fixture.add_scalar_index(site, "site_rating", "rating", Kind::Int);
    const uint64_t a_index = fixture.add_scalar_index(site, "site_a", "a", Kind::Int);
    b_index = fixture.add_scalar_index(site, "site_b", "b", Kind::Int);
    // The state is set explicitly because the planner takes probes from Ready indexes and passes
    // over Building and Dropping ones.
    for (uint64_t index : {rating_index, a_index, b_index}) set_state(index, engine::catalog::IndexState::Ready);
    testing::add_graph_names(fixture.db(), 2, 0);
  }

  // Reads the descriptor, replaces its lifecycle and writes it back, leaving the other fields as
  // they were. Call it before planning, since the plan depends on the state found then.
  void set_state(uint64_t index, engine::catalog::IndexState state) {
    auto d = testing::must(fixture.db().index_descriptor(index));
    d.lifecycle = engine::catalog::IndexLifecycle{state, 0};
    testing::must(fixture.db().write_index_descriptor(d));
  }

  // The clauses of `body RETURN *`, kept alive by the bed.
  const std::vector<GqlClause>& clauses(std::string_view body) {
    auto statement = parse::parse_one(fmt::format("SELECT * FROM GRAPH_TABLE (g {} RETURN *)", body));
    EXPECT_TRUE(statement) << statement.error().display();
    statements.push_back(std::move(*statement));
    const GqlBody& b = std::get<front::Statement::GraphTable>(statements.back().node).select->body;
    // Just the first part of the body is returned. A body that does not begin with an ordinary
    // stage makes at or std::get throw, which fails the test.
    return std::get<GqlStage>(b.parts.at(0).value).clauses;
  }

  // The planned items as text, or the error's display.
  std::string plan(std::string_view body) {
    // The result is read from planner.items, and slots and texts also stay in the planner. Use a
    // new bed for another body, or its text would be mixed with what the first one left.
    auto planned = plan_match(planner, clauses(body), 1, counter, notes);
    return planned ? items_text(planner.items) : planned.error().display();
  }

  // A slot without a name prints as its number, so #3 in an expected plan depends on the order in
  // which slots are handed out. A change in that order alters these texts even when the plan is
  // equivalent.
  std::string name(uint16_t slot) const {
    const auto& n = planner.schema.slots.at(slot).name;
    return n ? *n : fmt::format("#{}", slot);
  }

  std::string seed_text(const SeedItem& s) const {
    // Key, Bound and Scan return from inside the switch. NodeSource breaks out to the code below,
    // which lists the index probes with the names of their access methods.
    switch (s.kind) {
      case runtime::SeedKind::Key: return fmt::format("Seed {} key {}", name(s.slot), planner.expression_texts[s.index]);
      case runtime::SeedKind::Bound: return fmt::format("Seed {} bound", name(s.slot));
      case runtime::SeedKind::Scan: return fmt::format("Seed {} scan", name(s.slot));
      case runtime::SeedKind::NodeSource: break;
    }
    std::vector<std::string> notes_text;
    for (const auto& [index, description] : s.notes) notes_text.push_back(index + ": " + description);
    return fmt::format("Seed {} index [{}] {}", name(s.slot), fmt::join(notes_text, "; "), s.access_names);
  }

  std::string item_text(const PlanItem& item) const {
    if (const auto* s = item.as<SeedItem>()) return seed_text(*s);
    if (const auto* e = item.as<ExpandItem>()) {
      // Indexed by the numeric value of the direction, so the words must stay in the order of the
      // enumerators.
      constexpr const char* kDirections[] = {"out", "in", "either"};
      // Reads as near node, edge, far node, with the direction seen from the near node: in
      // (a)-[e]->(b) started at b, the hop prints as b-e->a in. The arrow => marks a hop into a
      // node that is already bound, and an edge without a slot prints as nothing, as in b-=>a.
      std::string out = fmt::format("Expand {}-{}{}{} {}", name(e->near_slot),
                                    e->edge_slot ? name(*e->edge_slot) : "", e->into ? "=>" : "->",
                                    name(e->far_slot), kDirections[static_cast<int>(e->direction)]);
      if (e->edge_filter) out += " edge " + planner.expression_texts[*e->edge_filter];
      if (e->far_filter) out += " far " + planner.expression_texts[*e->far_filter];
      return out;
    }
    if (const auto* f = item.as<FilterItem>()) {
      // The digit is the origin of the condition: 0 for a WHERE inside an element, 1 for the WHERE
      // of a MATCH, 2 for a FILTER and 3 for the outer WHERE.
      return fmt::format("Filter{} {}", static_cast<int>(f->origin), planner.expression_texts[f->condition]);
    }
    if (const auto* p = item.as<PathSearchItem>()) return fmt::format("PathSearch {}", name(p->start_slot));
    if (const auto* o = item.as<OptionalApplyItem>()) return fmt::format("Optional[{}]", items_text(o->inner));
    if (const auto* x = item.as<ExistsApplyItem>()) {
      // An EXISTS with a slot stores its answer for a later condition to read. Without one it
      // decides by itself whether the row stays, and the negated form prints as NotExists.
      const std::string kind = x->into_slot ? "Exists->" + name(x->slot) : x->negated ? "NotExists" : "Exists";
      return fmt::format("{}[{}]", kind, items_text(x->inner));
    }
    return fmt::format("item {}", item.tag());
  }

  // Calls item_text for the items, which calls back here for the inner lists of Optional and
  // Exists, so nested plans appear in brackets.
  std::string items_text(const std::vector<PlanItem>& items) const {
    std::vector<std::string> lines;
    for (const PlanItem& item : items) lines.push_back(item_text(item));
    return fmt::format("{}", fmt::join(lines, " | "));
  }

  testing::CatalogFixture fixture;
  GqlPlanner planner;
  std::vector<front::Statement> statements;
  std::vector<std::string> notes;
  uint16_t counter = 0;
  uint32_t site = 0;
  uint64_t rating_index = 0;
  uint64_t b_index = 0;
};

struct MatchPlanCase {
  const char* body;
  std::string plan;
};

void expect_plans(std::initializer_list<MatchPlanCase> cases) {
  for (const MatchPlanCase& c : cases) {
    // A new bed for each case keeps slot numbers and items independent of the cases before it.
    MatchPlanBed bed;
    EXPECT_EQ(bed.plan(c.body), c.plan) << c.body;
  }
}

// The three placeholders take the label, the field that was tested and the advice on an index. The
// example with n.rating at the end is fixed text and appears whatever the field is. As the
// template is not a compile-time constant it has to go through fmt::runtime, so a missing argument
// would surface as an exception when the test runs.
const std::string kScanRefusal =
    "unsupported: a label scan of {} with a predicate on {}: no index answers it, and a scan that reads every row "
    "to test it is refused (GQL profile Q5, QL_CONTRACT §6). {}; or start the pattern from a key (`_key = ...`) or "
    "from a bound variable; or, to scan on purpose, test it after the pattern with FILTER (`MATCH (n IS site) "
    "FILTER n.rating > 4` reads every row of the label and is budgeted, design §2.6)";

// A key comparison wins over index probes: with n._key = 'a' AND n.a = 1 the key seeds and the
// second test remains as a filter, although a has an index. Without a key, the indexed comparisons
// on the node become probes of one seed. A comparison written backwards is turned round, so 2 <
// n.b is noted as b > 2.
TEST(GqlMatchPlanSeeds, KeyIndexAndRefusedScans) {
  // The refusals differ in their advice. One label with an unindexed field gets a CREATE INDEX
  // statement, while no label or several labels get the general hint, since the index in question
  // belongs to one collection. A distance compared with a bound is pointed to ORDER BY with a
  // LIMIT instead.
  expect_plans({
      {"MATCH (n IS site) WHERE n._key = 'a'", "Seed n key 'a'"},
      {"MATCH (n) WHERE n._key = $1", "Seed n key $1"},
      {"MATCH (n IS site) WHERE n._key = 5",
       "unsupported: `_key` is text and is compared with Int(5): a key seed looks up a text key"},
      {"MATCH (n IS site) WHERE n._key = 'a' AND n.a = 1", "Seed n key 'a' | Filter1 (n.a = 1)"},
      {"MATCH (n IS site) WHERE n.a = 1 AND n.b > 2",
       "Seed n index [site_a: a = 1; site_b: b > 2] scalar_postings"},
      {"MATCH (n IS site WHERE 2 < n.b)", "Seed n index [site_b: b > 2] scalar_postings"},
      {"MATCH (n IS site WHERE n.rating > 4 AND n.name = 'x')",
       "Seed n index [site_rating: rating > 4] scalar_postings | Filter0 (n.name = 'x')"},
      // The `=` probe of a later node beats a range probe of an earlier one.
      {"MATCH (m IS site WHERE m.b > 2)-[e]->(n IS site WHERE n.a = 1)",
       "Seed n index [site_a: a = 1] scalar_postings | Expand n-e->m in far (m.b > 2)"},
      {"MATCH (n IS site WHERE n.name = 'x')",
       fmt::format(fmt::runtime(kScanRefusal), "`site`", "`name`", "CREATE INDEX ON site USING btree (name) answers it")},
      {"MATCH (n) WHERE n.a = 1",
       fmt::format(fmt::runtime(kScanRefusal), "every collection", "`a`", "a scalar index on one label's field answers it")},
      {"MATCH (n IS site|other WHERE n.a = 1)",
       fmt::format(fmt::runtime(kScanRefusal), "`site|other`", "`a`", "a scalar index on one label's field answers it")},
      {"MATCH (n IS site WHERE ST_Distance(n.loc, ST_MakePoint(1, 2)::geography) < 5)",
       fmt::format(fmt::runtime(kScanRefusal), "`site`", "`loc`",
                   "no index answers a distance as a filter; ORDER BY the distance with a LIMIT ranks through one")},
      {"MATCH (n IS site WHERE $1)",
       fmt::format(fmt::runtime(kScanRefusal), "`site`", "the node", "a scalar index on one label's field answers it")},
  });
}

TEST(GqlMatchPlanSeeds, IndexNotReadyIsNotUsed) {
  for (auto state : {engine::catalog::IndexState::Building, engine::catalog::IndexState::Dropping}) {
    MatchPlanBed bed;
    bed.set_state(bed.b_index, state);
    // The comparison on b is not lost with its index: it moves from the seed into a filter after
    // it.
    EXPECT_EQ(bed.plan("MATCH (n IS site) WHERE n.a = 1 AND n.b > 2"),
              "Seed n index [site_a: a = 1] scalar_postings | Filter1 (n.b > 2)");
  }
}

// From the starting node the hops to its right are planned first, then those to its left, which is
// why b-f->c comes before b-e->a. A predicate in a node's WHERE is tested on the hop that reaches
// the node, one in an edge's WHERE on the edge, and one in the WHERE of the MATCH in a filter of
// its own. When a second MATCH repeats the edge variable e, the edge gets a new slot, #5, and the
// test #5 = e ties it to the first.
TEST(GqlMatchPlanExpands, HopOrderDirectionsAndPredicatePlacement) {
  expect_plans({
      {"MATCH (a)-[e]->(b)<-[f]-(c) WHERE b._key = 'k'",
       "Seed b key 'k' | Expand b-f->c in | Expand b-e->a in"},
      {"MATCH (a)-[e]->(b)", "Seed a scan | Expand a-e->b out"},
      // a scan of the first node that has no predicate; a predicate waits
      // for the later of the two nodes it reads.
      {"MATCH (a WHERE a.x = c.x)-[e]->(b)-[f]->(c)",
       "Seed b scan | Expand b-f->c out | Expand b-e->a in far (a.x = c.x)"},
      {"MATCH (a)-[e]->(b WHERE b.x = a.x)", "Seed a scan | Expand a-e->b out far (b.x = a.x)"},
      {"MATCH (a)-[e WHERE e.w > 1]->(b)", "Seed a scan | Expand a-e->b out edge (e.w > 1)"},
      {"MATCH (a)-[WHERE 1 = 1]->(b)", "Seed a scan | Expand a-#2->b out edge (1 = 1)"},
      {"MATCH (a)-[]->(b)-[]->(a)", "Seed a scan | Expand a-->b out | Expand b-=>a out"},
      {"MATCH (a)-[e]->(b) WHERE a.x = b.x", "Seed a scan | Expand a-e->b out | Filter1 (a.x = b.x)"},
      {"MATCH (a), (a)-[e]->(b)", "Seed a scan | Seed a bound | Expand a-e->b out"},
      {"MATCH (a)-[e]->(b) MATCH (c)-[e]->(d)",
       "Seed a scan | Expand a-e->b out | Seed c scan | Expand c-#5->d out edge (#5 = e)"},
      {"MATCH (s)-[e]->{1,3}(t WHERE t._key = 'k')", "Seed t key 'k' | Seed s scan | PathSearch s"},
      {"MATCH TRAIL (s IS site WHERE s.name = 'x')-[e]->{1,3}(t)",
       fmt::format(fmt::runtime(kScanRefusal), "`site`", "`name`", "CREATE INDEX ON site USING btree (name) answers it")},
      {"OPTIONAL MATCH (a)-[e]->(b)", "Optional[Seed a scan | Expand a-e->b out]"},
  });
}

TEST(GqlMatchPlanExpands, OptionalMatchSlotsBecomeNullable) {
  MatchPlanBed bed;
  ASSERT_EQ(bed.plan("MATCH (a) OPTIONAL MATCH (a)-[e]->(b)"),
            "Seed a scan | Optional[Seed a bound | Expand a-e->b out]");
  const auto& apply = std::get<OptionalApplyItem>(bed.planner.items.back().item);
  // The slots listed are those the optional part binds itself, e and b. The variable a, in slot 0,
  // was bound outside and must keep its non-null mark, because padding an unmatched row leaves it
  // filled.
  ASSERT_EQ(apply.slots.size(), 2U);
  for (uint16_t slot : apply.slots) EXPECT_TRUE(bed.planner.schema.slots[slot].nullable) << bed.name(slot);
  EXPECT_FALSE(bed.planner.schema.slots[0].nullable);
}

// A moved condition is noted as the whole expression in parentheses, while a probe taken from the
// pattern's own WHERE prints as a bare rating > 4. That tells the two ways into the seed apart.
const std::string kMoved = "Seed n index [site_rating: (n.rating > 4) -- moved from FILTER by lineage] scalar_postings";

// The condition is split at AND and the parts are treated separately: those that an index can
// answer join the seed and leave no filter behind, the others remain as Filter2. A part stays put
// when its field has no Ready index, when the seed covers two labels, when the other side is a
// field of another node, or when it compares _key, which does not turn a scan into a key seed
// here.
TEST(GqlMatchPlanLineage, FilterMovesIntoItsSeed) {
  expect_plans({
      {"MATCH (n IS site) FILTER n.rating > 4", kMoved},
      {"MATCH (n IS site) FILTER 4 < n.rating",
       "Seed n index [site_rating: (4 < n.rating) -- moved from FILTER by lineage] scalar_postings"},
      {"MATCH (n IS site) FILTER n.rating > 4 AND n.name <> 'x'", kMoved + " | Filter2 (n.name <> 'x')"},
      {"MATCH (n IS site) FILTER n.rating > 4 AND n.a = 1",
       "Seed n index [site_rating: (n.rating > 4) -- moved from FILTER by lineage; site_a: (n.a = 1) -- moved from "
       "FILTER by lineage] scalar_postings"},
      {"MATCH (n IS site WHERE n.a = 1) FILTER n.rating > 4",
       "Seed n index [site_a: a = 1; site_rating: (n.rating > 4) -- moved from FILTER by lineage] scalar_postings"},
      {"MATCH (n IS site) FILTER n._key = 'a'", "Seed n scan | Filter2 (n._key = 'a')"},
      {"MATCH (n IS site|other) FILTER n.rating > 4", "Seed n scan | Filter2 (n.rating > 4)"},
      {"MATCH (n IS site), (k IS site) FILTER n.a = k.a", "Seed n scan | Seed k scan | Filter2 (n.a = k.a)"},
      {"MATCH (n IS site) FILTER n.name = 'x'", "Seed n scan | Filter2 (n.name = 'x')"},
      // A Seed inside an OPTIONAL MATCH takes nothing: a probe there would
      // turn rows the apply pads with NULLs into rows that are lost.
      {"MATCH (x IS other) OPTIONAL MATCH (n IS site) FILTER n.rating > 4",
       "Seed x scan | Optional[Seed n scan] | Filter2 (n.rating > 4)"},
      {"MATCH (n IS site)-[e]->(m) FILTER n.rating > 4",
       "Seed n index [site_rating: (n.rating > 4) -- moved from FILTER by lineage] scalar_postings | Expand n-e->m out"},
      {"MATCH ANY SHORTEST (n IS site)-[e]->{1,3}(m) FILTER n.rating > 4",
       "Seed n scan | PathSearch n | Filter2 (n.rating > 4)"},
  });
}

TEST(GqlMatchPlanLineage, StepsThatReorderOrCutStopTheMove) {
  const PlanItem stops[] = {PlanItem{SortItem{}}, PlanItem{PageItem{}}, PlanItem{DistinctItem{}},
                            PlanItem{AggregateItem{}}};
  // The null pointer is the control run, with nothing between seed and condition, and there the
  // move must happen. Without it the four stops could pass simply because the condition was never
  // movable.
  for (const PlanItem* stop : {static_cast<const PlanItem*>(nullptr), &stops[0], &stops[1], &stops[2], &stops[3]}) {
    MatchPlanBed bed;
    const auto& clauses = bed.clauses("MATCH (n IS site) FILTER n.rating > 4");
    // Plans the MATCH by itself, so that a stop can be placed after its seed before the condition
    // is bound and handed over by hand.
    ASSERT_TRUE(plan_match(bed.planner, std::span(clauses).first(1), 1, bed.counter, bed.notes));
    if (stop) bed.planner.items.push_back(*stop);
    auto bound = check_expression_scope(bed.planner, std::get<GqlClause::Filter>(clauses[1].value).condition,
                                        ScopeMode::Condition, std::nullopt, AggregatePosition::Horizontal);
    ASSERT_TRUE(bound);
    // Tries to move the bound condition into the seed and otherwise adds it as a filter with the
    // given origin. The last argument is the wording used in the note.
    ASSERT_TRUE(choose_node_seed(bed.planner, std::move(*bound), FilterOrigin::OuterWhere, "the outer WHERE"));
    const std::string text = bed.items_text(bed.planner.items);
    if (!stop) {
      EXPECT_EQ(text, "Seed n index [site_rating: (n.rating > 4) -- moved from the outer WHERE by lineage] "
                      "scalar_postings");
    } else {
      // The condition has to stay behind the stop. With a page, for instance, filtering first
      // would let other rows fill the places of those the page would have cut off.
      EXPECT_EQ(text, fmt::format("Seed n scan | item 6 | Filter3 (n.rating > 4)")) << stop->item.index();
    }
  }
}

// An EXISTS that stands alone or under AND becomes a test that drops rows. Under OR it cannot
// decide alone, so its answer goes into a slot and the filter reads that, as in (a.x > 1) OR #0.
// With NOT under OR the slot holds the plain answer and the filter negates it. A plain comparison
// at the same point runs before the subquery, and a test that reads no outer variable is placed
// right after the first seed, ahead of the scan of b.
TEST(GqlMatchPlanExists, TestsStandAfterWhatTheyRead) {
  expect_plans({
      {"MATCH (a)-[e]->(b) WHERE EXISTS { (b)-[]->() }",
       "Seed a scan | Expand a-e->b out | Exists[Seed b bound | Expand b-->#3 out]"},
      {"MATCH (a)-[e]->(b WHERE b.x = 1) WHERE EXISTS { (b)-[]->() } AND a.x = b.x",
       "Seed a scan | Expand a-e->b out far (b.x = 1) | Filter1 (a.x = b.x) | Exists[Seed b bound | Expand b-->#3 "
       "out]"},
      {"MATCH (a) MATCH (b) WHERE NOT EXISTS { (a)-[]->(b) }",
       "Seed a scan | Seed b scan | NotExists[Seed a bound | Expand a-=>b out]"},
      {"MATCH (a) MATCH (b) WHERE EXISTS { (c)-[]->() }",
       "Seed a scan | Exists[Seed c scan | Expand c-->#3 out] | Seed b scan"},
      {"MATCH (a WHERE EXISTS { (a)-[]->() })-[e]->(b)",
       "Seed a scan | Exists[Seed a bound | Expand a-->#3 out] | Expand a-e->b out"},
      {"MATCH (a)-[e]->(b) WHERE a.x > 1 OR EXISTS { (b)-[]->() }",
       "Seed a scan | Expand a-e->b out | Exists->#0[Seed b bound | Expand b-->#4 out] | Filter1 ((a.x > 1) OR #0)"},
      {"MATCH (a) FILTER EXISTS { (a)-[]->() }", "Seed a scan | Exists[Seed a bound | Expand a-->#1 out]"},
      {"MATCH (a) FILTER a.x = 1 OR NOT EXISTS { (a)-[]->() }",
       "Seed a scan | Exists->#1[Seed a bound | Expand a-->#2 out] | Filter2 ((a.x = 1) OR (NOT #1))"},
      // The body's variables are out of scope after it: z is bound anew.
      {"MATCH (a) WHERE EXISTS { (a)-[]->(z) } MATCH (z)",
       "Seed a scan | Exists[Seed a bound | Expand a-->z out] | Seed z scan"},
  });
}

TEST(GqlMatchPlanExists, RefusedWhereTheyWouldRunInsideASearch) {
  // One message serves four places: a quantified edge, a node of an ANY SHORTEST path, a node
  // inside a repeated group and a COST expression.
  const std::string in_search =
      "unsupported: EXISTS { ... } in the WHERE of an element inside a quantifier, of a quantified edge, or of a "
      "selective (ANY, ANY SHORTEST, ANY CHEAPEST) path pattern, or in a COST: that predicate runs during the path "
      "search, once per search state, where a subquery per state is bounded by no budget line; write the test in "
      "the MATCH's WHERE or in a FILTER after the MATCH";
  // The second case that expects this hides the CALL one EXISTS deeper, so looking at the
  // outermost body alone would not be enough.
  const std::string call =
      "unsupported: CALL inside an EXISTS body: an EXISTS asks only whether a row exists, so write the CALL's "
      "MATCH in the EXISTS body itself";
  expect_plans({
      {"MATCH (a)-[e WHERE EXISTS { (a)-[]->() }]->{1,3}(b)", in_search},
      {"MATCH ANY SHORTEST (a WHERE EXISTS { (a)-[]->() })-[e]->{1,3}(b)", in_search},
      {"MATCH (a) ((x WHERE EXISTS { (x)-[]->() })-[e]->(y)){1,2} (b)", in_search},
      {"MATCH ANY CHEAPEST (a)-[e COST CASE WHEN EXISTS { (a)-[]->() } THEN 1 ELSE 2 END]->{1,3}(b)", in_search},
      {"MATCH (a) WHERE EXISTS { CALL () { MATCH (q) RETURN q } RETURN 1 }", call},
      {"MATCH (a) WHERE EXISTS { MATCH (q) WHERE EXISTS { CALL () { MATCH (r) RETURN r } RETURN 1 } }", call},
  });
}

// Both MATCH clauses contain the same EXISTS text about the same b, yet they are planned as two
// tests with two slots, #0 and #5. The second filter has to read #5: a lookup by text that stopped
// at the first entry would bind it to the slot of the earlier MATCH.
TEST(GqlMatchPlanExists, EqualTextsBindTheMostRecentSlot) {
  MatchPlanBed bed;
  const std::string plan = bed.plan(
      "MATCH (a)-[e]->(b) WHERE a.x > 1 OR EXISTS { (b)-[]->() } "
      "MATCH (c)-[f]->(b) WHERE c.x > 1 OR EXISTS { (b)-[]->() }");
  EXPECT_EQ(plan,
            "Seed a scan | Expand a-e->b out | Exists->#0[Seed b bound | Expand b-->#4 out] | Filter1 ((a.x > 1) OR "
            "#0) | Seed b bound | Expand b-f->c in | Exists->#5[Seed b bound | Expand b-->#8 out] | Filter1 ((c.x > "
            "1) OR #5)");
}

}  // namespace
}  // namespace dravino::lang::gql
