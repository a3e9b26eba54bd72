// The C edge calls beside SQLite 3 over 100,000 documents and 1,000,000
// edges (ten out of every document, four edge types): dravino_link of a new
// edge, dravino_unlink of an existing one and dravino_neighbours of a
// document (its ten neighbours with their documents), each call its own
// transaction. SQLite keeps the documents in a table keyed by their TEXT
// key and the edges in a table keyed by (src, type, dst) with an index on
// (dst, type, src), in WAL mode with synchronous=NORMAL, which syncs at
// checkpoints only; its calls are INSERT OR REPLACE, DELETE and a SELECT of
// the neighbours' documents. Ours run once with commits that sync nothing
// (sync 0, the closer match) and once with the default data sync of every
// commit (sync 1).
//
// Both databases are loaded once per process, outside the timings: ours
// through the engine in transactions of 2,000 edges, which is why this
// program links the engine rather than the shared library alone.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "dravino.h"
#include "support/capi_setup.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace edge_calls_bench {

using namespace dravino::bench;
using dravino::json::JsonValue;
using dravino::testing::TempDir;

constexpr uint64_t kDocuments = 100'000;
constexpr uint64_t kEdges = 1'000'000;
constexpr uint64_t kBatch = 2'000;
const char* const kTypes[] = {"follows", "likes", "knows", "blocks"};

std::string key_of(uint64_t i) { return fmt::format("d{:06}", i); }

// Edge k: ten per source, distinct destinations.
struct Edge {
  std::string from, type, to;
};
Edge edge_of(uint64_t k) {
  const uint64_t from = k % kDocuments, j = k / kDocuments;
  return {key_of(from), kTypes[j % 4], key_of((from + 1 + j * 9973) % kDocuments)};
}

// --- Ours: loaded once through the engine, then used through the C calls.

struct Ours {
  TempDir dir;

  Ours() {
    auto db = open_unsynced(dir / "db");
    must(db->begin_graph_write(), "graph");
    const uint32_t docs = must(db->create_collection("public", "docs", {}), "create");
    std::vector<dravino::engine::store::EntityId> ids;
    for (uint64_t i = 0; i < kDocuments; ++i) {
      ids.push_back(must(db->put(docs, key_of(i), JsonValue{{"n", i}}), "put"));
      if (i % kBatch == kBatch - 1) must(db->commit(), "commit");
    }
    for (uint64_t k = 0; k < kEdges; ++k) {
      const uint64_t from = k % kDocuments, j = k / kDocuments;
      must(db->link(ids[from], kTypes[j % 4], ids[(from + 1 + j * 9973) % kDocuments], JsonValue::object()), "link");
      if (k % kBatch == kBatch - 1) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
  }

  static Ours& loaded() {
    static Ours ours;
    return ours;
  }
};

// A handle on the loaded database with commits that sync (1) or not (0).
struct Handle {
  dravino_db* db;
  explicit Handle(int64_t sync) {
    const std::string config = sync ? R"({"sync":"normal"})" : R"({"sync":"off"})";
    db = dravino_open_with_config((Ours::loaded().dir.path() / "db").c_str(), config.c_str());
    must_call(db != nullptr, "dravino_open_with_config");
  }
  ~Handle() { dravino_close(db); }
};

void BM_OursLink(benchmark::State& state) {
  Handle h(state.range(0));
  std::mt19937_64 random(1);
  for (auto _ : state) {
    const auto from = key_of(random() % kDocuments), to = key_of(random() % kDocuments);
    must_call(dravino_link(h.db, "docs", from.c_str(), "new", "docs", to.c_str()) == 0, "dravino_link");
  }
}

void BM_OursUnlink(benchmark::State& state) {
  Handle h(state.range(0));
  // Every repetition removes edges no earlier one removed.
  static uint64_t removed[2] = {0, 500'000};
  uint64_t& k = removed[state.range(0)];
  for (auto _ : state) {
    const Edge e = edge_of(k++ * 7 % kEdges);
    must_call(dravino_unlink(h.db, "docs", e.from.c_str(), e.type.c_str(), "docs", e.to.c_str()) >= 0,
              "dravino_unlink");
  }
}

void BM_OursNeighbours(benchmark::State& state) {
  Handle h(0);
  std::mt19937_64 random(2);
  for (auto _ : state) {
    const auto key = key_of(random() % kDocuments);
    char* answer = dravino_neighbours(h.db, "docs", key.c_str(), nullptr, 0, 256);
    must_call(answer != nullptr, "dravino_neighbours");
    benchmark::DoNotOptimize(answer[0]);
    dravino_string_free(answer);
  }
}

// --- SQLite.

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE docs (key TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID");
    exec(db,
         "CREATE TABLE edges (src TEXT, type TEXT, dst TEXT, props TEXT, PRIMARY KEY (src, type, dst)) "
         "WITHOUT ROWID");
    exec(db, "CREATE INDEX edges_by_dst ON edges (dst, type, src)");
    exec(db, "BEGIN");
    {
      Statement put(db, "INSERT INTO docs VALUES (?, ?)");
      for (uint64_t i = 0; i < kDocuments; ++i) {
        put.text(1, key_of(i));
        put.text(2, fmt::format(R"({{"n":{}}})", i));
        put.run();
      }
      Statement link(db, "INSERT INTO edges VALUES (?, ?, ?, '{}')");
      for (uint64_t k = 0; k < kEdges; ++k) {
        const Edge e = edge_of(k);
        link.text(1, e.from);
        link.text(2, e.type);
        link.text(3, e.to);
        link.run();
      }
    }
    exec(db, "COMMIT");
  }
  static Sqlite& loaded() {
    static Sqlite sqlite;
    return sqlite;
  }
};

void BM_SqliteLink(benchmark::State& state) {
  sqlite3* db = Sqlite::loaded().db;
  Statement link(db, "INSERT OR REPLACE INTO edges VALUES (?, ?, ?, '{}')");
  std::mt19937_64 random(1);
  for (auto _ : state) {
    link.text(1, key_of(random() % kDocuments));
    link.text(2, "new");
    link.text(3, key_of(random() % kDocuments));
    link.run();
  }
}

void BM_SqliteUnlink(benchmark::State& state) {
  sqlite3* db = Sqlite::loaded().db;
  Statement unlink(db, "DELETE FROM edges WHERE src = ? AND type = ? AND dst = ?");
  static uint64_t k = 0;
  for (auto _ : state) {
    const Edge e = edge_of(k++ * 7 % kEdges);
    unlink.text(1, e.from);
    unlink.text(2, e.type);
    unlink.text(3, e.to);
    unlink.run();
  }
}

void BM_SqliteNeighbours(benchmark::State& state) {
  sqlite3* db = Sqlite::loaded().db;
  Statement select(db, "SELECT key, body FROM docs WHERE key IN (SELECT dst FROM edges WHERE src = ?) ORDER BY key");
  std::mt19937_64 random(2);
  for (auto _ : state) {
    select.text(1, key_of(random() % kDocuments));
    std::string answer;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      answer.append(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0)));
      answer.append(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1)));
    }
    sqlite3_reset(select.get());
    benchmark::DoNotOptimize(answer.data());
  }
}

BENCHMARK(BM_OursLink)->ArgName("sync")->Arg(0)->Arg(1)->Iterations(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteLink)->Iterations(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursUnlink)->ArgName("sync")->Arg(0)->Arg(1)->Iterations(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteUnlink)->Iterations(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursNeighbours)->Iterations(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteNeighbours)->Iterations(50'000)->Unit(benchmark::kMicrosecond);

}  // namespace edge_calls_bench
