// BM25 and Score pages through the planner and the driver loop, beside
// SQLite FTS5 over the same 100,000 rows {body Text, r Real}: body 12 words
// drawn Zipf from a 5,000-word vocabulary, r uniform in [0, 1) (fixed seed),
// the text index filled by the packed build.
//  - BM25, the first page of 10, best first: arg 0 two common words, whose
//    Text walk's counts stand in for the term lookups; arg 1 nine words of
//    middle rank, more than the walk's counts serve, so every candidate
//    looks each term up; arg 2 the phrase of the two commonest words, each
//    candidate holding both read and re-analysed. Beside
//    SELECT rowid FROM f WHERE f MATCH ? ORDER BY bm25(f) LIMIT 10 with the
//    same OR-query or phrase.
//  - Score: bm25(two common words) + r over every row, the first page of
//    10, largest first; beside the same sum in SQLite, the rows that FTS5
//    does not match at 0 + r.
// Neither side syncs; each run has three repetitions: compare the medians.
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace bm25_score_pages_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using store::Kind;

constexpr int64_t kRows = 100'000;
constexpr size_t kWords = 12;
constexpr size_t kVocabulary = 5'000;
constexpr uint64_t kPage = 10;

struct Corpus {
  std::vector<std::string> words;  // by rank, the commonest first
  std::vector<std::string> documents;
  std::vector<double> r;

  Corpus() {
    std::mt19937_64 rng(46);
    for (size_t w = 0; w < kVocabulary; ++w) words.push_back(fmt::format("w{}x", w));
    std::vector<double> weights(kVocabulary);
    for (size_t w = 0; w < kVocabulary; ++w) weights[w] = 1.0 / static_cast<double>(w + 1);
    std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
    std::uniform_real_distribution<double> unit(0, 1);
    for (int64_t d = 0; d < kRows; ++d) {
      std::string text;
      for (size_t i = 0; i < kWords; ++i) text += words[zipf(rng)] + " ";
      documents.push_back(std::move(text));
      r.push_back(unit(rng));
    }
  }
  static const Corpus& shared() {
    static const Corpus corpus;
    return corpus;
  }

  // The words of each BM25 case, as our query text or FTS5's.
  std::vector<std::string> case_words(int64_t which) const {
    if (which == 1) {
      std::vector<std::string> nine;
      for (size_t w = 40; w < 49; ++w) nine.push_back(words[w]);
      return nine;
    }
    return {words[which == 0 ? 3 : 0], words[which == 0 ? 7 : 1]};
  }
  std::string engine_query(int64_t which) const { return fmt::format("{}", fmt::join(case_words(which), " ")); }
  std::string fts_query(int64_t which) const {
    const auto w = case_words(which);
    return which == 2 ? fmt::format("\"{} {}\"", w[0], w[1]) : fmt::format("{}", fmt::join(w, " OR "));
  }
};

void make_ready(database::Database& db, uint64_t index) {
  auto descriptor = must(db.index_descriptor(index), "descriptor");
  descriptor.lifecycle = {catalog::IndexState::Ready, 0};
  must(db.write_index_descriptor(descriptor), "ready");
}

struct Engine {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "t", {{{"body", Kind::Text}, {"r", Kind::Real}}}), "t");
  uint64_t by_r = add_scalar_index(*db, collection, "by_r", "r", Kind::Real);
  uint64_t text = 0;

  Engine() {
    const Corpus& corpus = Corpus::shared();
    for (int64_t s = 1; s <= kRows; ++s) {
      must(db->put(collection, fmt::format("k{}", s),
                   JsonValue{{"body", corpus.documents[s - 1]}, {"r", corpus.r[s - 1]}}),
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
    must(store::lift(writer->put(index::text::corpus_statistics_key(text), index::text::CorpusStatistics{}.encode())),
         "corpus");
    must(db->commit(), "commit");
    must(index::text::TextIndex::build_step(*db, must(db->index_descriptor(text), "descriptor"), 256, 64), "build");
    make_ready(*db, by_r);
    must(db->commit(), "commit");
  }
  static Engine& shared() {
    static Engine engine;
    return engine;
  }

  // The first page of `order`; the candidates it keyed.
  uint64_t first_page(query::QueryOrder order) {
    query::TypedQuery q{collection, {}, std::move(order), std::nullopt, std::nullopt, {}};
    auto prepared = must(query::plan::plan_query(*db, q), "plan");
    auto page = must(query::plan::drive_query_page(kPage, prepared, run::QueryBudget{}, nullptr), "page");
    if (page.rows.size() != kPage) std::abort();
    benchmark::DoNotOptimize(page.rows.data());
    return page.work.candidates;
  }
};

struct Sqlite {
  SqliteFile file{"PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"};
  sqlite3* db = file.db();

  Sqlite() {
    exec(db, "CREATE TABLE t (r REAL)");
    exec(db, "CREATE VIRTUAL TABLE f USING fts5(body)");
    Statement row(db, "INSERT INTO t (rowid, r) VALUES (?, ?)");
    Statement text(db, "INSERT INTO f (rowid, body) VALUES (?, ?)");
    const Corpus& corpus = Corpus::shared();
    exec(db, "BEGIN");
    for (int64_t s = 1; s <= kRows; ++s) {
      sqlite3_bind_int64(row.get(), 1, s);
      sqlite3_bind_double(row.get(), 2, corpus.r[s - 1]);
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

int64_t stepped_rows(Statement& select) {
  int64_t rows = 0;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(select.get(), 0));
    ++rows;
  }
  sqlite3_reset(select.get());
  return rows;
}

// Arg: 0 standing-in counts, 1 lookups, 2 a phrase.
void BM_EngineBm25Page(benchmark::State& state) {
  Engine& engine = Engine::shared();
  const std::string words = Corpus::shared().engine_query(state.range(0));
  const auto mode = state.range(0) == 2 ? index::text::TextMatch::Phrase : index::text::TextMatch::Any;
  uint64_t candidates = 0;
  for (auto _ : state) candidates = engine.first_page({query::QueryOrder::Bm25{engine.text, words, mode}});
  state.counters["candidates"] = static_cast<double>(candidates);
}

void BM_SqliteFts5Bm25Page(benchmark::State& state) {
  Statement select(Sqlite::shared().db, "SELECT rowid FROM f WHERE f MATCH ? ORDER BY bm25(f) LIMIT 10");
  select.text(1, Corpus::shared().fts_query(state.range(0)));
  for (auto _ : state) {
    if (stepped_rows(select) != static_cast<int64_t>(kPage)) std::abort();
  }
}

query::ScoreNode::Operand bench_node(query::ScoreNode n) {
  return std::make_shared<const query::ScoreNode>(std::move(n));
}

void BM_EngineScorePage(benchmark::State& state) {
  Engine& engine = Engine::shared();
  const query::ScoreNode sum{query::ScoreNode::Add{
      bench_node({query::ScoreNode::Bm25{engine.text, Corpus::shared().engine_query(0), index::text::TextMatch::Any}}),
      bench_node({query::ScoreNode::Scalar{engine.by_r}})}};
  uint64_t candidates = 0;
  for (auto _ : state) candidates = engine.first_page({query::QueryOrder::Score{sum, true}});
  state.counters["candidates"] = static_cast<double>(candidates);
}

void BM_SqliteFts5ScorePage(benchmark::State& state) {
  Statement select(Sqlite::shared().db,
                   "SELECT t.rowid FROM t LEFT JOIN (SELECT rowid, -bm25(f) AS s FROM f WHERE f MATCH ?) m "
                   "ON m.rowid = t.rowid ORDER BY coalesce(m.s, 0) + t.r DESC LIMIT 10");
  select.text(1, Corpus::shared().fts_query(0));
  for (auto _ : state) {
    if (stepped_rows(select) != static_cast<int64_t>(kPage)) std::abort();
  }
}

BENCHMARK(BM_EngineBm25Page)->DenseRange(0, 2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFts5Bm25Page)->DenseRange(0, 2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScorePage)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFts5ScorePage)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace bm25_score_pages_bench
