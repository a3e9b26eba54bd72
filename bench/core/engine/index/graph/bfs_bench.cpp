// The bounded breadth-first search and the endpoint lists, beside SQLite 3.
//
// Search: 50,000 documents, each the source of 20 edges of one type to
// pseudo-random documents (1,000,000 edges). From one document, outgoing,
// to depth 1, 2, 3 and to the end (every document reached, 1,000,000 edges
// examined: the largest edge work a search may do). SQLite keeps the same
// edges in a table keyed by (src, dst) and answers with WITH RECURSIVE: to a
// depth, a (node, depth) recursion with SELECT DISTINCT node; to the end, a
// node-only UNION, which expands every node once as the search does. Both
// report edges examined per second (items), counted once from the search's
// own levels; the comparison is the ratio of their times.
//
// Endpoint lists: 100,000 documents, each the source of three edges of
// "common" (every document is listed) and 1 in 100 of one "rare" edge too
// (1,000 listed, and the walk reads every edge of the others). Once from a
// database that keeps endpoint sets and once from one that keeps none,
// beside SQLite's SELECT DISTINCT src over a table keyed by (type, src, dst).
//
// All databases are loaded once per process, outside the timings.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/query/graph_search.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace bfs_bench {

using namespace dravino::bench;
using dravino::engine::database::Database;
using dravino::engine::catalog::EdgeKey;
using dravino::engine::catalog::EdgeTypeId;
using dravino::engine::catalog::GraphContextId;
using dravino::engine::store::EntityId;
using dravino::json::JsonValue;
using dravino::testing::TempDir;
using namespace dravino::engine::query;
using namespace dravino::engine::run;

constexpr uint64_t kSearchDocuments = 50'000;
constexpr uint64_t kOutDegree = 20;
constexpr uint64_t kListDocuments = 100'000;
constexpr uint64_t kBatch = 2'000;
constexpr int64_t kToTheEnd = 64;

// Edge j of document i (both from 0) goes to this document.
uint64_t target_of(uint64_t i, uint64_t j) { return (i * 7919 + (j + 1) * 104'729 + j * j * 31) % kSearchDocuments; }

// --- Ours.

struct SearchGraph {
  TempDir dir;
  std::unique_ptr<Database> db = open_unsynced(dir / "db");
  std::vector<EntityId> ids;

  SearchGraph() {
    must(db->begin_graph_write(), "graph");
    const uint32_t docs = must(db->create_collection("public", "docs", {}), "create");
    for (uint64_t i = 0; i < kSearchDocuments; ++i) {
      ids.push_back(must(db->put(docs, fmt::format("d{:05}", i), JsonValue::object()), "put"));
      if (i % kBatch == kBatch - 1) must(db->commit(), "commit");
    }
    for (uint64_t i = 0; i < kSearchDocuments; ++i) {
      for (uint64_t j = 0; j < kOutDegree; ++j) {
        must(db->link(ids[i], "next", ids[target_of(i, j)], JsonValue::object()), "link");
      }
      if (i % (kBatch / kOutDegree) == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
  }

  GraphResult search(uint64_t min_depth, uint64_t max_depth, bool include_start) {
    GraphTraversal t;
    t.start = ids[0];
    t.min_depth = min_depth;
    t.max_depth = max_depth;
    t.include_start = include_start;
    dravino::engine::run::BudgetMeter meter(dravino::engine::run::QueryBudget{});
    auto result = run_graph_search(*db, t, false, meter, BudgetMeter::Step::InterruptThenDeadline);
    if (!result) {
      fmt::print(stderr, "search failed: {}\n", result.error().display());
      std::abort();
    }
    return std::move(*result);
  }

  // Every entity up to one level short of the depth is expanded, each
  // examining all its edges.
  uint64_t edge_work(uint64_t depth) { return search(0, depth - 1, true).entities.size() * kOutDegree; }

  static SearchGraph& loaded() {
    static SearchGraph graph;
    return graph;
  }
};

void BM_OursBfs(benchmark::State& state) {
  auto& graph = SearchGraph::loaded();
  const auto depth = static_cast<uint64_t>(state.range(0));
  const uint64_t work = graph.edge_work(depth);
  size_t found = 0;
  for (auto _ : state) {
    found = graph.search(1, depth, false).entities.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["reached"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<int64_t>(work * state.iterations()));
}

// Endpoint lists: `sets` chooses a database that keeps endpoint sets.
struct ListGraph {
  TempDir dir;
  std::unique_ptr<Database> db = open_unsynced(dir / "db");
  uint32_t docs = 0;

  explicit ListGraph(bool sets) {
    must(db->begin_graph_write(), "graph");
    if (!sets) {
      // An edge already stored when the first link comes decides that none
      // are kept; it joins a collection of its own, and becomes a "common"
      // edge once that name takes the first type id.
      const uint32_t own = must(db->create_collection("public", "own", {}), "create");
      const EntityId e = must(db->put(own, "e", JsonValue::object()), "put");
      const auto none = must(dravino::engine::index::graph::encode_edge_properties(JsonValue::object()), "props");
      must(db->put_edge_entries(EdgeKey{e, EdgeTypeId{1}, e, GraphContextId{0}}, none), "edge");
    }
    docs = must(db->create_collection("public", "docs", {}), "create");
    std::vector<EntityId> ids;
    for (uint64_t i = 0; i < kListDocuments; ++i) {
      ids.push_back(must(db->put(docs, fmt::format("d{:06}", i), JsonValue::object()), "put"));
      if (i % kBatch == kBatch - 1) must(db->commit(), "commit");
    }
    for (uint64_t i = 0; i < kListDocuments; ++i) {
      for (uint64_t j = 1; j <= 3; ++j) {
        must(db->link(ids[i], "common", ids[(i + j * 7) % kListDocuments], JsonValue::object()), "link");
      }
      if (i % 100 == 0) must(db->link(ids[i], "rare", ids[(i + 1) % kListDocuments], JsonValue::object()), "link");
      if (i % 500 == 499) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
    if (db->has_feature(dravino::engine::catalog::FEATURE_ENDPOINT_SETS) != sets) std::abort();
  }

  static ListGraph& loaded(bool sets) {
    static ListGraph with(true), without(false);
    return sets ? with : without;
  }
};

// range(0): 1 with endpoint sets, 0 without; range(1): 0 common, 1 rare.
void BM_OursEndpointList(benchmark::State& state) {
  auto& graph = ListGraph::loaded(state.range(0) == 1);
  const auto type = must(graph.db->edge_type_id(state.range(1) ? "rare" : "common"), "type");
  size_t listed = 0;
  for (auto _ : state) {
    listed = must(graph.db->endpoint_entities(graph.docs, *type, 0, {}, nullptr), "list").size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(static_cast<int64_t>(listed * state.iterations()));
}

// --- SQLite.

// Steps `s` to the end; the number of rows.
size_t count(Statement& s) {
  size_t rows = 0;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(s.get(), 0));
    ++rows;
  }
  sqlite3_reset(s.get());
  return rows;
}

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE edges (src INTEGER, dst INTEGER, PRIMARY KEY (src, dst)) WITHOUT ROWID");
    exec(db, "CREATE TABLE typed (type TEXT, src INTEGER, dst INTEGER, PRIMARY KEY (type, src, dst)) WITHOUT ROWID");
    exec(db, "BEGIN");
    {
      Statement link(db, "INSERT OR IGNORE INTO edges VALUES (?, ?)");
      for (uint64_t i = 0; i < kSearchDocuments; ++i) {
        for (uint64_t j = 0; j < kOutDegree; ++j) {
          sqlite3_bind_int64(link.get(), 1, static_cast<int64_t>(i));
          sqlite3_bind_int64(link.get(), 2, static_cast<int64_t>(target_of(i, j)));
          link.run();
        }
      }
      Statement typed(db, "INSERT INTO typed VALUES (?, ?, ?)");
      const auto add = [&](const char* type, uint64_t src, uint64_t dst) {
        sqlite3_bind_text(typed.get(), 1, type, -1, SQLITE_STATIC);
        sqlite3_bind_int64(typed.get(), 2, static_cast<int64_t>(src));
        sqlite3_bind_int64(typed.get(), 3, static_cast<int64_t>(dst));
        typed.run();
      };
      for (uint64_t i = 0; i < kListDocuments; ++i) {
        for (uint64_t j = 1; j <= 3; ++j) add("common", i, (i + j * 7) % kListDocuments);
        if (i % 100 == 0) add("rare", i, (i + 1) % kListDocuments);
      }
    }
    exec(db, "COMMIT");
  }
  static Sqlite& loaded() {
    static Sqlite sqlite;
    return sqlite;
  }
};

void BM_SqliteBfs(benchmark::State& state) {
  const auto depth = static_cast<uint64_t>(state.range(0));
  const uint64_t work = SearchGraph::loaded().edge_work(depth);
  sqlite3* db = Sqlite::loaded().db;
  Statement search(db, depth == kToTheEnd
                           ? "WITH RECURSIVE reach(node) AS (SELECT ?1 UNION SELECT e.dst FROM reach JOIN edges e "
                             "ON e.src = reach.node) SELECT node FROM reach WHERE node != ?1"
                           : "WITH RECURSIVE reach(node, depth) AS (SELECT ?1, 0 UNION SELECT e.dst, reach.depth + 1 "
                             "FROM reach JOIN edges e ON e.src = reach.node WHERE reach.depth < ?2) "
                             "SELECT DISTINCT node FROM reach WHERE depth > 0");
  sqlite3_bind_int64(search.get(), 1, 0);
  if (depth != kToTheEnd) sqlite3_bind_int64(search.get(), 2, static_cast<int64_t>(depth));
  size_t found = 0;
  for (auto _ : state) found = count(search);
  state.counters["reached"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<int64_t>(work * state.iterations()));
}

void BM_SqliteEndpointList(benchmark::State& state) {
  sqlite3* db = Sqlite::loaded().db;
  Statement list(db, "SELECT DISTINCT src FROM typed WHERE type = ? ORDER BY src");
  sqlite3_bind_text(list.get(), 1, state.range(0) ? "rare" : "common", -1, SQLITE_STATIC);
  size_t listed = 0;
  for (auto _ : state) listed = count(list);
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(static_cast<int64_t>(listed * state.iterations()));
}

BENCHMARK(BM_OursBfs)->ArgName("depth")->Arg(1)->Arg(2)->Arg(3)->Arg(kToTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteBfs)->ArgName("depth")->Arg(1)->Arg(2)->Arg(3)->Arg(kToTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursEndpointList)
    ->ArgNames({"sets", "rare"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteEndpointList)->ArgName("rare")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace bfs_bench
