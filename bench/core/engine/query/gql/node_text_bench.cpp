// The BM25 score of a node read one node at a time, as a GQL expression
// evaluates bm25(...) per row, against the ranked text query that scores
// the same nodes as one page. 20,000 rows {body Text}: 10 words drawn Zipf
// from a 2,000-word vocabulary (fixed seed), the text index filled by the
// packed build; the query is two common words.
//  - BM_NodeBm25PerNode: the ten best nodes of the query, each scored by
//    its own per-node read (a planned query restricted to that node).
//  - BM_RankedBm25FirstPage: the same ten through the Bm25 order's first
//    page.
// The gap is what a per-row bm25 costs beyond the ranked order; no syncs.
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
#include "core/engine/query/gql/node_text_reads.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace node_text_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using store::Kind;

constexpr int64_t kRows = 20'000;
constexpr size_t kWords = 10;
constexpr size_t kVocabulary = 2'000;
constexpr uint64_t kPage = 10;

struct Engine {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "t", {{{"body", Kind::Text}}}), "t");
  uint64_t text = 0;
  std::string query;
  std::vector<store::EntityId> best;  // the first page of the ranked query

  Engine() {
    std::mt19937_64 rng(74);
    std::vector<double> weights(kVocabulary);
    for (size_t w = 0; w < kVocabulary; ++w) weights[w] = 1.0 / static_cast<double>(w + 1);
    std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
    for (int64_t s = 1; s <= kRows; ++s) {
      std::string body;
      for (size_t i = 0; i < kWords; ++i) body += fmt::format("w{}x ", zipf(rng));
      must(db->put(collection, fmt::format("k{}", s), JsonValue{{"body", body}}), "put");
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
    auto descriptor = must(db->index_descriptor(text), "descriptor");
    descriptor.lifecycle = {catalog::IndexState::Ready, 0};
    must(db->write_index_descriptor(descriptor), "ready");
    must(db->commit(), "commit");
    query = "w3x w7x";
    for (const auto& row : first_page().rows) best.push_back(row.entity);
    if (best.size() != kPage) std::abort();
  }
  static Engine& shared() {
    static Engine engine;
    return engine;
  }

  query::rank::QueryPage first_page() {
    query::TypedQuery q{collection, {}, query::QueryOrder{query::QueryOrder::Bm25{text, query}}, std::nullopt,
                        std::nullopt, {}};
    auto prepared = must(query::plan::plan_query(*db, q), "plan");
    return must(query::plan::drive_query_page(kPage, prepared, run::QueryBudget{}, nullptr), "page");
  }
};

void BM_NodeBm25PerNode(benchmark::State& state) {
  Engine& engine = Engine::shared();
  const query::gql::NodeTextQuery q{engine.text, engine.query, index::text::TextMatch::Any};
  for (auto _ : state) {
    run::QueryBudget budget;
    run::BudgetMeter meter(budget);
    for (const store::EntityId& node : engine.best) {
      benchmark::DoNotOptimize(must(query::gql::node_text_score(*engine.db, node, q, meter), "score"));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_NodeBm25PerNode)->Unit(benchmark::kMicrosecond)->Repetitions(3);

void BM_RankedBm25FirstPage(benchmark::State& state) {
  Engine& engine = Engine::shared();
  for (auto _ : state) benchmark::DoNotOptimize(engine.first_page().rows.data());
  state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_RankedBm25FirstPage)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace node_text_bench
