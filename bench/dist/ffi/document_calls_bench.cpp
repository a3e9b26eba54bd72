// The document calls of the C interface beside SQLite 3, on the same 100,000
// documents of about 200 bytes: puts of one document per transaction, puts
// in batches of 1,000 (one dravino_put_many; for SQLite one transaction of
// 1,000 inserts), and gets by random key. SQLite runs in WAL mode with a
// (key TEXT PRIMARY KEY, doc TEXT) table and prepared statements.
//
// Durability is compared like with like: our sync "normal" syncs the log at
// every commit, as SQLite's synchronous=FULL does in WAL mode (its NORMAL
// syncs only at checkpoints). Every write benchmark takes the sync mode as
// its argument: 0 full, 1 normal, 2 off, the same words on both sides. The
// host's own work (building the JSON text of a batch) is done before timing.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravino.h"
#include "support/temp_dir.h"

namespace {

using dravino::testing::TempDir;

constexpr int64_t kDocuments = 100'000;
constexpr int64_t kBatch = 1'000;
// Single-document transactions per run: every one of them syncs in the
// durable modes, so those runs take a slice of the documents.
constexpr int64_t kDurableSingles = 3'000;

const char* const kSyncNames[] = {"full", "normal", "off"};
const char* const kSqliteSync[] = {"FULL", "NORMAL", "OFF"};

[[noreturn]] void fail(const char* what) {
  char* message = dravino_last_error();
  std::fprintf(stderr, "benchmark failed: %s: %s\n", what, message ? message : "");
  std::abort();
}

// Keys in a scrambled order, as application keys arrive.
std::string key_of(int64_t i) {
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  char key[24];
  std::snprintf(key, sizeof key, "key-%016llx", static_cast<unsigned long long>(x ^ (x >> 29)));
  return key;
}

// About 200 bytes of JSON text.
std::string document_of(int64_t i) {
  char text[256];
  std::snprintf(text, sizeof text,
                R"({"n":%lld,"name":"Customer %lld","email":"customer%lld@example.com","active":%s,)"
                R"("score":%lld.25,"tags":["t%lld","t%lld"],"note":"%.*s"})",
                static_cast<long long>(i), static_cast<long long>(i), static_cast<long long>(i),
                i % 3 == 0 ? "true" : "false", static_cast<long long>(i % 1000), static_cast<long long>(i % 7),
                static_cast<long long>(i % 11), 60, "lorem ipsum dolor sit amet consectetur adipiscing elit sed do e");
  return text;
}

struct Corpus {
  std::vector<std::string> keys, documents, batches;
  Corpus() {
    for (int64_t i = 0; i < kDocuments; ++i) {
      keys.push_back(key_of(i));
      documents.push_back(document_of(i));
    }
    for (int64_t first = 0; first < kDocuments; first += kBatch) {
      std::string rows = "[";
      for (int64_t i = first; i < first + kBatch; ++i) {
        if (i > first) rows += ',';
        rows += R"({"key":")" + keys[i] + R"(","doc":)" + documents[i] + "}";
      }
      batches.push_back(rows + "]");
    }
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// --- Dravino through its C interface.

struct Dravino {
  TempDir dir;
  dravino_db* db;
  explicit Dravino(int sync) {
    const std::string config = std::string(R"({"sync":")") + kSyncNames[sync] + R"("})";
    db = dravino_open_with_config((dir.path() / "db").c_str(), config.c_str());
    if (db == nullptr) fail("open");
    if (dravino_create_collection(db, "docs", "[]") != 1) fail("create");
  }
  ~Dravino() { dravino_close(db); }
};

void BM_DravinoPutOne(benchmark::State& state) {
  const auto& c = corpus();
  Dravino d(static_cast<int>(state.range(0)));
  int64_t i = 0;
  for (auto _ : state) {
    if (dravino_put(d.db, "docs", c.keys[i].c_str(), c.documents[i].c_str()) != 0) fail("put");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DravinoPutMany(benchmark::State& state) {
  const auto& c = corpus();
  Dravino d(static_cast<int>(state.range(0)));
  size_t batch = 0;
  for (auto _ : state) {
    if (dravino_put_many(d.db, "docs", c.batches[batch++].c_str()) != kBatch) fail("put_many");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DravinoGet(benchmark::State& state) {
  const auto& c = corpus();
  Dravino d(2);
  for (const auto& rows : c.batches) {
    if (dravino_put_many(d.db, "docs", rows.c_str()) != kBatch) fail("load");
  }
  std::mt19937_64 random(7);
  for (auto _ : state) {
    char* document = dravino_get(d.db, "docs", c.keys[random() % kDocuments].c_str());
    if (document == nullptr) fail("get");
    benchmark::DoNotOptimize(document[0]);
    dravino_string_free(document);
  }
  state.SetItemsProcessed(state.iterations());
}

// --- SQLite.

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "benchmark failed: %s: %s\n", sql.c_str(), error ? error : "");
    std::abort();
  }
}

struct Sqlite {
  TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* get = nullptr;
  explicit Sqlite(int sync) {
    if (sqlite3_open((dir.path() / "db").c_str(), &db) != SQLITE_OK) std::abort();
    exec(db, std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + kSqliteSync[sync]);
    exec(db, "CREATE TABLE docs (key TEXT PRIMARY KEY, doc TEXT)");
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO docs VALUES (?, ?)", -1, &put, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT doc FROM docs WHERE key = ?", -1, &get, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }
  ~Sqlite() {
    sqlite3_finalize(put);
    sqlite3_finalize(get);
    sqlite3_close(db);
  }
  void insert(const std::string& key, const std::string& document) {
    sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(put, 2, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
    if (sqlite3_step(put) != SQLITE_DONE) std::abort();
    sqlite3_reset(put);
  }
  void insert_batch(int64_t first) {
    const auto& c = corpus();
    exec(db, "BEGIN");
    for (int64_t i = first; i < first + kBatch; ++i) insert(c.keys[i], c.documents[i]);
    exec(db, "COMMIT");
  }
};

void BM_SqlitePutOne(benchmark::State& state) {
  const auto& c = corpus();
  Sqlite s(static_cast<int>(state.range(0)));
  int64_t i = 0;
  for (auto _ : state) {
    s.insert(c.keys[i], c.documents[i]);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqlitePutMany(benchmark::State& state) {
  Sqlite s(static_cast<int>(state.range(0)));
  int64_t first = 0;
  for (auto _ : state) {
    s.insert_batch(first);
    first += kBatch;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SqliteGet(benchmark::State& state) {
  const auto& c = corpus();
  Sqlite s(2);
  for (int64_t first = 0; first < kDocuments; first += kBatch) s.insert_batch(first);
  std::mt19937_64 random(7);
  for (auto _ : state) {
    const std::string& key = c.keys[random() % kDocuments];
    sqlite3_bind_text(s.get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(s.get) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_text(s.get, 0)[0]);
    sqlite3_reset(s.get);
  }
  state.SetItemsProcessed(state.iterations());
}

// Every run starts from an empty database; durable single puts take a slice
// of the documents, the other writes all of them.
void single_puts(benchmark::internal::Benchmark* b) {
  b->ArgName("sync")->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_DravinoPutOne)->Apply(single_puts)->Arg(0)->Arg(1)->Iterations(kDurableSingles);
BENCHMARK(BM_SqlitePutOne)->Apply(single_puts)->Arg(0)->Arg(1)->Iterations(kDurableSingles);
BENCHMARK(BM_DravinoPutOne)->Apply(single_puts)->Arg(2)->Iterations(kDocuments);
BENCHMARK(BM_SqlitePutOne)->Apply(single_puts)->Arg(2)->Iterations(kDocuments);
BENCHMARK(BM_DravinoPutMany)->Apply(single_puts)->Arg(0)->Arg(1)->Arg(2)->Iterations(kDocuments / kBatch);
BENCHMARK(BM_SqlitePutMany)->Apply(single_puts)->Arg(0)->Arg(1)->Arg(2)->Iterations(kDocuments / kBatch);
BENCHMARK(BM_DravinoGet)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Iterations(kDocuments);
BENCHMARK(BM_SqliteGet)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Iterations(kDocuments);

}  // namespace
