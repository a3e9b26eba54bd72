// What a refused write costs through the C interface, at a small and a
// large page cache: a put to a collection that does not exist (nothing is
// written, so nothing should be undone), and a two-row put_many whose second
// row is refused after the first was written (one row to undo). A good put
// is the yardstick. The collection holds 20,000 documents beforehand, so the
// large cache holds more than the small one can; what a failed write undoes
// should not grow with the cache. Argument: the cache in MiB.
#include <string>

#include <benchmark/benchmark.h>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace failed_write_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;

constexpr int64_t kLoaded = 20'000;
constexpr int64_t kBatch = 1'000;

std::string document_of(int64_t i) {
  return R"({"n":)" + std::to_string(i) + R"(,"note":"lorem ipsum dolor sit amet consectetur adipiscing elit"})";
}

struct Loaded {
  TempDir dir;
  dravino_db* db;
  explicit Loaded(int64_t cache_mib) {
    const std::string config = R"({"budget_bytes":)" + std::to_string(cache_mib << 20) + "}";
    db = dravino_open_with_config((dir.path() / "db").c_str(), config.c_str());
    must_call(db != nullptr, "open");
    must_call(dravino_create_collection(db, "docs", "[]") == 1, "create");
    for (int64_t first = 0; first < kLoaded; first += kBatch) {
      std::string rows = "[";
      for (int64_t i = first; i < first + kBatch; ++i) {
        if (i > first) rows += ',';
        rows += R"({"key":")" + scrambled_key(i) + R"(","doc":)" + document_of(i) + "}";
      }
      must_call(dravino_put_many(db, "docs", (rows + "]").c_str()) == kBatch, "load");
    }
  }
  ~Loaded() { dravino_close(db); }
};

void BM_GoodPut(benchmark::State& state) {
  Loaded d(state.range(0));
  int64_t i = kLoaded;
  for (auto _ : state) {
    must_call(dravino_put(d.db, "docs", scrambled_key(i).c_str(), document_of(i).c_str()) == 0, "put");
    ++i;
  }
}

void BM_PutToUnknownCollection(benchmark::State& state) {
  Loaded d(state.range(0));
  const std::string document = document_of(0);
  for (auto _ : state) {
    must_call(dravino_put(d.db, "nowhere", "k", document.c_str()) == -1, "refused put");
  }
}

void BM_PutManyRefusedAfterOneRow(benchmark::State& state) {
  Loaded d(state.range(0));
  const std::string rows = R"([{"key":"fresh","doc":{"n":1}},{"key":"other","doc":{"_key":"wrong"}}])";
  for (auto _ : state) {
    must_call(dravino_put_many(d.db, "docs", rows.c_str()) == -1, "refused put_many");
  }
}

void caches(benchmark::internal::Benchmark* b) {
  b->ArgName("cache_mib")->Arg(1)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
  b->Unit(benchmark::kMicrosecond)->Iterations(300);
}

BENCHMARK(BM_GoodPut)->Apply(caches);
BENCHMARK(BM_PutToUnknownCollection)->Apply(caches);
BENCHMARK(BM_PutManyRefusedAfterOneRow)->Apply(caches);

}  // namespace failed_write_bench
