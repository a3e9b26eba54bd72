// The GQL Reach and path search operators, beside SQLite 3.
//
// 20,000 documents, each the source of 5 edges of one type to pseudo-random
// documents (100,000 edges). From one document, outgoing, 1 to 6 hops:
// Reach (the node BFS), ANY SHORTEST over (a)-[e]->{1,d}(b) (one row per
// end, the path rebuilt from predecessor arcs), and the enumeration of
// every ACYCLIC path of up to d edges, the work a pattern without a
// selector does for the same ends. SQLite keeps the edges in a table keyed
// by (src, dst) and answers with WITH RECURSIVE over (node, depth) and
// SELECT DISTINCT node. Each reports rows per second; the comparisons are
// the ratios of their times. The database is loaded once per process,
// outside the timings.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/gql/operator_tree.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace path_search_bench {

using namespace dravino::bench;
using namespace dravino::engine;
using namespace dravino::engine::query::gql;
using dravino::json::JsonValue;
using dravino::testing::TempDir;

constexpr uint64_t kDocuments = 20'000;
constexpr uint64_t kOutDegree = 5;
constexpr uint64_t kBatch = 2'000;

uint64_t target_of(uint64_t i, uint64_t j) { return (i * 7919 + (j + 1) * 104'729 + j * j * 31) % kDocuments; }

// Expression 0: the start node.
class StartEvaluator final : public GqlEvaluator {
 public:
  store::EntityId start;
  run::QueryResult<GqlValue> evaluate_value(uint32_t, GqlRow, EvalContext&) override { return GqlValue::node(start); }
  run::QueryResult<Truth> evaluate_condition(uint32_t, GqlRow, EvalContext&) override { return Truth::True; }
  run::QueryResult<std::optional<query::TypedQuery>> eval_host_form(uint32_t, database::Database&, GqlRow,
                                                                    EvalContext&) override {
    return std::nullopt;
  }
  run::QueryError overflow_error() override { return run::QueryError::database(Error::invalid_input("overflow")); }
};

SpecInput box(OperatorSpec::Body body) { return std::make_unique<OperatorSpec>(OperatorSpec{std::move(body)}); }

// (a)-[e]->{1,depth}(b) from slot 0 to slot 1, the edges as a list in slot 2.
OperatorSpec path_plan(PathSelector selector, PathMode mode, uint32_t depth) {
  auto position = [](std::optional<uint16_t> slot) { return AutomatonPosition{std::nullopt, std::nullopt, slot}; };
  AutomatonLink gap;
  gap.kind = AutomatonLink::Kind::NoEdge;
  AutomatonLink edge;
  edge.slot = 2;
  PathSearchSpec search;
  search.input = box(LetSpec{box(UnitSpec{3}), {{0, 0}}});
  search.selector = selector;
  search.automaton.positions = {position(0), position(std::nullopt), position(std::nullopt), position(1)};
  search.automaton.links = {gap, edge, gap};
  search.automaton.repeats = {RepeatSpan{depth, 1, 1, 2}};
  search.automaton.group_slots = {GroupSlot{2, GqlType::of(GqlType::Tag::Edge)}};
  search.automaton.mode = mode;
  return OperatorSpec{std::move(search)};
}

OperatorSpec reach_plan(uint32_t depth) {
  ReachSpec reach;
  reach.input = box(LetSpec{box(UnitSpec{2}), {{0, 0}}});
  reach.end_slot = 1;
  reach.lo = 1;
  reach.hi = depth;
  return OperatorSpec{std::move(reach)};
}

struct Graph {
  TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir / "db");
  std::vector<store::EntityId> ids;
  SqliteFile sqlite{"PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"};

  Graph() {
    must(db->begin_graph_write(), "graph");
    const uint32_t docs = must(db->create_collection("public", "docs", {}), "create");
    for (uint64_t i = 0; i < kDocuments; ++i) {
      ids.push_back(must(db->put(docs, fmt::format("d{:05}", i), JsonValue::object()), "put"));
      if (i % kBatch == kBatch - 1) must(db->commit(), "commit");
    }
    exec(sqlite.db(), "CREATE TABLE edges (src INTEGER, dst INTEGER, PRIMARY KEY (src, dst)) WITHOUT ROWID");
    exec(sqlite.db(), "BEGIN");
    Statement link(sqlite.db(), "INSERT OR IGNORE INTO edges VALUES (?, ?)");
    for (uint64_t i = 0; i < kDocuments; ++i) {
      for (uint64_t j = 0; j < kOutDegree; ++j) {
        must(db->link(ids[i], "next", ids[target_of(i, j)], JsonValue::object()), "link");
        sqlite3_bind_int64(link.get(), 1, static_cast<int64_t>(i));
        sqlite3_bind_int64(link.get(), 2, static_cast<int64_t>(target_of(i, j)));
        link.run();
      }
      if (i % (kBatch / kOutDegree) == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
    exec(sqlite.db(), "COMMIT");
  }

  // The rows of one run of `spec` from document 0.
  size_t run(const OperatorSpec& spec) {
    auto built = build_operator_tree(spec, {});
    if (!built) {
      fmt::print(stderr, "build failed: {}\n", built.error().display());
      std::abort();
    }
    StartEvaluator evaluator;
    evaluator.start = ids[0];
    run::QueryBudget budget;
    run::BudgetMeter meter(budget);
    GqlAccounting accounting(meter, budget, run::QueryWork{});
    GqlRunContext ctx{nullptr, *db, evaluator, {}, accounting, 1, std::nullopt};
    size_t rows = 0;
    for (;;) {
      auto row = built->op->next_row(ctx);
      if (!row) {
        fmt::print(stderr, "run failed: {}\n", row.error().display());
        std::abort();
      }
      if (!*row) return rows;
      ++rows;
    }
  }

  static Graph& loaded() {
    static Graph graph;
    return graph;
  }
};

void report(benchmark::State& state, size_t rows) {
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(static_cast<int64_t>(rows * state.iterations()));
}

void BM_OursReach(benchmark::State& state) {
  auto& graph = Graph::loaded();
  const OperatorSpec spec = reach_plan(static_cast<uint32_t>(state.range(0)));
  size_t rows = 0;
  for (auto _ : state) rows = graph.run(spec);
  report(state, rows);
}

void BM_OursAnyShortest(benchmark::State& state) {
  auto& graph = Graph::loaded();
  const OperatorSpec spec = path_plan(PathSelector::AnyShortest, PathMode::Walk, static_cast<uint32_t>(state.range(0)));
  size_t rows = 0;
  for (auto _ : state) rows = graph.run(spec);
  report(state, rows);
}

void BM_OursAcyclicEnumeration(benchmark::State& state) {
  auto& graph = Graph::loaded();
  const OperatorSpec spec = path_plan(PathSelector::All, PathMode::Acyclic, static_cast<uint32_t>(state.range(0)));
  size_t rows = 0;
  for (auto _ : state) rows = graph.run(spec);
  report(state, rows);
}

void BM_SqliteRecursive(benchmark::State& state) {
  auto& graph = Graph::loaded();
  Statement search(graph.sqlite.db(),
                   "WITH RECURSIVE reach(node, depth) AS (SELECT ?1, 0 UNION SELECT e.dst, reach.depth + 1 "
                   "FROM reach JOIN edges e ON e.src = reach.node WHERE reach.depth < ?2) "
                   "SELECT DISTINCT node FROM reach WHERE depth > 0");
  sqlite3_bind_int64(search.get(), 1, 0);
  sqlite3_bind_int64(search.get(), 2, state.range(0));
  size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    while (sqlite3_step(search.get()) == SQLITE_ROW) ++rows;
    sqlite3_reset(search.get());
  }
  report(state, rows);
}

BENCHMARK(BM_OursReach)->ArgName("hops")->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursAnyShortest)->ArgName("hops")->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursAcyclicEnumeration)->ArgName("hops")->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRecursive)->ArgName("hops")->DenseRange(1, 6)->Unit(benchmark::kMillisecond);

}  // namespace path_search_bench
