// The ranked executor's winner collection and its pages, beside SQLite 3.
//  - Admission and sort: 4 x B random Score keys (a quarter of them ties)
//    admitted under bound B, then the page sort, at B = 8,193 (a SQL page
//    and one more) and 116,508 (the most a streaming page keeps); no peer.
//  - Pages: 10^6 rows {v Int}, v a scrambled permutation, with a scalar
//    index on v, read to the end in pages of 256 ordered by v: walking the
//    index (each page opens at the last one's resume point and stops at its
//    257th winner), and keying every row from its stored field, the surplus
//    carried to later pages. Beside SQLite's keyset pages WHERE (v, rowid) >
//    (?, ?) ORDER BY v, rowid LIMIT 256 over an index on v.
// Neither side syncs; each run has three repetitions: compare the medians.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/rank/winners.h"
#include "support/engine_setup.h"
#include "support/rank_pages.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace ranked_page_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using query::cursors::PreparedDriver;
using query::rank::RankKey;
using query::rank::RankValue;

constexpr int64_t kRows = 1'000'000;
constexpr uint64_t kPage = 256;

int64_t v_of(int64_t sequence) { return ((sequence - 1) * 7919) % kRows; }

void BM_AdmitAndSort(benchmark::State& state) {
  const auto bound = static_cast<uint64_t>(state.range(0));
  std::mt19937_64 rng(5);
  std::vector<RankKey> keys;
  for (uint64_t s = 1; s <= 4 * bound; ++s) {
    const double v = rng() % 4 == 0 ? 1.0 : static_cast<double>(rng() % 1'000'000) / 7;
    keys.push_back(RankKey{{RankValue::Score{v}}, {s, {1}}, nullptr, std::nullopt, false});
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<RankKey> input = keys;
    state.ResumeTiming();
    query::rank::Winners winners;
    for (RankKey& k : input) winners.admit(std::move(k), bound, bound);
    query::rank::sort_rank_keys(winners.keys(), false);
    benchmark::DoNotOptimize(winners.keys().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

struct Engine {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "t", {{{"v", store::Kind::Int}}}), "t");
  uint64_t by_v = add_scalar_index(*db, collection, "by_v", "v");

  Engine() {
    for (int64_t s = 1; s <= kRows; ++s) {
      must(db->put(collection, fmt::format("k{}", s), JsonValue{{"v", v_of(s)}}), "put");
      // The scrambled postings touch a page each: small commits keep the
      // log within its cap.
      if (s % 1'000 == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
  }
  static Engine& shared() {
    static Engine engine;
    return engine;
  }
};

// Argument: 0 walks the index, 1 keys every row and carries the surplus.
void BM_EnginePages(benchmark::State& state) {
  Engine& engine = Engine::shared();
  const bool by_index = state.range(0) == 0;
  const auto descriptor = must(engine.db->index_descriptor(engine.by_v), "descriptor");
  const PreparedDriver driver = by_index ? PreparedDriver{PreparedDriver::Scalar{std::nullopt, descriptor,
                                                                                 query::ScalarKeyRange::Range{}}}
                                         : PreparedDriver{PreparedDriver::Entities{}};
  const query::rank::RankOrder order{query::rank::RankOrder::Scalar{descriptor, false}};
  dravino::testing::RankPagePlan plan;
  if (by_index) {
    plan.walk = query::rank::WalkRelation::InOrder;
    plan.flags = query::cursors::execution_flag::KEEP_SCALAR_KEYS;
  }
  dravino::testing::RankStubFilters filters(*engine.db, [](uint64_t) { return true; });
  const auto assemble = dravino::testing::listing_assembly();
  size_t pages = 0;
  for (auto _ : state) {
    query::rank::PageCursor cursor;
    query::rank::RankedQuery q{*engine.db, engine.collection, driver, {}, {}, order, false, !by_index, cursor};
    run::BudgetMeter meter(run::QueryBudget{});
    auto driven = dravino::testing::drive_rank_pages(q, meter, kPage, plan, filters, assemble);
    if (!driven) {
      std::fprintf(stderr, "pages: %s\n", driven.error().c_str());
      std::abort();
    }
    pages = driven->size();
    // Row 1 holds v 0, and every row comes. (A page served from carried
    // winners may be short when they run out before the page is full.)
    size_t rows = 0;
    for (const auto& page : *driven) rows += page.size();
    if (driven->front().front() != 1 || rows != static_cast<size_t>(kRows)) std::abort();
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteKeysetPages(benchmark::State& state) {
  static SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  static const bool loaded = [] {
    exec(file.db(), "CREATE TABLE t (v INTEGER)");
    exec(file.db(), "CREATE INDEX by_v ON t(v)");
    Statement row(file.db(), "INSERT INTO t (rowid, v) VALUES (?, ?)");
    exec(file.db(), "BEGIN");
    for (int64_t s = 1; s <= kRows; ++s) {
      sqlite3_bind_int64(row.get(), 1, s);
      sqlite3_bind_int64(row.get(), 2, v_of(s));
      row.run();
    }
    exec(file.db(), "COMMIT");
    return true;
  }();
  benchmark::DoNotOptimize(loaded);
  Statement first(file.db(), "SELECT rowid, v FROM t ORDER BY v, rowid LIMIT 256");
  Statement next(file.db(), "SELECT rowid, v FROM t WHERE (v, rowid) > (?, ?) ORDER BY v, rowid LIMIT 256");
  for (auto _ : state) {
    int64_t rows = 0, v = 0, rowid = 0;
    for (Statement* page = &first;; page = &next) {
      if (page == &next) {
        sqlite3_bind_int64(next.get(), 1, v);
        sqlite3_bind_int64(next.get(), 2, rowid);
      }
      int64_t in_page = 0;
      while (sqlite3_step(page->get()) == SQLITE_ROW) {
        rowid = sqlite3_column_int64(page->get(), 0);
        v = sqlite3_column_int64(page->get(), 1);
        ++in_page;
      }
      sqlite3_reset(page->get());
      rows += in_page;
      if (in_page < static_cast<int64_t>(kPage)) break;
    }
    if (rows != kRows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_AdmitAndSort)->Arg(8'193)->Arg(116'508)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_EnginePages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1);
BENCHMARK(BM_SqliteKeysetPages)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1);

}  // namespace ranked_page_bench
