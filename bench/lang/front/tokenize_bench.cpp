// Tokenizing a 10 MB multi-row INSERT, beside SQLite's sqlite3_complete over
// the same text (its tokenizer pass, run as a black-box reference).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/lexer.h"

extern "C" int sqlite3_complete(const char* sql);

namespace tokenize_bench {

const std::string& insert_text() {
  static const std::string text = [] {
    std::string s = "INSERT INTO readings (id, station, taken_at, value, note) VALUES\n";
    for (int i = 0; s.size() < 10'000'000; ++i) {
      s += fmt::format("{}({}, 'station-{}', {}, {}.{:03}, 'reading number {} -- it''s fine'){}", i ? ",\n" : "",
                       i, i % 977, 1700000000000000LL + i * 1000003LL, i % 1000, i % 997, i, "");
    }
    s += ";";
    return s;
  }();
  return text;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string& text = insert_text();
  for (auto _ : state) {
    auto tokens = dravino::lang::front::tokenize(text);
    if (!tokens) state.SkipWithError("tokenize failed");
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

// The same with the allocator keeping freed memory, so that later iterations
// reuse pages instead of faulting fresh ones in: the lexer's own cost. On a
// machine where a page fault is slow, the cold run above is dominated by
// first touches of the token list.
void BM_TokenizeWarmMemory(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::DoNotOptimize(dravino::lang::front::tokenize(insert_text()));
  BM_Tokenize(state);
}
BENCHMARK(BM_TokenizeWarmMemory)->Unit(benchmark::kMillisecond);

void BM_SqliteComplete(benchmark::State& state) {
  const std::string& text = insert_text();
  for (auto _ : state) {
    int complete = sqlite3_complete(text.c_str());
    if (!complete) state.SkipWithError("sqlite3_complete saw no complete statement");
    benchmark::DoNotOptimize(complete);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SqliteComplete)->Unit(benchmark::kMillisecond);

}  // namespace tokenize_bench
