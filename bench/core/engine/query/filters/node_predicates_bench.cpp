// Searches under node predicates, beside SQLite 3.
//
// 131,072 documents with an indexed Int n: the even ones hold n = 1 and
// pass the predicate n = 1, the odd ones hold 0. Each is the source of 6
// edges to pseudo-random documents (786,432 edges). From document 0,
// outgoing, to the end: the search reaches the passing documents (nearly
// all 65,535 of them, the most a search may visit besides its start) and
// refuses each failing one at its first reach, once under the member form
// (a set of n = 1 built before the timing) and once under the posting form
// (one index posting per test). SQLite keeps the same edges keyed by (src,
// dst) and the documents with an index on (n, id), and answers with a
// node-only WITH RECURSIVE UNION that joins each reached edge's end to the
// property: by the document's key (one lookup per edge, like the posting
// form) or by membership of the subquery of n = 1 (the set form). Each is
// timed as the median of three; the ratio of two medians compares them.
//
// The node test alone: every document tested once by a fresh traversal's
// test, per form; items are node tests.
//
// All databases are loaded once per process, outside the timings.
#include <sqlite3.h>

#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/filters/node_predicates.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/query/membership/range_members.h"
#include "core/engine/store/scalar_key.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace node_predicates_bench {

using namespace dravino::bench;
using dravino::engine::database::Database;
using dravino::engine::query::cursors::NodePredicate;
using dravino::engine::query::filters::GraphNodePredicates;
using dravino::engine::run::BudgetMeter;
using dravino::engine::run::QueryBudget;
using dravino::engine::store::EntityId;
using dravino::json::JsonValue;
using dravino::testing::TempDir;
namespace query = dravino::engine::query;

constexpr uint64_t kDocuments = 131'072;
constexpr uint64_t kOutDegree = 6;
constexpr uint64_t kBatch = 2'000;

uint64_t target_of(uint64_t i, uint64_t j) { return (i * 7919 + (j + 1) * 104'729 + j * j * 31) % kDocuments; }
int64_t value_of(uint64_t i) { return i % 2 == 0 ? 1 : 0; }

// --- Ours.

struct Graph {
  TempDir dir;
  std::unique_ptr<Database> db = open_unsynced(dir / "db");
  std::vector<EntityId> ids;
  std::vector<NodePredicate> member, posting;

  Graph() {
    must(db->begin_graph_write(), "graph");
    const uint32_t docs =
        must(db->create_collection("public", "docs", {{{"n", dravino::engine::store::Kind::Int}}}), "create");
    const auto index = must(db->index_descriptor(add_scalar_index(*db, docs, "by_n", "n")), "index");
    for (uint64_t i = 0; i < kDocuments; ++i) {
      ids.push_back(must(db->put(docs, fmt::format("d{:06}", i), JsonValue::object({{"n", value_of(i)}})), "put"));
      if (i % kBatch == kBatch - 1) must(db->commit(), "commit");
    }
    for (uint64_t i = 0; i < kDocuments; ++i) {
      for (uint64_t j = 0; j < kOutDegree; ++j) {
        must(db->link(ids[i], "next", ids[target_of(i, j)], JsonValue::object()), "link");
      }
      if (i % (kBatch / kOutDegree) == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");

    const JsonValue one(int64_t{1});
    auto key = must(dravino::engine::store::ScalarKey::encode_value(dravino::engine::store::Kind::Int, &one), "key");
    posting.push_back({NodePredicate::Equal{index, key}});
    BudgetMeter meter(QueryBudget{});
    const query::ScalarKeyRange ones = query::ScalarKeyRange::Exact{key};
    auto set = query::membership::collect_scalar_range_members(*db, index, ones, meter, BudgetMeter::Step::Deadline);
    if (!set) {
      fmt::print(stderr, "set: {}\n", set.error().display());
      std::abort();
    }
    member.push_back({NodePredicate::Scalar{index, std::move(*set), ones}});
  }

  const std::vector<NodePredicate>& predicates(bool posting_form) const { return posting_form ? posting : member; }

  // The entities reached and the work charged.
  std::pair<size_t, dravino::engine::run::QueryWork> search(bool posting_form) {
    GraphNodePredicates predicates(this->predicates(posting_form));
    query::GraphTraversal t;
    t.start = ids[0];
    t.max_depth = 64;
    t.node_predicates = &predicates;
    BudgetMeter meter(QueryBudget{});
    auto result = query::run_graph_search(*db, t, false, meter, BudgetMeter::Step::InterruptThenDeadline);
    if (!result) {
      fmt::print(stderr, "search failed: {}\n", result.error().display());
      std::abort();
    }
    return {result->entities.size(), meter.used()};
  }

  static Graph& loaded() {
    static Graph graph;
    return graph;
  }
};

// range(0): 0 the member form, 1 the posting form.
void BM_OursPredicateSearch(benchmark::State& state) {
  auto& graph = Graph::loaded();
  const bool posting_form = state.range(0) == 1;
  std::pair<size_t, dravino::engine::run::QueryWork> run;
  for (auto _ : state) {
    run = graph.search(posting_form);
    benchmark::DoNotOptimize(run.first);
  }
  state.counters["reached"] = static_cast<double>(run.first);
  state.counters["edges"] = static_cast<double>(run.second.graph_edges);
  state.counters["postings"] = static_cast<double>(run.second.scalar_postings);
  state.SetItemsProcessed(static_cast<int64_t>(run.first * state.iterations()));
}

// range(0): as above; every document once, half of them passing.
void BM_OursNodeTest(benchmark::State& state) {
  auto& graph = Graph::loaded();
  GraphNodePredicates predicates(graph.predicates(state.range(0) == 1));
  BudgetMeter meter(QueryBudget{});
  for (auto _ : state) {
    dravino::engine::index::graph::TraversalNodeTest test(*graph.db, &predicates, meter,
                                                          BudgetMeter::Step::InterruptThenDeadline);
    size_t passed = 0;
    for (const EntityId& e : graph.ids) passed += must(test.test(e.sequence, e.collection.value), "test") ? 1 : 0;
    if (passed != kDocuments / 2) std::abort();
  }
  state.SetItemsProcessed(static_cast<int64_t>(kDocuments * state.iterations()));
}

// --- SQLite.

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE edges (src INTEGER, dst INTEGER, PRIMARY KEY (src, dst)) WITHOUT ROWID; "
             "CREATE TABLE docs (id INTEGER PRIMARY KEY, n INTEGER); CREATE INDEX by_n ON docs (n, id)");
    exec(db, "BEGIN");
    {
      Statement doc(db, "INSERT INTO docs VALUES (?, ?)");
      for (uint64_t i = 0; i < kDocuments; ++i) {
        sqlite3_bind_int64(doc.get(), 1, static_cast<int64_t>(i));
        sqlite3_bind_int64(doc.get(), 2, value_of(i));
        doc.run();
      }
      Statement link(db, "INSERT OR IGNORE INTO edges VALUES (?, ?)");
      for (uint64_t i = 0; i < kDocuments; ++i) {
        for (uint64_t j = 0; j < kOutDegree; ++j) {
          sqlite3_bind_int64(link.get(), 1, static_cast<int64_t>(i));
          sqlite3_bind_int64(link.get(), 2, static_cast<int64_t>(target_of(i, j)));
          link.run();
        }
      }
    }
    exec(db, "COMMIT; ANALYZE");
  }
  static Sqlite& loaded() {
    static Sqlite sqlite;
    return sqlite;
  }
};

// range(0): 0 membership of the n = 1 subquery, 1 a join on the key.
void BM_SqlitePredicateSearch(benchmark::State& state) {
  sqlite3* db = Sqlite::loaded().db;
  Statement search(db, state.range(0) == 1
                           ? "WITH RECURSIVE reach(node) AS (SELECT 0 UNION SELECT e.dst FROM reach JOIN edges e ON "
                             "e.src = reach.node JOIN docs d ON d.id = e.dst WHERE d.n = 1) "
                             "SELECT node FROM reach WHERE node != 0"
                           : "WITH RECURSIVE reach(node) AS (SELECT 0 UNION SELECT e.dst FROM reach JOIN edges e ON "
                             "e.src = reach.node WHERE e.dst IN (SELECT id FROM docs WHERE n = 1)) "
                             "SELECT node FROM reach WHERE node != 0");
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    while (sqlite3_step(search.get()) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(search.get(), 0));
      ++found;
    }
    sqlite3_reset(search.get());
  }
  state.counters["reached"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<int64_t>(found * state.iterations()));
}

void forms(benchmark::internal::Benchmark* b) {
  b->ArgName("posting")->Arg(0)->Arg(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_OursPredicateSearch)->Apply(forms);
BENCHMARK(BM_SqlitePredicateSearch)->Apply(forms);
BENCHMARK(BM_OursNodeTest)->Apply(forms);

}  // namespace node_predicates_bench
