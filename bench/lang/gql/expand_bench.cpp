// A GQL chain over a graph of 10^5 nodes and 10^6 edges: scan every node,
// expand its outgoing edges of one type, keep the far nodes whose v is
// below 500, project both ends. Beside it SQLite 3 joins an edge table to a
// node table for the same rows; the chain prepared once against lowered
// at every run; and pages of 1 row against pages of 8192. All must count
// the same rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/engine/database/database.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/lower.h"
#include "lang/gql/page_run.h"
#include "support/engine_setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace expand_bench {

using namespace dravino;
using lang::gql::BoundExpr;
using lang::gql::GqlPlan;
using lang::gql::PlanItem;

// Builds a graph from two arithmetic formulas, runs a hand-assembled plan over it, and runs the
// equivalent join in SQLite over tables made from the same formulas. Graph counts the matching
// edges while it links them, and both benchmarks compare their row counts with that number.
// chain_plan() builds the operators directly, so no query text is parsed. A change to a formula or
// to the limit has to reach the graph, the plan and the SQL text alike.
constexpr int64_t kNodes = 100'000;
constexpr int64_t kFanOut = 10;
constexpr int64_t kLimitV = 500;

// 7919 shares no factor with 1000, so any 1,000 consecutive nodes take each value from 0 to 999
// once: node 1 gets 919, node 2 gets 838. Half of the nodes, 50,000, fall below kLimitV.
int64_t v_of(int64_t node) { return (node * 7919) % 1000; }
// For a fixed k, different nodes reach different targets, because 31 shares no factor with kNodes.
// Each node therefore receives ten edges, and 10 * 50,000 = 500,000 edges pass the filter. Node 0
// points to 1 for k = 0 and to 4,730 for k = 1.
int64_t target_of(int64_t node, int64_t k) { return (node * 31 + k * 104'729 + 1) % kNodes; }

struct Graph {
  dravino::testing::TempDir dir;
  std::unique_ptr<engine::database::Database> db = bench::open_unsynced(dir.path());
  uint32_t nodes = 0;
  int64_t expected = 0;

  Graph() {
    auto ok = [](const auto& r) {
      if (!r) std::abort();
    };
    ok(db->begin_graph_write());
    auto created = db->create_collection("public", "n", {});
    ok(created);
    nodes = *created;
    // Maps a node's number to the id the store gave it, which link() needs for both ends. All
    // nodes are put before any edge because a target may have a higher number than its source, as
    // with 0 to 1.
    std::vector<engine::store::EntityId> ids;
    ids.reserve(kNodes);
    for (int64_t i = 0; i < kNodes; ++i) {
      auto id = db->put(nodes, "k" + std::to_string(i), JsonValue{{"v", v_of(i)}});
      ok(id);
      ids.push_back(*id);
    }
    for (int64_t i = 0; i < kNodes; ++i) {
      for (int64_t k = 0; k < kFanOut; ++k) {
        const int64_t to = target_of(i, k);
        ok(db->link(ids[i], "t1", ids[to], JsonValue::object()));
        // The comparison adds 1 for an edge whose far node passes the filter, so the expected
        // count comes from the formulas and not from a query.
        expected += v_of(to) < kLimitV;
      }
      // Commits once per 10,000 source nodes, that is per 100,000 edges. The first of these also
      // carries the node puts above.
      if (i % 10'000 == 9'999) ok(db->commit());
    }
    ok(db->commit());
  }
};

Graph& graph() {
  static Graph g;
  return g;
}

GqlPlan chain_plan(const Graph& g) {
  GqlPlan plan;
  plan.leading_width = 2;
  plan.graph_context = engine::catalog::GraphContextId{0};
  // Appends to both vectors together so that an expression and its text share an index, and
  // returns that index. The filter gets 0 and the two projections get 1 and 2.
  const auto expression = [&plan](BoundExpr e) {
    plan.expressions.push_back(std::move(e));
    plan.expression_texts.emplace_back("e");
    return static_cast<uint32_t>(plan.expressions.size() - 1);
  };
  lang::gql::SeedItem seed;
  seed.collections = std::vector<engine::store::CollectionId>{{g.nodes}};
  plan.items.push_back(PlanItem{std::move(seed)});
  lang::gql::ExpandItem expand;
  // The type name has to equal the one passed to link() when the graph was built.
  expand.edge_types = std::vector<lang::gql::EdgeTypeRef>{std::string("t1")};
  // Slot 0 holds the scanned node and slot 1 the node at the far end; the filter and the
  // projection below refer to these numbers.
  expand.near_slot = 0;
  expand.far_slot = 1;
  plan.items.push_back(PlanItem{std::move(expand)});
  const uint32_t below = expression(BoundExpr{BoundExpr::Compare{
      lang::sql::CompareOp::Lt, lang::boxed(BoundExpr{BoundExpr::NodeProperty{1, "v"}}),
      lang::boxed(lang::gql::bound_literal(engine::query::gql::GqlValue::integer(kLimitV)))}});
  plan.items.push_back(PlanItem{lang::gql::FilterItem{below}});
  plan.items.push_back(
      PlanItem{lang::gql::ProjectItem{{expression(lang::gql::bound_slot(0)), expression(lang::gql::bound_slot(1))}, 2}});
  return plan;
}

// range(0): the page size; range(1): 1 when the chain is lowered once.
void BM_GqlScanExpandFilterProject(benchmark::State& state) {
  Graph& g = graph();
  GqlPlan plan = chain_plan(g);
  // Lowering here, ahead of the loop, keeps its cost out of the timing. With 0 the prepared member
  // stays unset.
  if (state.range(1) == 1) {
    auto lowered = lang::gql::lower_gql_operators(*g.db, engine::catalog::GraphContextId{0},
                                                  engine::query::gql::OperatorSpec{engine::query::gql::UnitSpec{2}},
                                                  2, plan.items);
    if (!lowered) std::abort();
    plan.prepared = std::make_shared<const engine::query::gql::OperatorSpec>(std::move(*lowered));
  }
  for (auto _ : state) {
    int64_t rows = 0;
    auto ran = lang::gql::run_gql_page(plan, *g.db, {}, static_cast<uint64_t>(state.range(0)),
                                       engine::run::QueryBudget{}, nullptr,
                                       [&rows](const lang::gql::GqlPage& page) -> lang::LangResult<void> {
                                         // The callback runs per page, so the rows are summed:
                                         // with a page size of 1, a single page is far from the
                                         // whole answer.
                                         rows += static_cast<int64_t>(page.rows.size());
                                         return {};
                                       });
    if (!ran) {
      state.SkipWithError(ran.error().display().c_str());
      return;
    }
    if (rows != g.expected) state.SkipWithError("the chain and the graph count different rows");
  }
  // Items are the edges expanded, 1,000,000 per iteration, not the 500,000 rows that survive the
  // filter. The SQLite side uses the same figure.
  state.SetItemsProcessed(state.iterations() * kNodes * kFanOut);
}
BENCHMARK(BM_GqlScanExpandFilterProject)
    ->Args({8192, 1})
    ->Args({8192, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_SqliteEdgeJoin(benchmark::State& state) {
  static sqlite3* db = [] {
    sqlite3* d = bench::open_in_memory(
        "CREATE TABLE node (id INTEGER PRIMARY KEY, key TEXT, v INTEGER);"
        "CREATE TABLE edge (src INTEGER, type INTEGER, dst INTEGER);");
    bench::exec(d, "BEGIN");
    bench::Statement node(d, "INSERT INTO node VALUES (?1, ?2, ?3)");
    bench::Statement edge(d, "INSERT INTO edge VALUES (?1, 1, ?2)");
    for (int64_t i = 0; i < kNodes; ++i) {
      sqlite3_bind_int64(node.get(), 1, i);
      node.text(2, "k" + std::to_string(i));
      sqlite3_bind_int64(node.get(), 3, v_of(i));
      node.run();
      for (int64_t k = 0; k < kFanOut; ++k) {
        sqlite3_bind_int64(edge.get(), 1, i);
        sqlite3_bind_int64(edge.get(), 2, target_of(i, k));
        edge.run();
      }
    }
    // The index is built after the inserts, which is cheaper than maintaining it row by row. It
    // contains all three edge columns, so the join can read edges from the index alone.
    bench::exec(d, "CREATE INDEX edge_by_src ON edge (src, type, dst); COMMIT");
    return d;
  }();
  const int64_t expected = graph().expected;
  for (auto _ : state) {
    // The join is prepared anew in each iteration. Its literals repeat values from above: type 1
    // is what the edge insert writes, and 500 must equal kLimitV.
    bench::Statement join(db,
                          "SELECT a.key, b.key FROM node a JOIN edge e ON e.src = a.id AND e.type = 1 "
                          "JOIN node b ON b.id = e.dst WHERE b.v < 500");
    int64_t rows = 0;
    while (sqlite3_step(join.get()) == SQLITE_ROW) ++rows;
    if (rows != expected) state.SkipWithError("SQLite and the graph count different rows");
  }
  state.SetItemsProcessed(state.iterations() * kNodes * kFanOut);
}
BENCHMARK(BM_SqliteEdgeJoin)->Unit(benchmark::kMillisecond);

}  // namespace expand_bench
