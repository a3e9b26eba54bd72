// EXPLAIN of GQL statements over a small graph: the whole text of a
// two-stage statement, then the lines that each plan shape adds (headers,
// slots, applies, searches, pages, late-bound names), the run's totals over
// more than one page, an index seed's step read from the plan alone, and a
// failed run that returns its error and no text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/explain/explain_gql.h"
#include "lang/front/statement.h"
#include "lang/gql/body_compile.h"
#include "lang/gql/explain_steps.h"
#include "lang/gql/page_run.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"

namespace dravino::lang::explain {
namespace {

using engine::store::Column;
using engine::store::Kind;
using value::ParamValue;

// site a (rating 5) -t1-> b (3) -t1-> c (4); person p.
class ExplainGqlGraph {
 public:
  // Sets up the rows and edges that the expected texts count. The work line in TwoStagesReadWhole
  // depends on there being exactly three sites and two t1 edges, so an extra row or edge here
  // changes those numbers as well as the answers.
  ExplainGqlGraph() {
    auto& db = fixture.db();
    testing::must(db.begin_graph_write());
    site = fixture.add_collection(
        "site", {Column{"name", Kind::Text}, Column{"city", Kind::Text}, Column{"rating", Kind::Int}});
    const uint32_t person = fixture.add_collection("person", {Column{"name", Kind::Text}});
    // The keys matter as much as the fields: the path cases seed with a._key = 's1', which is this
    // row. The value returned by put is what link takes as an edge end, so the three sites must be
    // stored before they can be joined.
    const auto a = testing::must(db.put(site, "s1", JsonValue::parse(R"({"name":"a","city":"x","rating":5})")));
    const auto b = testing::must(db.put(site, "s2", JsonValue::parse(R"({"name":"b","city":"x","rating":3})")));
    const auto c = testing::must(db.put(site, "s3", JsonValue::parse(R"({"name":"c","city":"y","rating":4})")));
    // The person's handle is dropped because p takes part in no edge. Statements that match a
    // person and then a t1 hop can therefore compile and print their plan while finding no hop to
    // follow.
    testing::must(db.put(person, "p1", JsonValue::parse(R"({"name":"p"})")));
    // Both edges use the type t1 in the base graph and point one way, so the last site has no
    // outgoing hop. Cases that expect an unused edge type or an unused graph context rely on
    // nothing being linked under `nope` or in `g`.
    testing::must(db.link(a, "t1", b, JsonValue::object()));
    testing::must(db.link(b, "t1", c, JsonValue::object()));
  }

  // Parses the text and compiles the GRAPH_TABLE body inside it, without running anything. A parse
  // error is moved out to the caller as the result; the compiler's remarks go into the caller's
  // notices. The parsed statement is local and is destroyed on return, so callers work from the
  // plan alone.
  LangResult<gql::GqlPlan> plan(const std::string& sql, std::vector<std::string>& notices) {
    auto statement = parse::parse_one(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // std::get throws if the statement parsed into another kind of node, so sql must be a
    // statement whose node is a GraphTable, as every statement in these tests is.
    return gql::compile_gql_body(*std::get<front::Statement::GraphTable>(statement->node).select, fixture.db(),
                                 notices);
  }

  // The EXPLAIN text, or the error's display text.
  std::string explain(const std::string& sql, std::vector<ParamValue> params = {}) {
    // The notices filled while compiling are handed on to explain_gql, which is how a line such as
    // "notice: graph context `g` has no edge yet" can reach the text. Parameters go only to
    // explain_gql, never to the compile step, so a bad parameter value can't fail before that
    // call.
    std::vector<std::string> notices;
    auto compiled = plan(sql, notices);
    // Compile errors and run errors are both flattened to their display string. A test that
    // expects plan text then shows the real error in its failure message, and a test that expects
    // an error can compare the string directly.
    if (!compiled) return compiled.error().display();
    auto text = explain_gql(fixture.db(), *compiled, params, notices);
    return text ? *text : text.error().display();
  }

  testing::CatalogFixture fixture;
  // Id of the site collection, kept after construction because the index test needs it to attach
  // indexes to that collection. It is 0 only until the constructor assigns it.
  uint32_t site = 0;
};

// Puts the body in as a format argument, not as part of the format string, so braces in GQL such
// as {0,3} or EXISTS { ... } pass through unchanged.
std::string base_graph(std::string_view body) { return fmt::format("SELECT * FROM GRAPH_TABLE (base {})", body); }

TEST(ExplainGql, TwoStagesReadWhole) {
  ExplainGqlGraph g;
  const std::string text = g.explain(
      base_graph("MATCH (a IS site)-[e IS t1]->(b) RETURN a.name AS an, b.rating AS r NEXT FILTER r > 3 "
                 "RETURN an ORDER BY an LIMIT 10"));
  // The whole text is compared, so any change of wording, spacing or charge shows here. The
  // numbers follow from the graph: the scan yields 3 sites (candidates=3), the hop yields 2 rows,
  // so binding_rows is 3 + 2 = 5. Those rows carry r = 3 and r = 4; the filter r > 3 keeps one,
  // hence "rows: 1". Step numbers run on across NEXT, from 1-3 in the first stage to 4-7 in the
  // second.
  EXPECT_EQ(text,
            "GQL plan over graph `base` (the base graph), 2 stages\n"
            "statement: GRAPH_TABLE (base MATCH (a:site)-[e:t1]->(b) RETURN a.name AS an, b.rating AS r NEXT FILTER "
            "(r > 3) RETURN an ORDER BY an LIMIT 10)\n"
            "stage 1:\n"
            "  slots:\n"
            "    0 a: node of site, never null, bound at pattern 1 position 0\n"
            "    1 e: edge of t1, never null, bound at pattern 1 position 1\n"
            "    2 b: node of any collection, never null, bound at pattern 1 position 2\n"
            "  operators, first to last:\n"
            "    1. Seed a: SCAN of site -- charges candidates, binding_rows\n"
            "    2. Expand a -[e:t1]-> b: outgoing edges, b a new node of any collection -- charges graph_edges, "
            "binding_rows\n"
            "    3. Project an := a.name, r := b.rating -- charges primary_reads, graph_edges\n"
            "NEXT: stage 2 reads the rows stage 1 returned, and nothing else of them\n"
            "stage 2:\n"
            "  slots:\n"
            "    0 an: TEXT, nullable, returned by stage 1\n"
            "    1 r: TEXT, nullable, returned by stage 1\n"
            "  operators, first to last:\n"
            "    4. Filter as the FILTER statement: (r > 3) -- charges primary_reads, graph_edges\n"
            "    5. Project an := an -- charges primary_reads, graph_edges\n"
            "    6. Sort by an -- stable; holds sort_bytes (only offset + limit rows under a LIMIT)\n"
            "    7. Page LIMIT 10 -- a skipped row is charged where it was produced; a reached LIMIT stops the input\n"
            "  columns: an TEXT\n"
            "budget: every operator stops at the deadline and at a cancel; the work it charges (the resources above, "
            "and binding_rows) is bounded by the caller's budget, and the memory resources (sort_bytes, list_bytes, "
            "queue_entries, predecessor_arcs) by their fixed caps, which no budget lifts\n"
            "rebind: yes -- a GQL plan folds no parameter value: every $n is read when an execution opens\n"
            "rows: 1 in 1 page(s)\n"
            "work: candidates=3 primary_reads=4 row_decodes=4 scalar_postings=0 spatial_postings=0 text_postings=0 "
            "text_tokens=0 graph_edges=5 graph_visited=0 vector_locators=0 vector_sidecars=0 vector_lanes=0 "
            "key_postings=0 groups=0 output_bytes=0 binding_rows=5 path_states=0 queue_entries=1 predecessor_arcs=0 "
            "sort_bytes=242 list_bytes=0\n");
}

// Each plan shape and the lines it must print.
TEST(ExplainGql, PlanShapesPrintTheirLines) {
  // One graph serves every case. The cases only read it, so their order doesn't matter and a new
  // case can be added anywhere as long as it writes nothing.
  ExplainGqlGraph g;
  struct Case {
    std::string sql;
    std::vector<std::string> lines;
    std::vector<ParamValue> params = {};
  };
  // Each entry is a statement, the fragments its text must contain, and its parameters where it
  // has a $n. A fragment with leading spaces also pins the nesting depth, and one ending in \n
  // pins the end of the line; one that starts mid-line leaves the step or slot number open.
  // Adjacent literals join into one fragment, so the outer SELECT case also checks that its two
  // lines follow each other directly.
  const std::vector<Case> cases = {
      {"SELECT * FROM GRAPH_TABLE (BASE MATCH (n IS person) RETURN n.name AS name)",
       {"GQL plan over graph `BASE` (the base graph), 1 stage\n"}},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (n IS person) RETURN n.name AS name)",
       {"GQL plan over graph `g` (not read: no pattern has an edge), 1 stage\n",
        "rebind: yes -- a GQL plan folds no parameter value: every $n is read when an execution opens\n"}},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (n IS person)-[IS t1]->(m) RETURN n.name AS name)",
       {"GQL plan over graph `g` (a named context no edge has used yet: looked up again each time the statement "
        "runs), 1 stage\n",
        "rebind: yes -- a GQL plan folds no parameter value: every $n is read when an execution opens, and the names "
        "no edge has used yet are looked up again then\n",
        "notice: graph context `g` has no edge yet"}},
      {base_graph("MATCH (n IS site)-[IS nope]->(m) RETURN n.name AS name"),
       {"         edge type `nope`: no edge has used it yet; the hop matches nothing until one is written, and the "
        "name is looked up again each time the statement runs\n",
        "every $n is read when an execution opens, and the names no edge has used yet are looked up again then\n"}},
      {base_graph("MATCH (n)-[e]->(m) RETURN n.name AS name"),
       {"    0 n: node of any collection, never null, bound at pattern 1 position 0\n",
        ": edge of any type, never null, bound at pattern 1 position 1\n", "-[e]->"}},
      {base_graph("MATCH (a IS person) OPTIONAL MATCH (a)-[IS t1]->(m IS site WHERE m.rating > 3) "
                  "RETURN a.name AS an, m.name AS mn"),
       {"every row steps 2.1-2.2 give from it, or that row once with m NULL when they give none",
        "      2.1. Seed a: the node already bound in a -- charges binding_rows\n",
        "           far filter, per far node: (m.rating > 3) -- charges primary_reads\n"}},
      {base_graph("MATCH (a IS site) RETURN a.name AS an NEXT MATCH (p IS person) RETURN an, p.name AS pn"),
       {"Seed p: SCAN of person -- charges candidates, binding_rows, re-evaluated per input row\n",
        "NEXT: stage 2 reads the rows stage 1 returned, and nothing else of them\n",
        "    0 an: TEXT, nullable, returned by stage 1\n"}},
      {base_graph("MATCH ANY SHORTEST (a IS site WHERE a._key = 's1')-[IS t1]->{0,3}(b) RETURN b.name AS n"),
       {"admitted by rules 1, 2, 3, 4 (ANY SHORTEST), 5 (lo = 0), 6, 7 of GQL_PROFILE_DESIGN §4.6\n"}},
      {base_graph("MATCH (a IS site WHERE a._key = 's1')-[IS t1]->{1,3}(b) RETURN DISTINCT b.name AS n"),
       {"not Reach: rule 5 fails -- lo = 1 without ACYCLIC: "}},
      {base_graph("MATCH (n IS site) RETURN n.name AS name ORDER BY name OFFSET $1 LIMIT 10"),
       {"Page OFFSET $1 LIMIT 10 -- a skipped row is charged where it was produced; a reached LIMIT stops the "
        "input\n"},
       {ParamValue(int64_t{1})}},
      {base_graph("MATCH (a IS site) CALL (a) { MATCH (a)-[IS t1]->(b) RETURN b.name AS bn } RETURN a.name AS an, bn"),
       {"b: node of any collection, never null, bound at pattern 2 position 2, local to a CALL body\n"}},
      {base_graph("MATCH (a IS site) FILTER EXISTS { (a)-[IS t1]->(c) } RETURN a.name AS an"),
       {"c: node of any collection, never null, bound at pattern 2 position 2, local to an EXISTS body\n"}},
      {base_graph("MATCH (n IS site) RETURN n.city AS c UNION ALL MATCH (n IS person) RETURN n.name AS c"),
       {"  branch 1 slots:\n", "  branch 2 slots:\n",
        "    1. Union ALL of 2 branches: branch order, then row order -- branch 1 is steps 1.1-1.2, branch 2 is steps "
        "1.3-1.4; charges nothing of its own\n",
        "      1.3. Seed n: SCAN of person -- charges candidates, binding_rows\n"}},
      {base_graph("MATCH (a IS site) FILTER NOT EXISTS { (a)-[IS t1]->() } RETURN a.name AS an"),
       {"ExistsApply NOT EXISTS: per input row, steps 2.1-2.2 run from it until their first row; the row is kept "
        "when they give none -- charges nothing itself; the steps are rebuilt for each input row\n"}},
      {base_graph("MATCH (a IS site) CALL (a) { MATCH (a)-[IS t1]->(b) RETURN b.name AS bn } RETURN a.name AS an, bn"),
       {"CallApply: per input row, steps 2.1-2.3 run from it to the end; each row they give extends the input row "
        "with bn; an input row they give none is dropped -- charges binding_rows; the steps are rebuilt for each "
        "input row\n",
        "      2.3. Project bn := b.name -- charges primary_reads, graph_edges\n"}},
      {base_graph("FOR x IN [1, 2, 2] LET y = x * 2 RETURN DISTINCT y, COUNT(*) AS k"),
       {"Unnest x := each element of [1, 2, 2], in list order -- charges binding_rows, holds list_bytes\n",
        "Let y := (x * 2) -- charges primary_reads, graph_edges\n",
        "Aggregate by y: k := COUNT(*) -- folds the whole input first; holds groups, sort_bytes, list_bytes; "
        "charges binding_rows\n",
        "    5. Distinct -- holds sort_bytes\n"}},
      {"SELECT n FROM GRAPH_TABLE (base MATCH (a IS site) RETURN a.name AS n)",
       {"outer SELECT: reads the rows stage 1 returned, as the relation's columns, and nothing else of them\n"
        "stage 2 (the outer SELECT):\n"}},
  };
  // Fragments are looked up independently, so their order in the text isn't checked. EXPECT rather
  // than ASSERT lets the remaining cases run after a miss, and the message prints both the
  // statement and the full text, or the error text when the statement failed.
  for (const Case& c : cases) {
    const std::string text = g.explain(c.sql, c.params);
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << c.sql << "\n" << text;
  }
}

// Over two pages the work line adds the counters and keeps the largest
// page's held resources, as the pages themselves report them.
TEST(ExplainGql, TotalsFoldThePagesOfTheRun) {
  ExplainGqlGraph g;
  std::string list;
  // Builds "0, 1, 2, ..., 8999"; the separator goes before each element except the first. The 9000
  // rows come from this list alone, so the small graph doesn't limit the row count.
  for (int i = 0; i < 9000; ++i) list += fmt::format("{}{}", i ? ", " : "", i);
  const std::string sql = base_graph(fmt::format("FOR x IN [{}] RETURN x", list));

  std::vector<std::string> notices;
  auto plan = g.plan(sql, notices);
  ASSERT_TRUE(plan) << plan.error().display();
  std::vector<engine::run::QueryWork> pages;
  // Runs the same statement directly with the largest page size to learn what each page reports.
  // The expected totals are computed from these reports instead of being written down, so they
  // follow the engine when its charges change.
  ASSERT_TRUE(gql::run_gql_page(*plan, g.fixture.db(), {}, gql::kLargestGqlPage, gql::gql_statement_budget(), nullptr,
                                [&](const gql::GqlPage& page) -> LangResult<void> {
                                  // Copies the page's work, since the page is only lent to the
                                  // callback by reference, and returns success.
                                  pages.push_back(page.work);
                                  return {};
                                }));
  // Must be an ASSERT: sum and most below index pages[0] and pages[1], and would read out of
  // bounds with fewer pages.
  ASSERT_EQ(pages.size(), 2u);
  // Counters of work done add up over pages, while held memory is a peak. Pages holding 100 and 40
  // bytes would give a largest value of 100, not 140.
  const auto sum = [&](uint64_t engine::run::QueryWork::*c) { return pages[0].*c + pages[1].*c; };
  const auto most = [&](uint64_t engine::run::QueryWork::*c) { return std::max(pages[0].*c, pages[1].*c); };
  using W = engine::run::QueryWork;
  // This is a second, separate run of the statement. It can be compared with the first because
  // nothing is written in between.
  const std::string text = g.explain(sql);
  EXPECT_NE(text.find("rows: 9000 in 2 page(s)\n"), std::string::npos) << text;
  // Checks the tail of the work line, from binding_rows to its end. Only binding_rows and
  // path_states are summed; the four after them are held resources and take the larger page.
  EXPECT_NE(text.find(fmt::format(" binding_rows={} path_states={} queue_entries={} predecessor_arcs={} sort_bytes={} "
                                  "list_bytes={}\n",
                                  sum(&W::binding_rows), sum(&W::path_states), most(&W::queue_entries),
                                  most(&W::predecessor_arcs), most(&W::sort_bytes), most(&W::list_bytes))),
            std::string::npos)
      << text;
}

// An index seed's step is written from the plan alone, so it reads the same
// whether or not its run can take the index yet.
TEST(ExplainGql, IndexSeedStepNamesItsIndexes) {
  ExplainGqlGraph g;
  auto& db = g.fixture.db();
  // Both tuples deduce to the same type, which the braced list in the range-for needs. A further
  // index must keep to two string literals and a Kind.
  for (const auto& [name, field, kind] : {std::tuple{"site_rating", "rating", Kind::Int},
                                          std::tuple{"site_city", "city", Kind::Text}}) {
    auto index = testing::must(db.index_descriptor(g.fixture.add_scalar_index(g.site, name, field, kind)));
    // The descriptor is a local copy, so setting its state to Ready reaches the catalog only
    // through the write that follows.
    index.lifecycle = engine::catalog::IndexLifecycle{engine::catalog::IndexState::Ready, 0};
    testing::must(db.write_index_descriptor(index));
  }
  // Compiles the body and prints only the first item of the plan, which is the seed, without
  // executing it. The prefix is the step number to print and per_input_row adds the "re-evaluated
  // per input row" ending. A compile error comes back as its text, so it shows up in the
  // comparison.
  const auto first_step = [&](const std::string& body, std::string_view prefix, bool per_input_row) {
    std::vector<std::string> notices;
    auto plan = g.plan(base_graph(body), notices);
    if (!plan) return plan.error().display();
    // A reference into the plan, which stays alive until the lambda returns; the scope passed to
    // the printer is built from this stage's schema and output names.
    const gql::StageRecord& stage = plan->stages.front();
    std::string steps;
    gql::explain_gql_steps(*plan, plan->items.front(), prefix, per_input_row,
                           gql::StepScope{stage.schema, stage.output.projected_names}, steps);
    return steps;
  };
  EXPECT_EQ(first_step("MATCH (n IS site WHERE n.rating = 3) RETURN n.name AS name", "1", false),
            "    1. Seed n: index `site_rating` on site (rating = 3) -- charges scalar_postings, candidates, "
            "binding_rows\n");
  // Same body as above with a nested number: "2.1" is indented by six spaces where "1" gets four,
  // and the per-row remark is added to the end of the charges.
  EXPECT_EQ(first_step("MATCH (n IS site WHERE n.rating = 3) RETURN n.name AS name", "2.1", true),
            "      2.1. Seed n: index `site_rating` on site (rating = 3) -- charges scalar_postings, candidates, "
            "binding_rows, re-evaluated per input row\n");
  // Two equality tests on separately indexed fields give one seed step that intersects both
  // indexes, not a seed followed by a filter step.
  EXPECT_EQ(first_step("MATCH (n IS site WHERE n.rating = 3 AND n.city = 'x') RETURN n.name AS name", "1", false),
            "    1. Seed n: indexes on site, intersected: `site_rating` (rating = 3) AND `site_city` (city = 'x') -- "
            "charges scalar_postings, candidates, binding_rows\n");
}

// The statement runs before anything is written: its failure is the answer.
TEST(ExplainGql, AFailedRunAnswersItsErrorAlone) {
  ExplainGqlGraph g;
  // The divisor is zero for the site with rating 3 (3 - 3), so the failure depends on stored data
  // and appears only when rows are evaluated. Comparing the whole string shows that no plan text
  // comes before the error.
  EXPECT_EQ(g.explain(base_graph("MATCH (n IS site) RETURN 1 / (n.rating - 3) AS q")),
            "division by zero (SQLSTATE 22012)");
  // The statement itself compiles, since plan() never sees the parameters; the value -1 is refused
  // once explain_gql receives it. It lies just below the accepted range, which starts at 0 and
  // ends at the largest signed 64-bit integer.
  EXPECT_EQ(g.explain(base_graph("MATCH (n IS site) RETURN n.name AS name LIMIT $1"), {ParamValue(int64_t{-1})}),
            "parameter: $1 is an OFFSET or LIMIT count: an integer from 0 to 9223372036854775807, not Int(-1)");
}

}  // namespace
}  // namespace dravino::lang::explain
