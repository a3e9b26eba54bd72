// Whole GQL bodies compiled against a small catalog: the refusals of stage,
// LET, FOR, CALL, UNION and outer SELECT compilation with their texts and
// SQLSTATEs, the items each stage ends with, grouping, the vector order a
// seed takes, the reachability decision, and the graph a body reads.
#include "lang/gql/body_compile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/front/statement.h"
#include "lang/gql/graph_table.h"
#include "lang/local_ef_search.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"
#include "support/vector_collection.h"

namespace dravino::lang::gql {
namespace {

using engine::store::Column;
using engine::store::Kind;

// Compiles whole GRAPH_TABLE statements and checks either the refusal text or selected parts of
// the plan. A body is wrapped into a SELECT by gt, parsed, and passed to compile_gql_body with a
// test database and a list that collects notices; BodyCompileBed joins these steps and owns the
// small catalog. Plans are compared through short texts, one made of item tags and one made of the
// path search decision, so that a case is a single line. The vector test brings its own database
// and also sets ef_search, a setting that lives outside the plan and has to be reset after each
// compile.
std::string body_item_tags(const std::vector<PlanItem>& items) {
  // Both tables are indexed by the plan's own numbering, so a new item kind or operator has to be
  // entered at its number. The empty entry keeps the tags after it at their index.
  constexpr const char* kOperators[] = {"Let", "Unnest", "Aggregate", "Distinct", "Sort", "Page"};
  constexpr const char* kTags[] = {"Seed",    "Expand",   "Filter", "Project",  "PathSearch", "Reach",
                                   "",        "Optional", "Exists", "CallApply", "Union"};
  std::vector<std::string> out;
  for (const PlanItem& item : items) {
    std::string tag = item.operator_kind() ? kOperators[*item.operator_kind()] : kTags[item.tag()];
    // Items that hold a plan of their own print it in brackets, to any depth: an EXISTS over one
    // hop reads `Exists[Seed Expand]`. A union prints one pair of brackets per branch.
    if (const auto* o = item.as<OptionalApplyItem>()) tag += "[" + body_item_tags(o->inner) + "]";
    if (const auto* e = item.as<ExistsApplyItem>()) tag += "[" + body_item_tags(e->inner) + "]";
    if (const auto* c = item.as<CallApplyItem>()) tag += "[" + body_item_tags(c->inner) + "]";
    if (const auto* u = item.as<UnionItem>()) {
      for (const UnionBranch& b : u->branches) tag += "[" + body_item_tags(b.items) + "]";
    }
    out.push_back(std::move(tag));
  }
  return fmt::format("{}", fmt::join(out, " "));
}

// Collections site and person, a ready rating index on site, edge types
// t1 and t2 and graph context g1.
class BodyCompileBed {
 public:
  BodyCompileBed() {
    site = fixture.add_collection("site", {Column{"name", Kind::Text}, Column{"city", Kind::Text},
                                           Column{"rating", Kind::Int}, Column{"age", Kind::Int},
                                           Column{"score", Kind::Real}});
    fixture.add_collection("person", {Column{"name", Kind::Text}, Column{"age", Kind::Int}});
    // The index is created first, then its descriptor is read back, set to Ready and written
    // again. The lineage test below expects a scalar probe on rating from it.
    const uint64_t index = fixture.add_scalar_index(site, "site_rating", "rating", Kind::Int);
    auto d = testing::must(fixture.db().index_descriptor(index));
    d.lifecycle = engine::catalog::IndexLifecycle{engine::catalog::IndexState::Ready, 0};
    testing::must(fixture.db().write_index_descriptor(d));
    testing::add_graph_names(fixture.db(), 2, 1);
  }

  LangResult<GqlPlan> compile(const std::string& sql) { return compile_in(fixture.db(), sql, notices); }

  // Static, with the database and the notices passed in, so that the vector test can compile
  // against a catalog other than this bed's.
  static LangResult<GqlPlan> compile_in(engine::database::Database& db, const std::string& sql,
                                        std::vector<std::string>& notices) {
    // Parse errors are handed on unchanged, which lets the refusal cases include errors raised
    // before compilation starts, such as the one for `$0`.
    auto statement = parse::parse_one(sql);
    if (!statement) return std::unexpected(statement.error());
    const auto* g = std::get_if<front::Statement::GraphTable>(&statement->node);
    if (!g) return std::unexpected(LangError::unsupported("not a GRAPH_TABLE"));
    return compile_gql_body(*g->select, db, notices);
  }

  // The error's display, or "ok".
  std::string outcome(const std::string& sql) {
    auto plan = compile(sql);
    return plan ? "ok" : plan.error().display();
  }

  testing::CatalogFixture fixture;
  std::vector<std::string> notices;
  uint32_t site = 0;
};

// Puts 30 characters in front of the body, and byte positions in errors count them: the `$0` at
// offset 46 of its body is reported at byte 76.
std::string gt(std::string_view body) { return fmt::format("SELECT * FROM GRAPH_TABLE (g1 {})", body); }

TEST(GqlBodyCompile, RefusalsNameTheRuleAndTheirState) {
  struct Case {
    std::string sql;
    std::string outcome;
  };
  // Texts are compared whole, so rewording a message means changing its case here. An empty
  // outcome marks the case that is checked by its SQLSTATE alone.
  const std::vector<Case> cases = {
      {gt("MATCH (n IS site), (m IS person) RETURN n.name, m.name NEXT RETURN name"),
       "unsupported: stage 1 returns two columns named `name`: the next stage names each column once; alias one "
       "(`AS other_name`)"},
      {"SELECT x FROM GRAPH_TABLE (g1 MATCH (n IS site) RETURN n.age + 1)",
       "unsupported: stage 1 returns `(n.age + 1)` without a name: a column the outer SELECT reads is named, "
       "`(n.age + 1) AS name`"},
      {gt("MATCH (n IS site) RETURN DISTINCT n.name ORDER BY n.age"),
       "unsupported: ORDER BY n.age: under RETURN DISTINCT a sort key is a returned column, since DISTINCT "
       "compares whole returned rows (as SQL's SELECT DISTINCT)"},
      // The alias hides the node: its property would sort every row as NULL.
      {gt("MATCH (n IS site) RETURN n.name AS n ORDER BY n.age DESC"),
       "unsupported: ORDER BY n.age: `n` is the returned column, a value of type TEXT, which has no property `age`, "
       "so the key would be NULL for every row; order by the column itself, or alias it otherwise to order by the "
       "variable's property"},
      {gt("MATCH (n IS site) RETURN n AS x"),
       "`x` is a node, which SQL cannot represent; return `x._key` or `ELEMENT_ID(x)` (SQLSTATE 42804)"},
      {gt("MATCH (n IS site) RETURN n.name AS name ORDER BY n"),
       "unsupported: ORDER BY n: `n` is a node, which has no meaningful order; order by one of its properties, "
       "such as `n._key`, or by `ELEMENT_ID(n)`"},
      {gt("LET tags = [1, 2] RETURN SUM(tags) AS s"),
       "SUM(tags): `tags` is a list, and an aggregate in a RETURN folds rows, never a list's elements; fold the "
       "list per row in a LET first (`LET total = SUM(tags)`) (SQLSTATE 42804)"},
      {gt("MATCH (n IS site) RETURN n.name AS name, SUM(n.age) AS s GROUP BY n.city"),
       "variable `n` must appear in GROUP BY or be used inside an aggregate: a grouped RETURN reads only its keys "
       "and its aggregates (SQLSTATE 42803)"},
      {gt("LET a = 1, b = a + 1 RETURN b"),
       "`b` reads `a`, which the same LET assigns: every expression of one LET reads the scope before it; write a "
       "second LET (`LET a = ... LET b = ...`) (SQLSTATE 42703)"},
      {gt("MATCH (n IS site) FOR x IN n.age RETURN x"), "FOR x IN n.age: n.age is BIGINT, not a list (SQLSTATE 42804)"},
      {gt("MATCH (n IS site) CALL (z) { MATCH (z)-[IS t1]->(b) RETURN b.name AS bn } RETURN bn"),
       "CALL imports `z`, which is not bound before the CALL (SQLSTATE 42703)"},
      {gt("MATCH (a IS site) CALL (a) { MATCH (a)-[IS t1]->(b) RETURN a } RETURN a.name AS an"),
       "variable `a` is already bound in this stage (SQLSTATE 42712)"},
      {gt("MATCH (n IS site) RETURN n.name AS x, n.age AS y UNION MATCH (n IS site) RETURN n.name AS x, n.age "
          "AS y, n.city AS z"),
       "each UNION query must have the same number of columns: UNION branch 2 returns 3 columns and branch 1 "
       "returns 2: every branch of a UNION returns the same columns, by name and in order (SQLSTATE 42601)"},
      {gt("MATCH (n IS site) RETURN n.name AS x UNION MATCH (n IS site) RETURN n.name AS y"),
       "UNION column 1 is `x` in branch 1 and `y` in branch 2: every branch of a UNION returns the same columns, "
       "by name and in order (SQLSTATE 42804)"},
      {gt("MATCH (n IS site) RETURN n.age AS x UNION MATCH (n IS site) RETURN n.name AS x"),
       "UNION column `x` is a value of type TEXT in branch 2 and a value of type BIGINT in the branches before "
       "it, which do not unify: only BIGINT and DOUBLE PRECISION meet (as DOUBLE PRECISION); cast one side "
       "(SQLSTATE 42804)"},
      {"SELECT a, b FROM GRAPH_TABLE (g1 MATCH (n IS site) RETURN n.name AS a, n.age AS b) ORDER BY 3",
       "ORDER BY position 3 is not in select list (SQLSTATE 42P10)"},
      {gt("MATCH (n IS site) RETURN n.name AS name LIMIT $0"),
       "syntax error at byte 76: parameters are numbered from $1"},
      // One parameter, a LIMIT count and a BOOLEAN.
      {gt("MATCH (n IS site) RETURN n.name AS name, n.age > 1 AS old LIMIT $1 NEXT FILTER old = $1 RETURN name"),
       ""},
  };
  for (const Case& c : cases) {
    // A new catalog per case keeps cases independent of their order.
    BodyCompileBed bed;
    const std::string got = bed.outcome(c.sql);
    // LIMIT makes `$1` a BIGINT, and the comparison with `old` in the next stage makes it a
    // BOOLEAN. The clash must be found although the two uses stand in different stages.
    if (c.outcome.empty()) {
      EXPECT_NE(got.find("(SQLSTATE 42P08)"), std::string::npos) << got;
      continue;
    }
    EXPECT_EQ(got, c.outcome) << c.sql;
  }
}

TEST(GqlBodyCompile, StagesEndWithTheirItems) {
  struct Case {
    std::string sql;
    std::string items;
  };
  // A sort key that is not returned, such as `b.age` in the CALL or `n.age` in the UNION branch,
  // is followed by a closing Project there; at the end of the body itself there is none. OFFSET
  // and LIMIT share one Page, even when both are 0. UNION differs from UNION ALL by the Distinct
  // after it. In the outer SELECT `ORDER BY 2.0` is a sort on a value, not a column position.
  const std::vector<Case> cases = {
      {gt("MATCH (n IS site) RETURN n.name AS name"), "Seed Project"},
      {gt("MATCH (n IS site) RETURN n.name AS name ORDER BY n.age DESC OFFSET 0 LIMIT 0"),
       "Seed Project Sort Page"},
      {gt("MATCH (n IS site) RETURN DISTINCT n.name AS name ORDER BY name"), "Seed Project Distinct Sort"},
      // Every conjunct of the FILTER moves into the Seed of stage 1.
      {gt("MATCH (n IS site) RETURN n AS m NEXT FILTER m.rating > 4 RETURN m.name AS name"),
       "Seed Project Project"},
      // Not into a Seed inside an OPTIONAL MATCH: the Filter stays, so no
      // row with m NULL survives.
      {gt("MATCH (a IS person) OPTIONAL MATCH (m IS site) FILTER m.rating > 4 RETURN a.name AS name"),
       "Seed Optional[Seed] Filter Project"},
      {gt("MATCH (n IS site) FILTER EXISTS { (n)-[IS t1]->() } RETURN n.name AS name"),
       "Seed Exists[Seed Expand] Project"},
      {gt("LET a = 1 LET b = a + 1 FOR x IN [a, b] RETURN x"), "Let Let Unnest Project"},
      {gt("MATCH (a IS site) CALL (a) { MATCH (a)-[IS t1]->(b) RETURN b.name AS bn ORDER BY b.age LIMIT 2 } "
          "RETURN a.name AS an, bn"),
       "Seed CallApply[Seed Expand Project Sort Page Project] Project"},
      {gt("MATCH (n IS site) RETURN n.name AS x UNION ALL MATCH (n IS person) RETURN n.name AS x"),
       "Union[Seed Project][Seed Project]"},
      {gt("MATCH (n IS site) RETURN n.name AS x UNION MATCH (n IS person) RETURN n.name AS x ORDER BY n.age"),
       "Union[Seed Project][Seed Project Sort Project] Distinct"},
      {"SELECT count(*) FROM GRAPH_TABLE (g1 MATCH (n IS site) RETURN n.name AS name)",
       "Seed Project Aggregate Project"},
      {"SELECT name FROM GRAPH_TABLE (g1 MATCH (n IS site) RETURN n.name AS name) WHERE name = 'x' "
       "ORDER BY 2.0",
       "Seed Project Filter Project Sort"},
  };
  for (const Case& c : cases) {
    BodyCompileBed bed;
    auto plan = bed.compile(c.sql);
    // A failed ASSERT leaves the whole test, so later cases do not run; without it the next line
    // would read a plan that does not exist.
    ASSERT_TRUE(plan) << c.sql << ": " << plan.error().display();
    EXPECT_EQ(body_item_tags(plan->items), c.items) << c.sql;
  }
}

TEST(GqlBodyCompile, TheLineageMoveBecomesAProbeOfTheFirstSeed) {
  BodyCompileBed bed;
  auto plan = bed.compile(gt("MATCH (n IS site) RETURN n AS m NEXT FILTER m.rating > 4 RETURN m.name AS name"));
  ASSERT_TRUE(plan) << plan.error().display();
  // The front item is the Seed of stage 1, where `m` is still called `n`. The FILTER was written
  // in stage 2 and reaches this Seed because `m` is that node carried unchanged through NEXT.
  const auto& seed = *plan->items.front().as<SeedItem>();
  // The kind decides which table seed.index points into; for NodeSource it is the plan's
  // node_sources.
  ASSERT_EQ(seed.kind, runtime::SeedKind::NodeSource);
  // Both the lookups and the variant access throw when the probe is missing or of another sort, so
  // a lost move fails the test here.
  const auto& probe = std::get<SeedProbe::Scalar>(plan->node_sources.at(seed.index).probes.at(0).probe);
  EXPECT_EQ(probe.property, "rating");
  EXPECT_EQ(probe.op, sql::CompareOp::Gt);
}

TEST(GqlBodyCompile, GroupingNamesEachAggregate) {
  struct Case {
    std::string body;
    std::vector<std::string> keys;
    std::vector<std::string> lines;
  };
  // An aggregate takes the name of its column. One that appears only in ORDER BY has no column and
  // is called `#1`. Returning `n.city` twice under two aliases still gives one grouping key.
  const std::vector<Case> cases = {
      {"MATCH (n IS site) RETURN n.city AS city, COUNT(*) AS c", {"n.city"}, {"c := COUNT(*)"}},
      {"MATCH (n IS site) RETURN n.city AS city ORDER BY COUNT(*) DESC", {"n.city"}, {"#1 := COUNT(*)"}},
      {"MATCH (n IS site) RETURN n.city AS city, n.city AS again, COUNT(*) AS c", {"n.city"}, {"c := COUNT(*)"}},
      {"MATCH (n IS site) RETURN COUNT(n.age) AS a, COUNT(DISTINCT n.age) AS b",
       {},
       {"a := COUNT(n.age)", "b := COUNT(DISTINCT n.age)"}},
  };
  for (const Case& c : cases) {
    BodyCompileBed bed;
    auto plan = bed.compile(gt(c.body));
    ASSERT_TRUE(plan) << c.body << ": " << plan.error().display();
    const AggregateItem* aggregate = nullptr;
    for (const PlanItem& item : plan->items) {
      // Keeps the first Aggregate of the plan and passes over later ones.
      if (!aggregate) aggregate = item.as<AggregateItem>();
    }
    ASSERT_NE(aggregate, nullptr) << c.body;
    EXPECT_EQ(aggregate->key_texts, c.keys) << c.body;
    EXPECT_EQ(aggregate->aggregate_lines, c.lines) << c.body;
  }

  // ARRAY_AGG of a whole group set is NULL only for an empty input.
  for (const auto& [body, nullable] : std::vector<std::pair<std::string, bool>>{
           {"MATCH (n IS site) RETURN ARRAY_AGG(n.age) AS a NEXT RETURN a", true},
           {"MATCH (n IS site) RETURN n.city AS city, ARRAY_AGG(n.age) AS a NEXT RETURN a", false}}) {
    BodyCompileBed bed;
    auto plan = bed.compile(gt(body));
    ASSERT_TRUE(plan) << plan.error().display();
    // The schema stage 1 hands to stage 2; the bodies end in a NEXT so that there is one. `a` is
    // the last column returned in both, so it is the last slot.
    const StageSchema& next = plan->stages.front().output.next;
    EXPECT_EQ(next.slots.back().nullable, nullable) << body;
  }
}

TEST(GqlBodyCompile, UnionColumnsUnifyAndNameTheRows) {
  BodyCompileBed bed;
  // Branch 1 returns an Int column and branch 2 a Real one. They meet as Float, whereas the BIGINT
  // and TEXT pair in the refusal cases does not unify.
  auto plan = bed.compile(gt("MATCH (n IS site) RETURN n.age AS x UNION MATCH (n IS site) RETURN n.score AS x"));
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->column_names, std::vector<std::string>{"x"});
  EXPECT_EQ(plan->column_types.at(0), GqlType::of(GqlType::Tag::Float));
}

TEST(GqlBodyCompile, ABodyHoldsAtMost65535Stages) {
  BodyCompileBed bed;
  auto statement = parse::parse_one(gt("RETURN 1 AS x"));
  ASSERT_TRUE(statement);
  // A copy, so that its list of stages can be grown. Parsing a text with that many stages is
  // avoided.
  GraphTableSelect select = *std::get<front::Statement::GraphTable>(statement->node).select;
  // Fills the body with copies of its single stage up to one more than the limit, the smallest
  // count that has to be refused.
  select.body.parts.resize(kMaxGqlStages + 1, select.body.parts.front());
  auto refused = compile_gql_body(select, bed.fixture.db(), bed.notices);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "unsupported: a GQL body of more than 65,535 stages");
}

TEST(GqlBodyCompile, TheGraphABodyReads) {
  {
    // `Base` in any case is the base graph, resolved and lowered at once.
    BodyCompileBed bed;
    // The context and the edge type are both known at compile time, so the plan is already
    // prepared. The next two blocks each take one of these away, first the edge type and then the
    // context, and prepared is null in both.
    auto plan = bed.compile("SELECT * FROM GRAPH_TABLE (Base MATCH (a IS site)-[IS t1]->(b) RETURN b.name AS n)");
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(std::get<GraphContextId>(plan->graph_context), GraphContextId{0});
    EXPECT_NE(plan->prepared, nullptr);
    EXPECT_TRUE(bed.notices.empty());
  }
  {
    // A known context over an edge type never written: each run resolves it.
    BodyCompileBed bed;
    // The context g1 is found and kept as an id; only the edge type is unknown, and that alone
    // keeps the plan from being prepared.
    auto plan = bed.compile(gt("MATCH (a IS site)-[IS never]->(b) RETURN b.name AS n"));
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_TRUE(std::holds_alternative<GraphContextId>(plan->graph_context));
    EXPECT_EQ(plan->prepared, nullptr);
  }
  {
    // A context the dictionary does not hold is kept by name, with a notice.
    BodyCompileBed bed;
    auto plan = bed.compile("SELECT * FROM GRAPH_TABLE (later MATCH (a IS site)-[IS t1]->(b) RETURN b.name AS n)");
    ASSERT_TRUE(plan) << plan.error().display();
    // The variant holds the name here and not an id, since there is no id to keep until an edge is
    // written.
    EXPECT_EQ(std::get<std::string>(plan->graph_context), "later");
    EXPECT_EQ(plan->prepared, nullptr);
    ASSERT_EQ(bed.notices.size(), 1u);
    EXPECT_EQ(bed.notices[0],
              "graph context `later` has no edge yet: every hop matches nothing until one is written, and the name "
              "is looked up again each time the statement runs");
  }
  {
    // No pattern crosses an edge: no context is looked up at all.
    BodyCompileBed bed;
    // The same unknown name as above, but without a hop: context 0 stands in the plan and no
    // notice is given.
    auto plan = bed.compile("SELECT * FROM GRAPH_TABLE (later MATCH (a IS site) RETURN a.name AS n)");
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(std::get<GraphContextId>(plan->graph_context), GraphContextId{0});
    EXPECT_TRUE(bed.notices.empty());
  }
}

// The reachability decision of the one path search of `body`: a Reach with
// its notes, or the rule that keeps the search.
std::string reach_outcome(const std::string& body) {
  // A refusal is returned as text too, so a case whose body does not compile shows the error in
  // the comparison.
  BodyCompileBed bed;
  auto plan = bed.compile(gt(body));
  if (!plan) return plan.error().display();
  // Items inside the branches of a union are added by hand below; a search that stands in a branch
  // would otherwise end as \"no search\".
  std::vector<const PlanItem*> items = flatten_plan_items(plan->items);
  for (const PlanItem& item : plan->items) {
    if (const auto* u = item.as<UnionItem>()) {
      for (const UnionBranch& b : u->branches) {
        for (const PlanItem* inner : flatten_plan_items(b.items)) items.push_back(inner);
      }
    }
  }
  // The first Reach or PathSearch found decides the answer, so a body passed in should hold a
  // single path search.
  for (const PlanItem* item : items) {
    // The notes are joined with semicolons: `Reach a Distinct; ACYCLIC` is the two notes `a
    // Distinct` and `ACYCLIC`, first what makes duplicates harmless and then what makes the lower
    // bound acceptable.
    if (const auto* r = item->as<ReachItem>()) return fmt::format("Reach {}", fmt::join(r->notes, "; "));
    if (const auto* p = item->as<PathSearchItem>()) {
      return fmt::format("rule {}: {}", p->not_reach_rule, p->not_reach_reason.value_or(""));
    }
  }
  return "no search";
}

TEST(GqlBodyCompile, ReachabilityDecision) {
  struct Case {
    std::string body;
    std::string outcome;
  };
  // Bounds are tested at their edges: an upper bound of 64 is a Reach and 65 falls under rule 7. A
  // lower bound of 1 is accepted when no walk can count its start as an end, either through
  // ACYCLIC or because the end is a person and the start a site; with neither, rule 5 applies. The
  // rule 4 cases show what may follow the search: a DISTINCT allows a Reach, but a LIMIT, COUNT(*)
  // or UNION ALL after it does not.
  const std::vector<Case> cases = {
      {"MATCH ACYCLIC (a IS site)-[IS t1]->{1,3}(b) RETURN DISTINCT b.name AS n", "Reach a Distinct; ACYCLIC"},
      {"MATCH ANY SHORTEST (a IS site)-[IS t1]->{0,64}(b) RETURN COUNT(*) AS c", "Reach ANY SHORTEST; lo = 0"},
      {"MATCH TRAIL (a IS site)-[IS t1]->{1,3}(b IS person) RETURN DISTINCT b.name AS n",
       "Reach a Distinct; the end's labels exclude the start"},
      {"MATCH (a IS site)-[IS t1]->{1,3}(b) RETURN DISTINCT b.name AS n",
       "rule 5: lo = 1 without ACYCLIC: a cycle can return to the start, which the node BFS never reports again"},
      {"MATCH (a IS site)-[IS t1]->{2,3}(b) RETURN DISTINCT b.name AS n",
       "rule 5: lo = 2: the node BFS sees a node at its first depth only"},
      {"MATCH ACYCLIC (a IS site)-[IS t1]->{1,65}(b) RETURN DISTINCT b.name AS n",
       "rule 7: hi = 65: the node BFS stops at 64 hops"},
      {"MATCH ACYCLIC (a IS site)-[IS t1]->{1,}(b) RETURN DISTINCT b.name AS n",
       "rule 7: an unbounded quantifier: the node BFS stops at 64 hops"},
      {"MATCH ACYCLIC (a IS site)-[IS t1|t2]->{1,3}(b) RETURN DISTINCT b.name AS n",
       "rule 1: edge type alternatives: the node BFS walks one type"},
      {"MATCH p = ACYCLIC (a IS site)-[IS t1]->{1,3}(b) RETURN DISTINCT b.name AS n",
       "rule 1: a path variable: the node BFS keeps no path to bind it"},
      {"MATCH ACYCLIC (a IS site)-[e IS t1]->{1,3}(b) LET k = COUNT(e) RETURN DISTINCT k",
       "rule 3: e is read after the pattern: the node BFS binds only the start and the end"},
      {"MATCH ACYCLIC (a IS site)-[IS t1]->{1,3}(b) RETURN b.name AS n",
       "rule 4: every path is a row and nothing after it removes duplicates: the node BFS gives one row per end"},
      {"MATCH ACYCLIC (a IS site)-[IS t1]->{1,3}(b) RETURN DISTINCT b.name AS n LIMIT 3",
       "rule 4: a LIMIT or OFFSET keeps rows in the order they arrive, and the node BFS delivers them in another"},
      {"MATCH ACYCLIC (a IS site)-[IS t1]->{1,3}(b) RETURN COUNT(*) AS c NEXT RETURN DISTINCT c",
       "rule 4: an aggregate that counts or sums rows sees one row per path, and the node BFS gives one per end"},
      {"MATCH ACYCLIC (a IS site)-[IS t1]->{1,3}(b) RETURN DISTINCT b.name AS n NEXT RETURN n AS m UNION ALL "
       "RETURN n AS m",
       "rule 4: a UNION after it reads its rows in branches, which may count them or keep their order"},
      // A branch is decided with what follows its UNION: here a Distinct.
      {"MATCH (x IS person) RETURN x.name AS n UNION MATCH ACYCLIC (a IS site)-[IS t1]->{1,3}(b) RETURN b.name AS n",
       "Reach a Distinct; ACYCLIC"},
      {"MATCH (x IS person) RETURN x.name AS n UNION ALL MATCH ACYCLIC (a IS site)-[IS t1]->{1,3}(b) "
       "RETURN b.name AS n",
       "rule 4: every path is a row and nothing after it removes duplicates: the node BFS gives one row per end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reach_outcome(c.body), c.outcome) << c.body;
  }
}

TEST(GqlBodyCompile, AVectorOrderReadsThroughTheSeedsIndex) {
  using Family = engine::catalog::IndexFamily;
  struct Case {
    std::vector<Family> families;
    std::optional<uint64_t> ef;
    std::string order;
    std::string note;  // empty: nothing applies
    std::string condition;
  };
  // The collection's indexes are named `v_` and the number of their family. The notes quote that
  // name, so it is computed here and not written out.
  const std::string vamana = "v_" + std::to_string(static_cast<int>(Family::VamanaGraph));
  const std::string exact = "v_" + std::to_string(static_cast<int>(Family::ExactVector));
  // The first four cases can use the index's order and differ in index family and setting. The
  // last two cannot: one sorts descending, the other has no LIMIT.
  const std::vector<Case> cases = {
      {{Family::ExactVector}, std::nullopt, "ORDER BY d LIMIT 5", "exact", "TRUE"},
      {{Family::ExactVector}, 64, "ORDER BY d LIMIT 5",
       "exact: SET LOCAL ef_search is unused, the column has no approximate index", "TRUE"},
      {{Family::VamanaGraph}, 64, "ORDER BY d LIMIT 5",
       "APPROXIMATE (ef=64) through `" + vamana +
           "` under SET LOCAL ef_search: the shortlist bounds the whole answer",
       "SET LOCAL ef_search is set"},
      {{Family::VamanaGraph}, std::nullopt, "ORDER BY d LIMIT 5",
       "exact: the column has no exact index, so the rows are read unordered and sorted whole; SET LOCAL "
       "ef_search reads `" +
           vamana + "` in order, APPROXIMATELY, and CREATE INDEX ... USING exact reads it in order exactly",
       "SET LOCAL ef_search is set"},
      {{Family::ExactVector}, std::nullopt, "ORDER BY d DESC LIMIT 5", "", ""},
      {{Family::ExactVector}, std::nullopt, "ORDER BY d", "", ""},
  };
  for (const Case& c : cases) {
    testing::VectorCollection points(3, c.families);
    // Set before compiling, because the wording of the note depends on it: with a Vamana index it
    // reads APPROXIMATE with a value and exact without one.
    local_ef_search() = c.ef;
    std::vector<std::string> notices;
    auto plan = BodyCompileBed::compile_in(
        points.db(), gt("MATCH (p IS points) RETURN p.v <-> $1 AS d " + c.order), notices);
    // Reset before the assertion: a failing ASSERT leaves the test at once, and the setting would
    // otherwise stay for the tests that run after it.
    local_ef_search().reset();
    ASSERT_TRUE(plan) << plan.error().display();
    const auto& seed = *plan->items.front().as<SeedItem>();
    const SortItem* sort = nullptr;
    for (const PlanItem& item : plan->items) {
      if (!sort) sort = item.as<SortItem>();
    }
    ASSERT_NE(sort, nullptr);
    // Without a usable order the Seed carries no note and the Sort has no input_order, so nothing
    // tells it that its rows may arrive sorted.
    if (c.note.empty()) {
      EXPECT_TRUE(seed.notes.empty()) << c.order;
      EXPECT_FALSE(sort->input_order) << c.order;
      continue;
    }
    ASSERT_EQ(seed.notes.size(), 1u);
    EXPECT_EQ(seed.notes[0].second, "ordered by (p.v <-> $1), " + c.note);
    // The same for exact and approximate indexes.
    EXPECT_EQ(seed.access_names, "vector_sidecars, vector_lanes");
    ASSERT_TRUE(sort->input_order);
    // input_order is an index into expression_texts and names the condition under which rows
    // arrive sorted. It is TRUE for an exact index. For a Vamana index it is the same text whether
    // or not ef was set while compiling, so that choice is left to the run.
    EXPECT_EQ(plan->expression_texts.at(*sort->input_order), c.condition);
    // Present even for the case compiled without ef on a Vamana index, where the rows are read
    // unordered.
    EXPECT_TRUE(plan->node_sources.at(seed.index).vector_order.has_value());
  }
}

TEST(GqlBodyCompile, CountParametersAreTypedOnce) {
  BodyCompileBed bed;
  auto plan = bed.compile(gt("MATCH (n IS site) RETURN n.name AS name OFFSET $2 LIMIT $2"));
  ASSERT_TRUE(plan) << plan.error().display();
  // The list holds zero-based indexes, so `$2` is 1, and it appears once although both OFFSET and
  // LIMIT use it.
  EXPECT_EQ(plan->count_parameters, std::vector<uint64_t>{1});
  ASSERT_EQ(plan->parameter_types.size(), 2u);
  // `$1` is never written in the statement. It still has an entry, because the table reaches up to
  // the highest number used, and that entry has no type.
  EXPECT_FALSE(plan->parameter_types[0]);
  EXPECT_EQ(plan->parameter_types[1], GqlType::of(GqlType::Tag::Int));
}

}  // namespace
}  // namespace dravino::lang::gql
