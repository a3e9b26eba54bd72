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
// single puts make, with nothing else. A run of the same puts with sync off
// records how many bytes each commit wrote to the log, where a checkpoint
// started it again, and which pages of "data" each checkpoint rewrote (the
// data file changes only at checkpoints, so the pages that differ from its
// previous copy are the ones written home). The floor writes those bytes,
// syncs the log as the mode does and writes the 144-byte publication record;
// where the run checkpointed it also reads each page's frame from the log,
// writes the pages home in runs of neighbours, sets the data file's length,
// syncs it, reads the pages back, writes, syncs and reads the first metadata
// copy, writes and reads the second, and rewrites the publication record.
// As in the engine, the log grows by appending until the first checkpoint
// and is written over from its start after each.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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

// The log bytes the storage report names.
uint64_t log_bytes(dravino_db* db) {
  char* report = dravino_storage(db);
  must_call(report != nullptr, "storage");
  const char* field = std::strstr(report, "\"wal_bytes\":");
  must_call(field != nullptr, "wal_bytes");
  const uint64_t bytes = std::strtoull(field + std::strlen("\"wal_bytes\":"), nullptr, 10);
  dravino_string_free(report);
  return bytes;
}

constexpr int64_t kStored = 5'000;
constexpr double kFrameBytes = 4144;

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

// --- The log's own floor.

// What one checkpoint of the run wrote to "data": the pages it rewrote,
// ascending, and the file's length after it in pages.
struct CheckpointWrites {
  std::vector<uint32_t> pages;
  uint64_t extent = 0;
};

// Bytes each single put wrote to the log, whether a checkpoint followed it
// and what that checkpoint wrote home.
struct LogPattern {
  std::vector<uint64_t> appended;
  std::vector<bool> checkpoint_after;
  std::vector<CheckpointWrites> checkpoints;  // in order
  uint64_t first_extent = 0;                  // the data file's pages before the first put
};

constexpr size_t kPageBytes = 4096;

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  const int fd = ::open(path.c_str(), O_RDONLY);
  must_call(fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "read data");
  ::close(fd);
  return bytes;
}

// The pages from 2 on (0 and 1 are the metadata copies) that differ between
// two images of the data file; a page past the old end counts as written.
std::vector<uint32_t> changed_pages(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  std::vector<uint32_t> pages;
  for (size_t page = 2; page < after.size() / kPageBytes; ++page) {
    const size_t at = page * kPageBytes;
    if (at + kPageBytes > before.size() || std::memcmp(&before[at], &after[at], kPageBytes) != 0) {
      pages.push_back(static_cast<uint32_t>(page));
    }
  }
  return pages;
}

// Recorded once for each number of puts: a floor is taken over as many puts
// as the run it stands under makes, since the tree and so the pages each
// checkpoint writes home grow with the documents stored.
const LogPattern& single_put_pattern(int64_t puts) {
  static std::map<int64_t, LogPattern> patterns;
  if (const auto found = patterns.find(puts); found != patterns.end()) return found->second;
  return patterns[puts] = [puts] {
    const auto& c = corpus();
    Dravino d(2);
    const std::filesystem::path data = d.dir.path() / "db" / "data";
    LogPattern p;
    std::vector<uint8_t> home = file_bytes(data);
    p.first_extent = home.size() / kPageBytes;
    uint64_t last = log_bytes(d.db);
    uint64_t total = 0, counted = 0;
    for (int64_t i = 0; i < puts; ++i) {
      must_call(dravino_put(d.db, "docs", c.keys[i].c_str(), c.documents[i].c_str()) == 0, "put");
      const uint64_t now = log_bytes(d.db);
      const bool checkpointed = now < last;
      // A commit followed by a checkpoint leaves no length to read: it is
      // given the mean of the others below.
      p.appended.push_back(checkpointed ? 0 : now - last);
      p.checkpoint_after.push_back(checkpointed);
      if (!checkpointed) total += now - last, ++counted;
      if (checkpointed) {
        std::vector<uint8_t> after = file_bytes(data);
        p.checkpoints.push_back({changed_pages(home, after), after.size() / kPageBytes});
        home = std::move(after);
      }
      last = now;
    }
    const uint64_t mean = counted == 0 ? 0 : total / counted;
    for (size_t i = 0; i < p.appended.size(); ++i) {
      if (p.checkpoint_after[i]) p.appended[i] = mean;
    }
    return p;
  }();
}

// Calls `run`(first index, count) for each stretch of pages at most `gap`
// pages apart and 64 long from first to last: with no gap, the runs of
// neighbours the checkpoint writes home; with 3, the spans it reads back.
template <typename Run>
void for_each_run(const std::vector<uint32_t>& pages, uint32_t gap, Run run) {
  for (size_t first = 0; first < pages.size();) {
    size_t end = first + 1;
    while (end < pages.size() && pages[end] - pages[first] < 64 && pages[end] - pages[end - 1] <= gap + 1) ++end;
    run(first, end - first);
    first = end;
  }
}

// Arg: sync full (fsync), normal (fdatasync) or off (no sync).
void BM_LogFloor(benchmark::State& state) {
  const bool full = state.range(0) == 0;
  const bool off = state.range(0) == 2;
  const LogPattern& pattern = single_put_pattern(off ? kDocuments : kDurableSingles);
  TempDir dir;
  const int log = ::open((dir / "wal").c_str(), O_RDWR | O_CREAT, 0644);
  const int hint = ::open((dir / "readers.lock").c_str(), O_RDWR | O_CREAT, 0644);
  const int data = ::open((dir / "data").c_str(), O_RDWR | O_CREAT, 0644);
  must_call(log >= 0 && hint >= 0 && data >= 0, "open floor files");
  must_call(::ftruncate(data, static_cast<off_t>(pattern.first_extent * kPageBytes)) == 0, "size data");
  must_call(::fsync(data) == 0, "sync data");
  const std::vector<uint8_t> bytes(*std::ranges::max_element(pattern.appended), 0x5a);
  const std::vector<uint8_t> pages(64 * kPageBytes, 0xa5);
  std::vector<uint8_t> read(64 * kPageBytes);
  auto sync = [&](int fd) { must_call(off || (full ? ::fsync(fd) : ::fdatasync(fd)) == 0, "sync"); };
  auto write_page = [&](int fd, const uint8_t* from, size_t count, uint64_t page) {
    const auto n = static_cast<ssize_t>(count * kPageBytes);
    must_call(::pwrite(fd, from, n, static_cast<off_t>(page * kPageBytes)) == n, "write home");
  };
  auto read_page = [&](int fd, size_t count, uint64_t page) {
    const auto n = static_cast<ssize_t>(count * kPageBytes);
    must_call(::pread(fd, read.data(), n, static_cast<off_t>(page * kPageBytes)) == n, "read back");
  };
  const uint8_t record[144] = {};
  size_t at = 0, checkpoint = 0;
  uint64_t end = 0;
  for (auto _ : state) {
    const uint64_t n = pattern.appended[at];
    must_call(::pwrite(log, bytes.data(), n, static_cast<off_t>(end)) == static_cast<ssize_t>(n), "append");
    sync(log);
    must_call(::pwrite(hint, record, sizeof record, 0) == sizeof record, "hint");
    end += n;
    if (pattern.checkpoint_after[at]) {
      const CheckpointWrites& home = pattern.checkpoints[checkpoint];
      for (size_t i = 0; i < home.pages.size(); ++i) {
        const uint64_t frame = static_cast<uint64_t>(kFrameBytes);
        const auto from = static_cast<off_t>(i * frame % std::max(end, frame));
        must_call(::pread(log, read.data(), frame, from) >= 0, "read frame");
      }
      for_each_run(home.pages, 0, [&](size_t first, size_t count) {
        write_page(data, pages.data(), count, home.pages[first]);
      });
      must_call(::ftruncate(data, static_cast<off_t>(home.extent * kPageBytes)) == 0, "set data length");
      sync(data);
      for_each_run(home.pages, 3, [&](size_t first, size_t count) {
        read_page(data, home.pages[first + count - 1] - home.pages[first] + 1, home.pages[first]);
      });
      for (uint64_t copy : {0, 1}) {
        write_page(data, pages.data(), 1, copy);
        if (copy == 0) sync(data);
        read_page(data, 1, copy);
      }
      must_call(::pwrite(hint, record, sizeof record, 0) == sizeof record, "hint");
      end = 0;
      checkpoint = (checkpoint + 1) % pattern.checkpoints.size();
    }
    at = (at + 1) % pattern.appended.size();
  }
  ::close(log);
  ::close(hint);
  ::close(data);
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
