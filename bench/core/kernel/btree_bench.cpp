// The kernel B-tree against SQLite (a WITHOUT ROWID table in one transaction,
// in-memory journal) and LMDB on the same keys: 1,000,000 entries of 16-byte
// keys and 100-byte values, caches large enough to hold every tree.
// Sequential insert, random insert, random point get and full forward scan;
// at exit a table gives each rate and its ratio to SQLite and to LMDB.
#include <sqlite3.h>
#include <lmdb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/kernel/btree.h"
#include "core/kernel/io.h"
#include "core/kernel/pool.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace btree_bench {

using namespace dravino::kernel;
using namespace dravino::bench;
using dravino::testing::TempDir;
using Clock = std::chrono::steady_clock;

// Every load, and every check on the number of entries or bytes read, derives from this count, so
// changing it here keeps them in step.
constexpr size_t kEntries = 1'000'000;
// Eight bytes of prefix and eight of counter; make_key writes up to index 15, so a shorter key
// would overflow the array.
constexpr size_t kKeyLen = 16;
constexpr size_t kValueLen = 100;

using Key = std::array<uint8_t, kKeyLen>;

// The counter is stored with its high byte first, so byte-wise key order equals numeric order. For
// i = 258 the last two bytes are 1 and 2, and the six before them are 0.
Key make_key(uint64_t i) {
  Key k{};
  std::memcpy(k.data(), "bench:k:", 8);
  for (int b = 0; b < 8; ++b) k[8 + b] = static_cast<uint8_t>(i >> (56 - 8 * b));
  return k;
}

// Callers pass this as an argument to the load functions, so building the vector ends before their
// clocks start.
const std::vector<Key>& sequential_keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> v(kEntries);
    for (size_t i = 0; i < kEntries; ++i) v[i] = make_key(i);
    return v;
  }();
  return keys;
}

// A permutation of the sequential keys: no key repeats, so plain INSERTs meet no conflict and
// every lookup has a match. The fixed seed and the shared vector give all three engines the same
// order.
const std::vector<Key>& random_keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> v = sequential_keys();
    std::shuffle(v.begin(), v.end(), std::mt19937_64(42));
    return v;
  }();
  return keys;
}

// All entries share this value. Bytes wrap at 256: index 19 gives 248 and index 20 gives 261,
// stored as 5. Being static, it outlives the statements that bind it without a copy.
const std::array<uint8_t, kValueLen>& value() {
  static const std::array<uint8_t, kValueLen> v = [] {
    std::array<uint8_t, kValueLen> a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 13 + 1);
    return a;
  }();
  return v;
}

// ops/s by operation and engine, printed as a table at exit.
std::map<std::string, std::map<std::string, double>>& results() {
  static std::map<std::string, std::map<std::string, double>> r;
  return r;
}

// Takes the seconds the caller measured and reports them as the iteration's time. The item count
// and the table cell are overwritten rather than added to, which fits the single iteration set by
// ONCE. 1,000,000 operations in 0.5 s are stored as 2,000,000 op/s.
void record(benchmark::State& state, const char* op, const char* engine, double seconds, size_t ops) {
  state.SetIterationTime(seconds);
  state.SetItemsProcessed(static_cast<int64_t>(ops));
  results()[op][engine] = static_cast<double>(ops) / seconds;
}

// The global instance below prints from its destructor, during static destruction, once the
// benchmarks have run.
struct RatioTable {
  // Touching the results first makes them outlive this table.
  RatioTable() { results(); }
  ~RatioTable() {
    // Nothing was recorded, for example when a filter selected no benchmark here, so no bare
    // header is printed.
    if (results().empty()) return;
    std::printf("\n%-16s %14s %14s %14s %10s %10s\n", "operation", "dravino op/s", "sqlite op/s", "lmdb op/s",
                "vs sqlite", "vs lmdb");
    for (const auto& [op, by_engine] : results()) {
      // An engine that did not run has no entry and reads as 0; the ratios below test for that
      // before dividing and show 0.00x.
      auto rate = [&](const char* e) {
        auto it = by_engine.find(e);
        return it == by_engine.end() ? 0.0 : it->second;
      };
      // A ratio above 1 means the kernel tree is faster: 3,000,000 op/s against 1,500,000 prints
      // 2.00x.
      double d = rate("dravino"), s = rate("sqlite"), l = rate("lmdb");
      std::printf("%-16s %14.0f %14.0f %14.0f %9.2fx %9.2fx\n", op.c_str(), d, s, l, s > 0 ? d / s : 0.0,
                  l > 0 ? d / l : 0.0);
    }
  }
} ratio_table;

// ---- the kernel B-tree ----

struct DravinoStore {
  DravinoStore() {
    pager = *FilePager::create(dir / "data");
    (void)pager->set_len(2 * PAGE_SIZE);
    // The budget is 1 GiB, while the keys and values take 116 MB, so the tree has ample room to
    // stay in memory.
    pool = std::move(*BufferPool::create(pager, uint64_t{1} << 30, true));
    root = BTree::create(*pool, 1)->root();
  }
  // Each handle starts from the stored root and points at this store's hint, counters and cache,
  // so it must not outlive the store. A handle that inserts has to hand its root back, as
  // dravino_load does.
  BTree tree() { return BTree(*pool, root, 1, TreeAccel{&hint, &counters, &cache}); }

  // Members are destroyed in reverse order, so the pool goes before the pager and the directory
  // goes last.
  TempDir dir;
  std::shared_ptr<FilePager> pager;
  std::unique_ptr<BufferPool> pool;
  AppendHint hint;
  AppendCounters counters;
  LeafRangeCache cache;
  uint32_t root = 0;
};

double dravino_load(DravinoStore& store, const std::vector<Key>& keys) {
  auto start = Clock::now();
  BTree t = store.tree();
  for (const Key& k : keys) {
    if (!t.insert(k, value())) std::abort();
  }
  // Inserts can split the root and move it to another page. Without this, the next tree() would
  // start from the old root and miss entries.
  store.root = t.root();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The get and scan benchmarks share this tree. It is filled in random order on the first call,
// which they make before starting their clocks.
DravinoStore& dravino_loaded() {
  static DravinoStore* store = [] {
    auto* s = new DravinoStore();
    dravino_load(*s, random_keys());
    return s;
  }();
  return *store;
}

void BM_Dravino_SeqInsert(benchmark::State& state) {
  for (auto _ : state) {
    DravinoStore store;
    record(state, "seq insert", "dravino", dravino_load(store, sequential_keys()), kEntries);
  }
}

void BM_Dravino_RandInsert(benchmark::State& state) {
  for (auto _ : state) {
    DravinoStore store;
    record(state, "random insert", "dravino", dravino_load(store, random_keys()), kEntries);
  }
}

void BM_Dravino_RandGet(benchmark::State& state) {
  DravinoStore& store = dravino_loaded();
  for (auto _ : state) {
    BTree t = store.tree();
    size_t bytes = 0;
    auto start = Clock::now();
    for (const Key& k : random_keys()) bytes += (*t.get(k))->size();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // Every lookup must have yielded a full value: 1,000,000 times 100 bytes.
    if (bytes != kEntries * kValueLen) std::abort();
    record(state, "random get", "dravino", secs, kEntries);
  }
}

void BM_Dravino_Scan(benchmark::State& state) {
  DravinoStore& store = dravino_loaded();
  for (auto _ : state) {
    size_t n = 0;
    size_t bytes = 0;
    auto start = Clock::now();
    // An empty key sorts before all others, so the cursor starts at the first entry.
    auto cursor = store.tree().seek({});
    while (true) {
      // An empty result marks the end of the tree; the entry's sizes are read before the cursor
      // moves on.
      auto e = *cursor->peek();
      if (!e) break;
      bytes += e->key.size() + e->value.size();
      ++n;
      cursor->advance();
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (n != kEntries) std::abort();
    benchmark::DoNotOptimize(bytes);
    record(state, "forward scan", "dravino", secs, kEntries);
  }
}

// ---- SQLite ----

struct SqliteStore {
  // The member hides the shared function of the same name, hence the qualified call.
  void exec(const char* sql) { dravino::bench::exec(db, sql); }
  // The caller owns the statement and must finalize it.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  }

  // A negative cache_size counts KiB, so this is 1 GiB, equal to the kernel tree's pool.
  SqliteFile file{
      "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA cache_size=-1048576; "
      "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID"};
  // Declared after the file because its initializer reads from it.
  sqlite3* db = file.db();
};

// The clock covers the whole transaction, from BEGIN through preparing the statement to COMMIT.
double sqlite_load(SqliteStore& store, const std::vector<Key>& keys) {
  auto start = Clock::now();
  store.exec("BEGIN");
  sqlite3_stmt* insert = store.prepare("INSERT INTO t(k, v) VALUES (?1, ?2)");
  for (const Key& k : keys) {
    // SQLITE_STATIC makes SQLite use the caller's memory without copying; both the key vector and
    // the value stay in place until the step is done.
    sqlite3_bind_blob(insert, 1, k.data(), kKeyLen, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, value().data(), kValueLen, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    // A stepped statement must be reset before it accepts new bindings.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  store.exec("COMMIT");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

SqliteStore& sqlite_loaded() {
  static SqliteStore* store = [] {
    auto* s = new SqliteStore();
    sqlite_load(*s, random_keys());
    return s;
  }();
  return *store;
}

void BM_Sqlite_SeqInsert(benchmark::State& state) {
  for (auto _ : state) {
    SqliteStore store;
    record(state, "seq insert", "sqlite", sqlite_load(store, sequential_keys()), kEntries);
  }
}

void BM_Sqlite_RandInsert(benchmark::State& state) {
  for (auto _ : state) {
    SqliteStore store;
    record(state, "random insert", "sqlite", sqlite_load(store, random_keys()), kEntries);
  }
}

void BM_Sqlite_RandGet(benchmark::State& state) {
  SqliteStore& store = sqlite_loaded();
  sqlite3_stmt* get = store.prepare("SELECT v FROM t WHERE k = ?1");
  std::vector<uint8_t> out;
  for (auto _ : state) {
    size_t bytes = 0;
    auto start = Clock::now();
    // One transaction around all lookups spares each SELECT from opening and closing a read
    // transaction of its own.
    store.exec("BEGIN");
    for (const Key& k : random_keys()) {
      sqlite3_bind_blob(get, 1, k.data(), kKeyLen, SQLITE_STATIC);
      if (sqlite3_step(get) != SQLITE_ROW) std::abort();
      // The column pointer is valid only until the statement is stepped, reset or finalized, so
      // the bytes are copied out before the reset.
      auto* v = static_cast<const uint8_t*>(sqlite3_column_blob(get, 0));
      out.assign(v, v + sqlite3_column_bytes(get, 0));
      bytes += out.size();
      sqlite3_reset(get);
    }
    store.exec("COMMIT");
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (bytes != kEntries * kValueLen) std::abort();
    record(state, "random get", "sqlite", secs, kEntries);
  }
  sqlite3_finalize(get);
}

void BM_Sqlite_Scan(benchmark::State& state) {
  SqliteStore& store = sqlite_loaded();
  // The table is stored in primary key order, so ORDER BY k walks it without a sort.
  sqlite3_stmt* scan = store.prepare("SELECT k, v FROM t ORDER BY k");
  for (auto _ : state) {
    size_t n = 0;
    size_t bytes = 0;
    auto start = Clock::now();
    while (sqlite3_step(scan) == SQLITE_ROW) {
      // The pointers are dropped; the calls make SQLite produce both columns for each row.
      sqlite3_column_blob(scan, 0);
      sqlite3_column_blob(scan, 1);
      bytes += size_t(sqlite3_column_bytes(scan, 0)) + size_t(sqlite3_column_bytes(scan, 1));
      ++n;
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_reset(scan);
    // The loop ends on an error as well as at the last row, and this count tells the two apart.
    if (n != kEntries) std::abort();
    benchmark::DoNotOptimize(bytes);
    record(state, "forward scan", "sqlite", secs, kEntries);
  }
  sqlite3_finalize(scan);
}

// ---- LMDB ----

struct LmdbStore {
  LmdbStore() {
    if (mdb_env_create(&env) != 0) std::abort();
    // The map size caps how large the database can grow; 4 GiB leaves wide room above the 116 MB
    // of data.
    mdb_env_set_mapsize(env, size_t{4} << 30);
    // MDB_NOSYNC skips the flush at commit, in line with synchronous=OFF on the SQLite side.
    if (mdb_env_open(env, dir.path().c_str(), MDB_NOSYNC, 0644) != 0) std::abort();
    MDB_txn* txn;
    mdb_txn_begin(env, nullptr, 0, &txn);
    // A null name opens the environment's main database. Committing the transaction keeps the
    // handle usable in later ones.
    mdb_dbi_open(txn, nullptr, 0, &dbi);
    mdb_txn_commit(txn);
  }
  // The destructor body runs before the members are destroyed, so the environment is closed while
  // its directory still exists.
  ~LmdbStore() { mdb_env_close(env); }

  TempDir dir;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
};

double lmdb_load(LmdbStore& store, const std::vector<Key>& keys) {
  auto start = Clock::now();
  MDB_txn* txn;
  mdb_txn_begin(store.env, nullptr, 0, &txn);
  for (const Key& k : keys) {
    // MDB_val has a non-const pointer, hence the casts; mdb_put copies the key and value and does
    // not write through them.
    MDB_val key{kKeyLen, const_cast<uint8_t*>(k.data())};
    MDB_val val{kValueLen, const_cast<uint8_t*>(value().data())};
    // With no flags set, sorted keys take the same general insert path as random ones, without
    // MDB_APPEND.
    if (mdb_put(txn, store.dbi, &key, &val, 0) != 0) std::abort();
  }
  if (mdb_txn_commit(txn) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

LmdbStore& lmdb_loaded() {
  static LmdbStore* store = [] {
    auto* s = new LmdbStore();
    lmdb_load(*s, random_keys());
    return s;
  }();
  return *store;
}

void BM_Lmdb_SeqInsert(benchmark::State& state) {
  for (auto _ : state) {
    LmdbStore store;
    record(state, "seq insert", "lmdb", lmdb_load(store, sequential_keys()), kEntries);
  }
}

void BM_Lmdb_RandInsert(benchmark::State& state) {
  for (auto _ : state) {
    LmdbStore store;
    record(state, "random insert", "lmdb", lmdb_load(store, random_keys()), kEntries);
  }
}

void BM_Lmdb_RandGet(benchmark::State& state) {
  LmdbStore& store = lmdb_loaded();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    MDB_txn* txn;
    mdb_txn_begin(store.env, nullptr, MDB_RDONLY, &txn);
    size_t bytes = 0;
    auto start = Clock::now();
    for (const Key& k : random_keys()) {
      MDB_val key{kKeyLen, const_cast<uint8_t*>(k.data())};
      MDB_val val;
      if (mdb_get(txn, store.dbi, &key, &val) != 0) std::abort();
      auto* v = static_cast<const uint8_t*>(val.mv_data);
      // The value points into the memory map. Copying it matches the work of the SQLite loop, and
      // reusing the vector avoids an allocation per lookup.
      out.assign(v, v + val.mv_size);
      bytes += out.size();
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // Aborting a read-only transaction merely releases its snapshot, as there is nothing to
    // commit.
    mdb_txn_abort(txn);
    if (bytes != kEntries * kValueLen) std::abort();
    record(state, "random get", "lmdb", secs, kEntries);
  }
}

void BM_Lmdb_Scan(benchmark::State& state) {
  LmdbStore& store = lmdb_loaded();
  for (auto _ : state) {
    MDB_txn* txn;
    mdb_txn_begin(store.env, nullptr, MDB_RDONLY, &txn);
    MDB_cursor* cursor;
    mdb_cursor_open(txn, store.dbi, &cursor);
    size_t n = 0;
    size_t bytes = 0;
    MDB_val key;
    MDB_val val;
    auto start = Clock::now();
    // MDB_FIRST places the cursor and MDB_NEXT moves it until a nonzero code, MDB_NOTFOUND at the
    // end. Any other error stops the loop too, which the count check then catches.
    for (int rc = mdb_cursor_get(cursor, &key, &val, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &val, MDB_NEXT)) {
      // Only the lengths are summed; the scan copies no data.
      bytes += key.mv_size + val.mv_size;
      ++n;
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    if (n != kEntries) std::abort();
    benchmark::DoNotOptimize(bytes);
    record(state, "forward scan", "lmdb", secs, kEntries);
  }
}

// One iteration already covers a million operations. Manual time makes the report use the seconds
// given to record, leaving out the building and teardown of the stores.
#define ONCE(fn) BENCHMARK(fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
ONCE(BM_Dravino_SeqInsert);
ONCE(BM_Sqlite_SeqInsert);
ONCE(BM_Lmdb_SeqInsert);
ONCE(BM_Dravino_RandInsert);
ONCE(BM_Sqlite_RandInsert);
ONCE(BM_Lmdb_RandInsert);
ONCE(BM_Dravino_RandGet);
ONCE(BM_Sqlite_RandGet);
ONCE(BM_Lmdb_RandGet);
ONCE(BM_Dravino_Scan);
ONCE(BM_Sqlite_Scan);
ONCE(BM_Lmdb_Scan);

}  // namespace btree_bench
