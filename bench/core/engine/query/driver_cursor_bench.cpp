// Driver cursor walks stepped to their end, beside SQLite 3 stepping the
// same rows. Both hold 100,000 rows {n Int, body Text}: n a scrambled
// permutation of 0..99,999 in an index of its own, body 12 words drawn Zipf
// from a 5,000-word vocabulary (fixed seed).
//  - Entities: every row, beside SELECT rowid FROM t.
//  - Scalar: n in [0, 10,000), ascending and descending, beside SELECT rowid
//    FROM t WHERE n >= 0 AND n < 10000 ORDER BY n [DESC] (a covering index
//    walk in SQLite).
//  - Text over the packed build: mode 0 (Any) beside FTS5 rowid-only MATCH
//    'a OR b', modes 1 (All) and 3 (Search, groups {a} and {b}) beside
//    'a AND b'; the pairs are two common words (ranks 1 and 2) and a rare
//    one with the commonest (ranks 1,500 and 1).
//  - Membership: one step over a sparse 8 MiB bitmap (a member every
//    1,000,000 positions), no peer.
// Neither side syncs; each run has three repetitions: compare the medians.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/store/scalar_key.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace driver_cursor_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using query::cursors::Bytes;
using query::cursors::PreparedDriver;
using store::Kind;

// A multiple of the 5,000-row commit batch in Engine, so the last row is committed inside the
// loading loop. Changing it also changes the permutation in n_of and the counts the walks check.
constexpr int64_t kRows = 100'000;
// Doubles as the exclusive upper bound on n and the expected row count, which agree only because
// each n from 0 up occurs exactly once. It must not exceed kRows.
constexpr int64_t kScalarSpan = 10'000;
constexpr size_t kWords = 12;
constexpr size_t kVocabulary = 5'000;

// Sequences start at 1, so 1 gives 0, 2 gives 7,919 and 14 gives 102,947 % 100,000 = 2,947. 7919
// shares no factor with kRows, so no value repeats; with a common factor some values would repeat,
// others would be missing, and the scalar counts would fail.
int64_t n_of(int64_t sequence) { return ((sequence - 1) * 7919) % kRows; }

// The text both engines load. Sharing one instance keeps the documents identical on both sides
// even where a standard library draws differently from the same seed.
struct Corpus {
  std::vector<std::string> words;  // by rank, the commonest first
  std::vector<std::string> documents;

  Corpus() {
    std::mt19937_64 rng(38);
    for (size_t r = 0; r < kVocabulary; ++r) words.push_back(fmt::format("w{}x", r));
    std::vector<double> weights(kVocabulary);
    // Weight 1/(r + 1): index 0 weighs 1, index 1 a half, index 1,499 1/1,500. The weights sum to
    // about 9.09, so a draw is the commonest word about 11% of the time, and about three documents
    // in four contain it; the word at index 1,499 lands in roughly 90 of the 100,000.
    for (size_t r = 0; r < kVocabulary; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
    std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
    for (int64_t d = 0; d < kRows; ++d) {
      std::string text;
      for (size_t i = 0; i < kWords; ++i) text += words[zipf(rng)] + " ";
      documents.push_back(std::move(text));
    }
  }
  // Built on the first call and kept for the process. The first of Engine and Sqlite to load pays
  // for it.
  static const Corpus& shared() {
    static const Corpus corpus;
    return corpus;
  }
};

// Zero-based indexes into Corpus::words, one below the rank.
struct Pair {
  size_t a, b;
};
constexpr Pair kPairs[] = {{0, 1}, {1'499, 0}};

// The loaded database of the engine side. Member order matters: the directory must exist before
// the database opens in it and outlive it on destruction, and the collection and scalar index are
// created through db in the initializers below.
struct Engine {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "t", {{{"n", Kind::Int}, {"body", Kind::Text}}}), "t");
  uint64_t by_n = add_scalar_index(*db, collection, "by_n", "n");
  uint64_t text = 0;

  // Loads the rows with the scalar index already in place, then adds the text index over the
  // finished collection and builds it from the stored rows.
  Engine() {
    const Corpus& corpus = Corpus::shared();
    for (int64_t s = 1; s <= kRows; ++s) {
      must(db->put(collection, fmt::format("k{}", s), JsonValue{{"n", n_of(s)}, {"body", corpus.documents[s - 1]}}),
           "put");
      if (s % 5'000 == 0) must(db->commit(), "commit");
    }
    database::IndexRequest request;
    request.collection = collection;
    request.name = "body_text";
    request.field = "body";
    request.family = catalog::IndexFamily::Text;
    request.features = catalog::FEATURE_TEXT;
    text = must(db->add_index(request), "text index");
    auto writer = must(db->begin_store_write(), "write");
    // An empty statistics record goes in under the new index's key and is committed before the
    // build step runs.
    must(store::lift(writer->put(index::text::corpus_statistics_key(text),
                                 index::text::CorpusStatistics{}.encode())),
         "corpus");
    must(db->commit(), "commit");
    must(index::text::TextIndex::build_step(*db, must(db->index_descriptor(text), "descriptor"), 256, 64), "build");
    must(db->commit(), "commit");
  }
  // Each benchmark calls this before its timing loop, so the load stays out of the measurements,
  // and a filtered run loads only the side it uses.
  static Engine& shared() {
    static Engine engine;
    return engine;
  }

  // Encodes v as a scalar key, the form in which range bounds are given.
  Bytes int_key(int64_t v) {
    const JsonValue value(v);
    return must(store::ScalarKey::encode_value(Kind::Int, &value), "key");
  }

  // Opens `driver` and steps it to its end; the candidates.
  int64_t walk(const PreparedDriver& driver, query::cursors::DriverOpening opening = {}) {
    // Filled in here on the by-value copy, so callers set only what differs, such as the
    // direction.
    opening.collection = collection;
    // A fresh meter per walk keeps the work charged by earlier iterations from counting against
    // this one. Opening the cursor is part of the timed work.
    run::BudgetMeter meter(run::QueryBudget{});
    auto cursor = must(query::cursors::open_candidate_driver(*db, driver, opening), "open");
    int64_t candidates = 0;
    for (;;) {
      auto step = must(cursor.step(meter), "step");
      if (!step) return candidates;
      ++candidates;
    }
  }

  index::text::PreparedTextQuery text_query(Pair pair, index::text::TextMatch mode) {
    const auto& words = Corpus::shared().words;
    const bool search = mode == index::text::TextMatch::Search;
    // Search is prepared as Any over the same two words, then turned into a Search below.
    auto query = must(index::text::prepare_text_query(*db, collection, text, words[pair.a] + " " + words[pair.b],
                                                      search ? index::text::TextMatch::Any : mode),
                      "prepare");
    if (search) {
      query.mode = mode;
      // Two groups of one term each, by position in the query text: 0 is pair.a and 1 is pair.b.
      // Since both groups have to match, the peer is AND.
      query.match_groups = {{{0}}, {{1}}};
    }
    return query;
  }
};

// The same rows in SQLite: table t with an index on n, and FTS5 table f for the bodies.
struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE t (n INTEGER, body TEXT)");
    exec(db, "CREATE INDEX by_n ON t(n)");
    exec(db, "CREATE VIRTUAL TABLE f USING fts5(body)");
    // Rowids are bound explicitly, so row s carries the same n and body as the engine's key "k" +
    // s, and t and f agree on it.
    Statement row(db, "INSERT INTO t (rowid, n, body) VALUES (?, ?, ?)");
    Statement text(db, "INSERT INTO f (rowid, body) VALUES (?, ?)");
    const Corpus& corpus = Corpus::shared();
    exec(db, "BEGIN");
    for (int64_t s = 1; s <= kRows; ++s) {
      sqlite3_bind_int64(row.get(), 1, s);
      sqlite3_bind_int64(row.get(), 2, n_of(s));
      row.text(3, corpus.documents[s - 1]);
      row.run();
      sqlite3_bind_int64(text.get(), 1, s);
      text.text(2, corpus.documents[s - 1]);
      text.run();
    }
    exec(db, "COMMIT");
  }
  static Sqlite& shared() {
    static Sqlite sqlite;
    return sqlite;
  }
};

// Steps `select` to its end; the rows.
int64_t stepped(Statement& select) {
  int64_t rows = 0;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(select.get(), 0));
    ++rows;
  }
  sqlite3_reset(select.get());
  return rows;
}

void BM_EngineEntities(benchmark::State& state) {
  Engine& engine = Engine::shared();
  for (auto _ : state) {
    // A wrong count aborts the process, so a walk that drops or repeats rows never yields a time.
    if (engine.walk({PreparedDriver::Entities{}}) != kRows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteRowids(benchmark::State& state) {
  Statement select(Sqlite::shared().db, "SELECT rowid FROM t");
  for (auto _ : state) {
    if (stepped(select) != kRows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineScalar(benchmark::State& state) {
  Engine& engine = Engine::shared();
  // The half-open range [0, kScalarSpan), matching n >= 0 AND n < ? in the SQLite query. Driver
  // and keys are prepared once, outside the timing.
  const PreparedDriver driver{PreparedDriver::Scalar{
      0, must(engine.db->index_descriptor(engine.by_n), "descriptor"),
      query::ScalarKeyRange::from_bounds(query::KeyBound::included(engine.int_key(0)),
                                         query::KeyBound::excluded(engine.int_key(kScalarSpan)))}};
  query::cursors::DriverOpening opening;
  opening.descending = state.range(0) != 0;
  for (auto _ : state) {
    if (engine.walk(driver, opening) != kScalarSpan) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kScalarSpan);
}

void BM_SqliteScalar(benchmark::State& state) {
  Statement select(Sqlite::shared().db, state.range(0) ? "SELECT rowid FROM t WHERE n >= 0 AND n < ? ORDER BY n DESC"
                                                       : "SELECT rowid FROM t WHERE n >= 0 AND n < ? ORDER BY n");
  sqlite3_bind_int64(select.get(), 1, kScalarSpan);
  for (auto _ : state) {
    if (stepped(select) != kScalarSpan) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kScalarSpan);
}

// Arguments: the mode (0 Any, 1 All, 3 Search) and the pair.
void BM_EngineText(benchmark::State& state) {
  Engine& engine = Engine::shared();
  const auto mode = static_cast<index::text::TextMatch>(state.range(0));
  // Preparing the query is left out of the timing; each iteration opens a cursor and walks it.
  const PreparedDriver driver{PreparedDriver::Text{0, engine.text_query(kPairs[state.range(1)], mode)}};
  int64_t candidates = 0;
  for (auto _ : state) candidates = engine.walk(driver);
  // The count from the last iteration, reported for comparison with the same counter in
  // BM_SqliteFts5.
  state.counters["candidates"] = static_cast<double>(candidates);
}

// Arguments: 0 for OR, 1 for AND, and the pair.
void BM_SqliteFts5(benchmark::State& state) {
  const auto& words = Corpus::shared().words;
  const Pair pair = kPairs[state.range(1)];
  Statement select(Sqlite::shared().db, "SELECT rowid FROM f WHERE f MATCH ?");
  // For the second pair with AND this binds "w1499x" AND "w0x". The double quotes make each word
  // an FTS5 string, leaving only the operator as query syntax.
  select.text(1, fmt::format("\"{}\" {} \"{}\"", words[pair.a], state.range(0) ? "AND" : "OR", words[pair.b]));
  int64_t rows = 0;
  for (auto _ : state) rows = stepped(select);
  state.counters["candidates"] = static_cast<double>(rows);
}

void BM_EngineSparseBitmap(benchmark::State& state) {
  constexpr size_t kBytes = 8 * 1024 * 1024;
  auto bytes = std::make_shared<std::vector<uint8_t>>(kBytes);
  // Bits are numbered from the lowest in each byte: position 999,999 is bit 7 of byte 124,999.
  // Members lie 125,000 bytes apart, so nearly all the time goes into crossing zeros.
  for (size_t p = 999'999; p < kBytes * 8; p += 1'000'000) (*bytes)[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
  for (auto _ : state) {
    // A walk uses up its cursor, so each iteration makes a new one over the same bitmap.
    query::cursors::DriverCursor cursor(query::cursors::MembershipState{
        {query::membership::MembershipSet::Bitmap{bytes}}, 0, 1, 1});
    run::BudgetMeter meter(run::QueryBudget{});
    int64_t members = 0;
    while (must(cursor.step(meter), "step")) ++members;
    // 8 MiB hold 67,108,864 positions; the last member is 66,999,999, the 67th. Changing kBytes or
    // the spacing changes this number.
    if (members != 67) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

BENCHMARK(BM_EngineEntities)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRowids)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScalar)->Arg(0)->Arg(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScalar)->Arg(0)->Arg(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
// Six runs, three modes by two pairs. Modes 1 and 3 both compare with the AND runs of
// BM_SqliteFts5, mode 0 with its OR runs, for the same pair.
BENCHMARK(BM_EngineText)->ArgsProduct({{0, 1, 3}, {0, 1}})->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFts5)->ArgsProduct({{0, 1}, {0, 1}})->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineSparseBitmap)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace driver_cursor_bench
