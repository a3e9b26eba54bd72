// Parse, compile and lower the WHERE of a point SELECT and of a five-conjunct
// SELECT, beside SQLite's sqlite3_prepare_v2 of the same text over a
// matching table (SQLite also plans, so the ratio bounds our share from
// above); and the heap bytes one lowering takes, without and with
// connectives.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <span>
#include <vector>

#include "lang/compile/compile_ctx.h"
#include "lang/compile/where.h"
#include "lang/lower/boolean_lowering.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"
#include "support/engine_setup.h"
#include "support/heap_peak.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace where_compile_bench {

using namespace dravino;
using engine::store::Kind;

// Times the path from SELECT text to lowered filters. compile() parses a text and compiles its
// conjuncts against the shared Items database; lower() then feeds the compiled filters to the
// boolean lowering. BM_WhereCompile times the two together, while BM_WhereLowering compiles ahead
// of its loop so that the heap figure belongs to the lowering. The columns named in the texts have
// to exist both in Items and in the SQLite table, or one of the two sides cannot resolve them.
constexpr const char* kPoint = "SELECT name, price FROM items WHERE _key = 'k42'";
constexpr const char* kFiveConjuncts =
    "SELECT * FROM items WHERE price >= 10 AND price < 100 AND name = 'ab' AND qty IN (1, 2, 3) AND _key > 'k'";
// AND joins four terms here, and two of them are an OR and a NOT, so the lowering meets nested
// nodes that kFiveConjuncts does not have.
constexpr const char* kConnectives =
    "SELECT * FROM items WHERE price >= 10 AND (qty = 1 OR name = 'ab') AND NOT qty IN (1, 2, 3) AND _key > 'k'";

// The directory is declared before the database because members are built in order and destroyed
// in reverse: the path exists when the database opens, and the database is gone before its
// directory. No rows are inserted, since compiling needs just the schema and the index
// descriptors.
struct Items {
  testing::TempDir dir;
  std::unique_ptr<engine::database::Database> db = bench::open_unsynced(dir.path());
  uint32_t collection = 0;

  Items() {
    collection = bench::must(
        db->create_collection("public", "items", {{{"name", Kind::Text}, {"price", Kind::Real}, {"qty", Kind::Int}}}),
        "create");
    for (auto [name, field, kind] : {std::tuple{"by_name", "name", Kind::Text}, std::tuple{"by_price", "price", Kind::Real},
                                     std::tuple{"by_qty", "qty", Kind::Int}}) {
      auto descriptor = bench::must(db->index_descriptor(bench::add_scalar_index(*db, collection, name, field, kind)),
                                    "descriptor");
      // The table is empty, so there are no older rows to index and the state can be set to Ready
      // by hand.
      descriptor.lifecycle = {engine::catalog::IndexState::Ready, 0};
      bench::must(db->write_index_descriptor(descriptor), "ready");
    }
  }
};

Items& items() {
  static Items it;
  return it;
}

std::vector<lang::compile::CompiledFilter> compile(const char* text) {
  auto statement = bench::must(lang::parse::parse_one(text), "parse");
  // std::get throws if the text parsed to something other than a SELECT, so the constants above
  // must stay SELECT statements.
  const auto& select = *std::get<lang::front::Statement::Select>(statement.node).select;
  std::vector<std::string> notices;
  lang::compile::CompileCtx ctx(*items().db, {}, notices, {}, nullptr);
  std::vector<lang::compile::CompiledFilter> filters;
  for (const auto& conjunct : select.conjuncts) {
    filters.push_back(bench::must(lang::compile::compile_where(ctx, items().collection, conjunct), "compile"));
  }
  return filters;
}

// The lowered filters arrive in a callback as a span. Returning their count passes a value out
// through lower_boolean_filters for the benchmark to consume.
size_t lower(const std::vector<lang::compile::CompiledFilter>& filters) {
  return lang::lower::lower_boolean_filters(std::span<const lang::compile::CompiledFilter>(filters),
                                            [](std::span<const engine::query::QueryFilter> lowered) {
                                              return lowered.size();
                                            });
}

void BM_WhereCompile(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(lower(compile(text)));
}

void BM_SqliteWherePrepare(benchmark::State& state, const char* text) {
  // Being static, the table is set up once and shared by both captures. Its three indexes mirror
  // those of Items.
  static sqlite3* db = bench::open_in_memory(
      "CREATE TABLE items (_key TEXT PRIMARY KEY, name TEXT, price REAL, qty INTEGER);"
      "CREATE INDEX by_name ON items (name); CREATE INDEX by_price ON items (price); CREATE INDEX by_qty ON items "
      "(qty);");
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) != 0) state.SkipWithError("prepare failed");
    // Finalizing inside the loop keeps statements from piling up; on a null statement, as after a
    // failed prepare, it does nothing.
    sqlite3_finalize(statement);
  }
}

void BM_WhereLowering(benchmark::State& state, const char* text) {
  const auto filters = compile(text);
  size_t peak = 0;
  for (auto _ : state) {
    const size_t base = bench::reset_heap_peak();
    benchmark::DoNotOptimize(lower(filters));
    // Subtracting the base leaves out memory that was already held at the reset, such as the
    // compiled filters. The counter reports the last iteration, not an average.
    peak = bench::heap_peak_bytes() - base;
  }
  state.counters["heap_bytes"] = static_cast<double>(peak);
}

BENCHMARK_CAPTURE(BM_WhereCompile, point, kPoint);
BENCHMARK_CAPTURE(BM_SqliteWherePrepare, point, kPoint);
BENCHMARK_CAPTURE(BM_WhereCompile, five_conjuncts, kFiveConjuncts);
BENCHMARK_CAPTURE(BM_SqliteWherePrepare, five_conjuncts, kFiveConjuncts);
BENCHMARK_CAPTURE(BM_WhereLowering, leaves_only, kFiveConjuncts);
BENCHMARK_CAPTURE(BM_WhereLowering, connectives, kConnectives);

}  // namespace where_compile_bench
