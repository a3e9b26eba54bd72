// parse_one over GRAPH_TABLE bodies from 1 KB to 1 MB: UNION chains, long
// path patterns and long RETURN lists. Bytes per second should stay flat as
// the body grows: the grammar reads each token a bounded number of times.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include <fmt/format.h>

#include "lang/front/statement.h"
#include "lang/parse/parse_one.h"

namespace gql_parse_bench {

// The statement around `piece(i)` repeated until the text reaches `bytes`.
template <typename Piece>
std::string statement(size_t bytes, std::string_view head, std::string_view separator, std::string_view tail,
                      Piece piece) {
  std::string s = fmt::format("SELECT * FROM GRAPH_TABLE (g {}", head);
  for (size_t i = 0; s.size() < bytes; ++i) {
    if (i > 0) s += separator;
    s += piece(i);
  }
  s += tail;
  return s;
}

std::string union_stages(size_t bytes) {
  return statement(bytes, "", " UNION ", ")", [](size_t i) {
    return fmt::format("MATCH (a:Person)-[e:KNOWS]->(b) WHERE a.age > {} RETURN b.name AS name", i);
  });
}

std::string path_chain(size_t bytes) {
  return statement(bytes, "MATCH (n0)", "", " RETURN n0)",
                   [](size_t i) { return fmt::format("-[e{}:KNOWS]->(n{}:Person)", i, i + 1); });
}

std::string return_list(size_t bytes) {
  return statement(bytes, "MATCH (n) RETURN ", ", ", ")",
                   [](size_t i) { return fmt::format("n.p{} + {} AS c{}", i, i, i); });
}

// The allocator keeps freed memory, so that each iteration reuses the pages
// of the last instead of faulting fresh ones in: on a machine where a page
// fault is slow, first touches of the token list would otherwise dominate
// from about 1 MB of text and hide the grammar's own cost.
void run(benchmark::State& state, const std::string& text) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::DoNotOptimize(dravino::lang::parse::parse_one(text));
  for (auto _ : state) {
    auto parsed = dravino::lang::parse::parse_one(text);
    if (!parsed) state.SkipWithError(parsed.error().display().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_UnionStages(benchmark::State& state) { run(state, union_stages(state.range(0))); }
void BM_PathChain(benchmark::State& state) { run(state, path_chain(state.range(0))); }
void BM_ReturnList(benchmark::State& state) { run(state, return_list(state.range(0))); }

BENCHMARK(BM_UnionStages)->RangeMultiplier(8)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_PathChain)->RangeMultiplier(8)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_ReturnList)->RangeMultiplier(8)->Range(1 << 10, 1 << 20);

}  // namespace gql_parse_bench
