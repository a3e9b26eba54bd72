// Text search beside SQLite FTS5, over the same 100,000 generated ASCII
// documents of about 100 words (Zipf over a 50,000-word vocabulary, fixed
// seed) and the same 1,000 queries of 1 to 3 words (Zipf, the 20 most
// frequent words left out), top 10 by BM25:
//  - ours: prepare_text_query (Any), one term stream per query term merged
//    by sequence, each candidate's length through a TextScoreState and its
//    score by bm25_score, and a heap of ten in the benchmark; in point mode
//    (an index kept row by row) and in cursor mode (an index filled by the
//    packed build, in a database of its own, as the packed feature is
//    database-wide);
//  - FTS5: SELECT rowid, bm25(t) FROM t WHERE t MATCH '"a" OR "b"' ORDER BY
//    bm25(t) LIMIT 10.
// Queries per second come as a counter of each run of all 1,000 queries. The
// builds: our packed build over rows already stored, and FTS5 inserts of
// the same documents in one transaction, each with rows/s and the peak heap
// bytes it allocated (ours through this binary's operator new, beyond the
// buffer pool allocated at open; SQLite through its memory high-water mark).
// Top10Overlap is only a sanity figure: the two scores differ by definition.
// The databases live in temporary directories removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/open.h"
#include "core/engine/index/text/bm25.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/index/text/text_term_stream.h"
#include "core/engine/store/dense_row.h"
#include "support/heap_peak.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace text_search_bench {

namespace catalog = dravino::engine::catalog;
namespace database = dravino::engine::database;
namespace store = dravino::engine::store;
using namespace dravino::engine::index::text;
using database::Database;
using namespace dravino::bench;
using dravino::testing::TempDir;

constexpr size_t kDocuments = 100'000;
constexpr size_t kWordsPerDocument = 100;
constexpr size_t kVocabulary = 50'000;
constexpr size_t kQueries = 1'000;
constexpr size_t kTop = 10;
// Rows per commit: a row kept in a text index row by row touches a leaf per
// term, and a transaction's log holds at most 16 MiB of pages.
constexpr size_t kRowsPerCommit = 1'000;
constexpr size_t kIndexedRowsPerCommit = 50;

struct Corpus {
  std::vector<std::string> documents;
  std::vector<std::vector<std::string>> queries;

  Corpus() {
    std::mt19937_64 rng(20240612);
    std::vector<std::string> words;
    std::set<std::string> seen;
    while (words.size() < kVocabulary) {
      std::string w;
      for (size_t i = 0, n = 2 + rng() % 8; i < n; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
      if (seen.insert(w).second) words.push_back(w);
    }
    std::vector<double> weights(kVocabulary);
    for (size_t r = 0; r < kVocabulary; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
    std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
    documents.reserve(kDocuments);
    for (size_t d = 0; d < kDocuments; ++d) {
      std::string text;
      const size_t n = kWordsPerDocument - 20 + rng() % 41;
      for (size_t i = 0; i < n; ++i) {
        text += words[zipf(rng)];
        text += rng() % 12 == 0 ? ". " : " ";
      }
      documents.push_back(std::move(text));
    }
    std::discrete_distribution<size_t> rarer(weights.begin() + 20, weights.end());
    for (size_t q = 0; q < kQueries; ++q) {
      std::vector<std::string> terms;
      for (size_t i = 0, n = 1 + rng() % 3; i < n; ++i) terms.push_back(words[20 + rarer(rng)]);
      queries.push_back(std::move(terms));
    }
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

std::string joined(const std::vector<std::string>& terms, const char* separator) {
  return fmt::format("{}", fmt::join(terms, separator));
}

// One of our databases: a collection {body Text} of the corpus, with a text
// index kept row by row, filled by the packed build after the rows, or none.
enum class Indexing { None, RowByRow, Packed };

struct OurDatabase {
  TempDir dir;
  std::unique_ptr<Database> db;
  uint32_t collection = 0;
  uint64_t index = 0;

  explicit OurDatabase(Indexing indexing) {
    db = must(database::open_database(dir.path(), store::pagewal::StoreConfig{}), "open");
    const auto counters = must(db->read_collection_header(), "header");
    collection = counters.next_collection;
    store::Layout layout{{{std::string(catalog::KEY_COLUMN), store::Kind::Text}, {"body", store::Kind::Text}},
                         counters.next_layout};
    must(db->write_layout(layout), "layout");
    catalog::CollectionDescriptor descriptor;
    descriptor.id = collection;
    descriptor.layout_id = counters.next_layout;
    descriptor.name = "docs";
    must(db->write_collection_descriptor(descriptor), "collection");
    must(db->write_collection_header(collection + 1, counters.next_layout + 1), "header");
    if (indexing == Indexing::RowByRow) index = add_index("rows_text", true);
    write_rows(layout);
    if (indexing == Indexing::Packed) {
      index = add_index("packed_text", false);
      must(TextIndex::build_step(*db, must(db->index_descriptor(index), "descriptor"), 256, 64), "build");
    }
  }

  uint64_t add_index(const std::string& name, bool ready) {
    database::IndexRequest request;
    request.collection = collection;
    request.name = name;
    request.field = "body";
    request.family = catalog::IndexFamily::Text;
    request.features = catalog::FEATURE_TEXT;
    const uint64_t id = must(db->add_index(request), "index");
    auto writer = must(db->begin_store_write(), "write");
    must(store::lift(writer->put(corpus_statistics_key(id), CorpusStatistics{}.encode())), "corpus");
    if (ready) {
      auto d = must(db->index_descriptor(id), "descriptor");
      d.lifecycle.state = catalog::IndexState::Ready;
      must(db->write_index_descriptor(d), "ready");
    }
    must(db->commit(), "commit");
    return id;
  }

  // Rows 1 to 100,000, kept in the row-by-row index when there is one.
  void write_rows(const store::Layout& layout) {
    std::optional<catalog::IndexDescriptor> kept;
    if (index) kept = must(db->index_descriptor(index), "descriptor");
    const auto& documents = corpus().documents;
    for (size_t i = 0; i < documents.size(); ++i) {
      const uint64_t sequence = i + 1;
      const dravino::JsonValue document = {{std::string(catalog::KEY_COLUMN), fmt::format("d{}", sequence)},
                                           {"body", documents[i]}};
      auto row = store::encode_dense_row(layout, document);
      if (!row) std::abort();
      auto writer = must(db->begin_store_write(), "write");
      must(store::lift(writer->put(catalog::row_key(collection, sequence), row->bytes)), "row");
      if (kept) {
        database::RowChange change;
        change.entity = {sequence, {collection}};
        change.new_document = &document;
        change.layout = &layout;
        must(maintain_text_index(*db, *kept, change), "upkeep");
      }
      if (sequence % (kept ? kIndexedRowsPerCommit : kRowsPerCommit) == 0) must(db->commit(), "commit");
    }
    must(db->commit(), "commit");
  }
};

OurDatabase& our_database(bool packed) {
  static std::unique_ptr<OurDatabase> point, cursor;
  auto& slot = packed ? cursor : point;
  if (!slot) slot = std::make_unique<OurDatabase>(packed ? Indexing::Packed : Indexing::RowByRow);
  return *slot;
}

struct Hit {
  double score;
  uint64_t sequence;
  // The better hit: the higher score, then the lower sequence.
  bool operator<(const Hit& other) const {
    return score != other.score ? score > other.score : sequence < other.sequence;
  }
};

// The top ten of one query, best first.
std::vector<Hit> our_top(OurDatabase& ours, const std::string& text) {
  auto query = prepare_text_query(*ours.db, ours.collection, ours.index, text, TextMatch::Any);
  if (!query) std::abort();
  dravino::engine::run::BudgetMeter meter{dravino::engine::run::QueryBudget{}};
  std::vector<TextTermStream> streams;
  std::vector<std::optional<Posting>> heads;
  for (size_t t = 0; t < query->terms.size(); ++t) {
    streams.push_back(must(TextTermStream::open(*ours.db, ours.index, query->terms[t],
                                                query->document_frequencies[t]), "stream"));
    auto head = streams.back().next(meter);
    if (!head) std::abort();
    heads.push_back(*head);
  }
  TextScoreState state;
  std::priority_queue<Hit> best;  // its top is the worst of the ten kept
  std::vector<uint32_t> frequencies;
  std::vector<double> idfs;
  for (;;) {
    uint64_t sequence = UINT64_MAX;
    for (const auto& head : heads) {
      if (head) sequence = std::min(sequence, head->sequence);
    }
    if (sequence == UINT64_MAX) break;
    frequencies.clear();
    idfs.clear();
    for (size_t t = 0; t < heads.size(); ++t) {
      if (!heads[t] || heads[t]->sequence != sequence) continue;
      frequencies.push_back(heads[t]->frequency);
      idfs.push_back(query->idf[t]);
      auto next = streams[t].next(meter);
      if (!next) std::abort();
      heads[t] = *next;
    }
    auto length = must(text_document_length(*ours.db, ours.index, sequence, state), "length");
    const Hit hit{must(bm25_score(*length, frequencies, idfs, query->average_document_length), "score"), sequence};
    if (best.size() < kTop) {
      best.push(hit);
    } else if (hit < best.top()) {
      best.pop();
      best.push(hit);
    }
  }
  std::vector<Hit> out;
  for (; !best.empty(); best.pop()) out.push_back(best.top());
  std::reverse(out.begin(), out.end());
  return out;
}

// The corpus inserted into a new FTS5 table in one transaction.
void insert_corpus(sqlite3* db) {
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "CREATE VIRTUAL TABLE t USING fts5(body)");
  exec(db, "BEGIN");
  {
    Statement insert(db, "INSERT INTO t(rowid, body) VALUES (?1, ?2)");
    const auto& documents = corpus().documents;
    for (size_t i = 0; i < documents.size(); ++i) {
      sqlite3_bind_int64(insert.get(), 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text(insert.get(), 2, documents[i].data(), static_cast<int>(documents[i].size()), SQLITE_STATIC);
      insert.run();
    }
  }
  exec(db, "COMMIT");
}

// The database with the corpus inserted.
sqlite3* with_corpus(const SqliteFile& file) {
  insert_corpus(file.db());
  return file.db();
}

// An FTS5 table of the corpus in a file of its own.
struct Fts5Database {
  SqliteFile file{"", "fts.sqlite"};
  sqlite3* db = with_corpus(file);
  Statement query{db, "SELECT rowid, bm25(t) FROM t WHERE t MATCH ?1 ORDER BY bm25(t) LIMIT 10"};

  std::vector<uint64_t> top(const std::vector<std::string>& terms) {
    std::vector<std::string> quoted;
    for (const auto& t : terms) quoted.push_back("\"" + t + "\"");
    const std::string match = joined(quoted, " OR ");
    query.text(1, match);
    std::vector<uint64_t> out;
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
      out.push_back(static_cast<uint64_t>(sqlite3_column_int64(query.get(), 0)));
    }
    sqlite3_reset(query.get());
    return out;
  }
};

Fts5Database& fts5() {
  static Fts5Database f;
  return f;
}

void BM_OurQueries(benchmark::State& state) {
  OurDatabase& ours = our_database(state.range(0) == 1);
  std::vector<std::string> texts;
  for (const auto& q : corpus().queries) texts.push_back(joined(q, " "));
  size_t queries = 0;
  for (auto _ : state) {
    for (const auto& text : texts) benchmark::DoNotOptimize(our_top(ours, text));
    queries += texts.size();
  }
  state.counters["queries/s"] = benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) == 1 ? "cursor (packed)" : "point");
}
BENCHMARK(BM_OurQueries)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fts5Queries(benchmark::State& state) {
  Fts5Database& f = fts5();
  size_t queries = 0;
  for (auto _ : state) {
    for (const auto& q : corpus().queries) benchmark::DoNotOptimize(f.top(q));
    queries += corpus().queries.size();
  }
  state.counters["queries/s"] = benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fts5Queries)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our packed build over 100,000 stored rows, in a fresh database each time.
void BM_OurPackedBuild(benchmark::State& state) {
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    OurDatabase ours(Indexing::None);
    const uint64_t index = ours.add_index("packed_text", false);
    const auto descriptor = must(ours.db->index_descriptor(index), "descriptor");
    const size_t base = dravino::bench::reset_heap_peak();
    state.ResumeTiming();
    must(TextIndex::build_step(*ours.db, descriptor, 256, 64), "build");
    state.PauseTiming();
    peak = std::max(peak, dravino::bench::heap_peak_bytes() - base);
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kDocuments),
                                                benchmark::Counter::kIsRate);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_OurPackedBuild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fts5Inserts(benchmark::State& state) {
  sqlite3_int64 peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    sqlite3* db = nullptr;
    if (sqlite3_open((dir.path() / "fts.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_memory_highwater(1);
    const sqlite3_int64 base = sqlite3_memory_used();
    state.ResumeTiming();
    insert_corpus(db);
    state.PauseTiming();
    peak = std::max(peak, sqlite3_memory_highwater(0) - base);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kDocuments),
                                                benchmark::Counter::kIsRate);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_Fts5Inserts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The share of FTS5's top ten that ours also ranks in its top ten.
void BM_Top10Overlap(benchmark::State& state) {
  OurDatabase& ours = our_database(true);
  Fts5Database& f = fts5();
  double shared = 0;
  double listed = 0;
  for (auto _ : state) {
    for (const auto& q : corpus().queries) {
      std::set<uint64_t> mine;
      for (const Hit& h : our_top(ours, joined(q, " "))) mine.insert(h.sequence);
      for (const uint64_t s : f.top(q)) {
        shared += mine.contains(s) ? 1 : 0;
        listed += 1;
      }
    }
  }
  state.counters["overlap"] = listed > 0 ? shared / listed : 0;
}
BENCHMARK(BM_Top10Overlap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace text_search_bench
