// Transactions of 1, 10 and 100 puts through a transaction handle beside
// SQLite 3 in WAL mode with the same grouping (BEGIN, the inserts, COMMIT,
// prepared once), on documents of about 100 bytes. Durability is like with
// like: our sync "normal" syncs the log at every commit, as SQLite's
// synchronous=FULL does in WAL mode. The argument is the puts per
// transaction; items are puts.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace transaction_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;

constexpr int64_t kTransactions = 300;
constexpr int64_t kLargestGroup = 100;

struct Corpus {
  std::vector<std::string> keys, documents;
  Corpus() {
    for (int64_t i = 0; i < kTransactions * kLargestGroup; ++i) {
      keys.push_back(scrambled_key(i));
      char text[160];
      std::snprintf(text, sizeof text, R"({"n":%lld,"name":"Customer %lld","note":"%.*s"})",
                    static_cast<long long>(i), static_cast<long long>(i), 48,
                    "lorem ipsum dolor sit amet consectetur adipiscing elit");
      documents.emplace_back(text);
    }
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

void BM_DravinoTransaction(benchmark::State& state) {
  const auto& c = corpus();
  const int64_t group = state.range(0);
  TempDir dir;
  dravino_db* db = dravino_open_with_config((dir.path() / "db").c_str(), R"({"sync":"normal"})");
  must_call(db != nullptr, "open");
  must_call(dravino_create_collection(db, "docs", "[]") == 1, "create");
  int64_t next = 0;
  for (auto _ : state) {
    dravino_tx* tx = dravino_tx_begin(db);
    must_call(tx != nullptr, "tx_begin");
    for (int64_t i = 0; i < group; ++i, ++next) {
      must_call(dravino_tx_put(tx, "docs", c.keys[next].c_str(), c.documents[next].c_str()) == 0, "tx_put");
    }
    must_call(dravino_tx_commit(tx) == 0, "tx_commit");
  }
  state.SetItemsProcessed(state.iterations() * group);
  dravino_close(db);
}

void BM_SqliteTransaction(benchmark::State& state) {
  const auto& c = corpus();
  const int64_t group = state.range(0);
  SqliteFile file("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                  "CREATE TABLE docs (key TEXT PRIMARY KEY, doc TEXT)");
  Statement put(file.db(), "INSERT OR REPLACE INTO docs VALUES (?, ?)");
  int64_t next = 0;
  for (auto _ : state) {
    exec(file.db(), "BEGIN");
    for (int64_t i = 0; i < group; ++i, ++next) {
      put.text(1, c.keys[next]);
      put.text(2, c.documents[next]);
      put.run();
    }
    exec(file.db(), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * group);
}

void transactions(benchmark::internal::Benchmark* b) {
  b->ArgName("puts")->Arg(1)->Arg(10)->Arg(kLargestGroup)->Iterations(kTransactions)->Repetitions(3);
  b->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_DravinoTransaction)->Apply(transactions);
BENCHMARK(BM_SqliteTransaction)->Apply(transactions);

}  // namespace transaction_bench
