// Compiling a multi-row INSERT whose values are all parameters, as a
// prepared statement compiles again at every run: `INSERT INTO rows (_key,
// n) VALUES ($1, $2), ($3, $4), ...` of k rows, from its kept parse to the
// compiled write. The per-row cost (the `row` counter, seconds a row) should
// not grow with k.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <vector>

#include "lang/compile/compile_statement.h"
#include "lang/parse/parse_one.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace insert_compile_bench {

using namespace dravino;

struct Rows {
  testing::TempDir dir;
  std::unique_ptr<engine::database::Database> db = bench::open_unsynced(dir.path());

  Rows() {
    bench::must(db->create_collection("public", "rows", {{{"n", engine::store::Kind::Int}}}), "create");
    bench::must(db->commit(), "commit");
  }
};

Rows& rows() {
  static Rows r;
  return r;
}

// The text of a k-row INSERT of parameters, and a value for each.
std::pair<std::string, std::vector<lang::value::ParamValue>> prepared_insert(int64_t k) {
  std::string text = "INSERT INTO rows (_key, n) VALUES ";
  std::vector<lang::value::ParamValue> params;
  for (int64_t i = 0; i < k; ++i) {
    text += fmt::format("{}(${}, ${})", i == 0 ? "" : ", ", 2 * i + 1, 2 * i + 2);
    params.emplace_back(bench::scrambled_key(i));
    params.emplace_back(i);
  }
  return {std::move(text), std::move(params)};
}

void BM_PreparedInsertCompile(benchmark::State& state) {
  const int64_t k = state.range(0);
  const auto [text, params] = prepared_insert(k);
  const auto statement = bench::must(lang::parse::parse_one(text), "parse");
  for (auto _ : state) {
    std::vector<std::string> notices;
    benchmark::DoNotOptimize(
        bench::must(lang::compile::compile_statement(statement, *rows().db, params, notices, {}, nullptr), "compile"));
  }
  state.counters["row"] = benchmark::Counter(static_cast<double>(k) * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PreparedInsertCompile)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace insert_compile_bench
