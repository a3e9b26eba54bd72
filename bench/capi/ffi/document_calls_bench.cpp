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
//
// What one commit costs the log, beside SQLite: over 5,000 stored documents
// (log emptied first), the page frames and log bytes per one-document commit
// of a new key and of a replaced key; for SQLite the pages its WAL grew by
// per commit (frames of 24 + 4096 bytes after a 32-byte header).
//
// The floor the file format and the commit's steps set under a one-document
// commit, in each sync mode: the same file writes, reads and syncs as the
// single puts make, with nothing else, recorded from a run of the same puts
// with sync off and replayed (support/log_floor.h).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/log_floor.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace document_calls_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;

constexpr int64_t kDocuments = 100'000;
constexpr int64_t kBatch = 1'000;
// Single-document transactions per run: every one of them syncs in the
// durable modes, so those runs take a slice of the documents.
constexpr int64_t kDurableSingles = 3'000;

const char* const kSyncNames[] = {"full", "normal", "off"};
const char* const kSqliteSync[] = {"FULL", "NORMAL", "OFF"};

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
      keys.push_back(scrambled_key(i));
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
    must_call(db != nullptr, "open");
    must_call(dravino_create_collection(db, "docs", "[]") == 1, "create");
  }
  ~Dravino() { dravino_close(db); }
};

void BM_DravinoPutOne(benchmark::State& state) {
  const auto& c = corpus();
  Dravino d(static_cast<int>(state.range(0)));
  int64_t i = 0;
  for (auto _ : state) {
    must_call(dravino_put(d.db, "docs", c.keys[i].c_str(), c.documents[i].c_str()) == 0, "put");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DravinoPutMany(benchmark::State& state) {
  const auto& c = corpus();
  Dravino d(static_cast<int>(state.range(0)));
  size_t batch = 0;
  for (auto _ : state) {
    must_call(dravino_put_many(d.db, "docs", c.batches[batch++].c_str()) == kBatch, "put_many");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DravinoGet(benchmark::State& state) {
  const auto& c = corpus();
  Dravino d(2);
  for (const auto& rows : c.batches) {
    must_call(dravino_put_many(d.db, "docs", rows.c_str()) == kBatch, "load");
  }
  std::mt19937_64 random(7);
  for (auto _ : state) {
    char* document = dravino_get(d.db, "docs", c.keys[random() % kDocuments].c_str());
    must_call(document != nullptr, "get");
    benchmark::DoNotOptimize(document[0]);
    dravino_string_free(document);
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int64_t kStored = 5'000;

// Frames and log bytes per commit of one put: arg 0 a new key, 1 a stored one.
void BM_DravinoLogPerCommit(benchmark::State& state) {
  const auto& c = corpus();
  Dravino d(2);
  for (int64_t first = 0; first < kStored; first += kBatch) {
    must_call(dravino_put_many(d.db, "docs", c.batches[first / kBatch].c_str()) == kBatch, "load");
  }
  must_call(dravino_checkpoint(d.db) == 1, "checkpoint");
  const uint64_t before = log_bytes(d.db);
  const bool replace = state.range(0) != 0;
  int64_t i = 0;
  for (auto _ : state) {
    const int64_t at = replace ? (i * 37) % kStored : kStored + i;
    must_call(dravino_put(d.db, "docs", c.keys[at].c_str(), c.documents[(at + 1) % kDocuments].c_str()) == 0, "put");
    ++i;
  }
  const double bytes = static_cast<double>(log_bytes(d.db) - before) / static_cast<double>(i);
  state.counters["log_bytes"] = bytes;
  state.counters["frames"] = bytes / kFrameBytes;
}

// --- The log's own floor (support/log_floor.h).

// Recorded once for each number of puts: a floor is taken over as many puts
// as the run it stands under makes, since the tree and so the pages each
// checkpoint writes home grow with the documents stored.
const LogPattern& single_put_pattern(int64_t puts) {
  static std::map<int64_t, LogPattern> patterns;
  if (const auto found = patterns.find(puts); found != patterns.end()) return found->second;
  const auto& c = corpus();
  Dravino d(2);
  return patterns[puts] = record_log_pattern(d.db, d.dir.path() / "db", puts, [&](int64_t i) {
    must_call(dravino_put(d.db, "docs", c.keys[i].c_str(), c.documents[i].c_str()) == 0, "put");
  });
}

// Arg: sync full (fsync), normal (fdatasync) or off (no sync).
void BM_LogFloor(benchmark::State& state) {
  const int sync = static_cast<int>(state.range(0));
  const LogPattern& pattern = single_put_pattern(sync == 2 ? kDocuments : kDurableSingles);
  LogFloor floor(pattern, sync);
  for (auto _ : state) floor.commit();
  const uint64_t appended = std::accumulate(pattern.appended.begin(), pattern.appended.end(), uint64_t{0});
  uint64_t home_pages = 0;
  for (const auto& c : pattern.checkpoints) home_pages += c.pages.size();
  state.counters["frames"] = static_cast<double>(appended) / kFrameBytes / static_cast<double>(pattern.appended.size());
  state.counters["checkpoints"] = static_cast<double>(pattern.checkpoints.size());
  state.counters["home_pages"] =
      pattern.checkpoints.empty() ? 0 : static_cast<double>(home_pages) / static_cast<double>(pattern.checkpoints.size());
  state.SetItemsProcessed(state.iterations());
}

// --- SQLite.

// The file's database with its docs table created.
sqlite3* with_docs_table(const SqliteFile& file) {
  exec(file.db(), "CREATE TABLE docs (key TEXT PRIMARY KEY, doc TEXT)");
  return file.db();
}

struct Sqlite {
  SqliteFile file;
  sqlite3* db = with_docs_table(file);
  Statement put{db, "INSERT OR REPLACE INTO docs VALUES (?, ?)"};
  Statement select{db, "SELECT doc FROM docs WHERE key = ?"};
  explicit Sqlite(int sync) : file(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + kSqliteSync[sync]) {}
  void insert(const std::string& key, const std::string& document) {
    sqlite3_bind_text(put.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(put.get(), 2, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
    put.run();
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

// Pages the WAL grows by per commit of one insert or replace, as above.
void BM_SqliteLogPerCommit(benchmark::State& state) {
  const auto& c = corpus();
  Sqlite s(2);
  for (int64_t first = 0; first < kStored; first += kBatch) s.insert_batch(first);
  exec(s.db, "PRAGMA wal_checkpoint(TRUNCATE)");
  const std::filesystem::path wal = std::string(sqlite3_db_filename(s.db, "main")) + "-wal";
  auto wal_size = [&] { return std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0; };
  const uint64_t before = wal_size();
  const bool replace = state.range(0) != 0;
  int64_t i = 0;
  for (auto _ : state) {
    const int64_t at = replace ? (i * 37) % kStored : kStored + i;
    s.insert(c.keys[at], c.documents[(at + 1) % kDocuments]);
    ++i;
  }
  constexpr double kHeader = 32, kSqliteFrame = 24 + 4096;
  const double grown = static_cast<double>(wal_size()) - static_cast<double>(before == 0 ? kHeader : before);
  state.counters["log_bytes"] = grown / static_cast<double>(i);
  state.counters["pages"] = grown / kSqliteFrame / static_cast<double>(i);
}

void BM_SqliteGet(benchmark::State& state) {
  const auto& c = corpus();
  Sqlite s(2);
  for (int64_t first = 0; first < kDocuments; first += kBatch) s.insert_batch(first);
  std::mt19937_64 random(7);
  for (auto _ : state) {
    const std::string& key = c.keys[random() % kDocuments];
    sqlite3_bind_text(s.select.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(s.select.get()) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_text(s.select.get(), 0)[0]);
    sqlite3_reset(s.select.get());
  }
  state.SetItemsProcessed(state.iterations());
}

// Every run starts from an empty database; durable single puts take a slice
// of the documents, the other writes all of them.
void repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
void single_puts(benchmark::internal::Benchmark* b) { repeated(b->ArgName("sync")); }

BENCHMARK(BM_DravinoPutOne)->Apply(single_puts)->Arg(0)->Arg(1)->Iterations(kDurableSingles);
BENCHMARK(BM_SqlitePutOne)->Apply(single_puts)->Arg(0)->Arg(1)->Iterations(kDurableSingles);
BENCHMARK(BM_DravinoPutOne)->Apply(single_puts)->Arg(2)->Iterations(kDocuments);
BENCHMARK(BM_SqlitePutOne)->Apply(single_puts)->Arg(2)->Iterations(kDocuments);
BENCHMARK(BM_LogFloor)->Apply(single_puts)->Arg(0)->Arg(1)->Iterations(kDurableSingles);
BENCHMARK(BM_LogFloor)->Apply(single_puts)->Arg(2)->Iterations(kDocuments);
BENCHMARK(BM_DravinoPutMany)->Apply(single_puts)->Arg(0)->Arg(1)->Arg(2)->Iterations(kDocuments / kBatch);
BENCHMARK(BM_SqlitePutMany)->Apply(single_puts)->Arg(0)->Arg(1)->Arg(2)->Iterations(kDocuments / kBatch);
// 100 commits stay below the log's automatic checkpoint and SQLite's.
BENCHMARK(BM_DravinoLogPerCommit)->ArgName("replace")->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteLogPerCommit)->ArgName("replace")->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DravinoGet)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Iterations(kDocuments);
BENCHMARK(BM_SqliteGet)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Iterations(kDocuments);

}  // namespace document_calls_bench
