// Answers recorded from the vector family before its speed work, compared
// digest by digest: the distances of int8 lanes and sidecars to the bit,
// the graph's stored records after puts, updates and deletes, and for a
// fixed set of queries each search's hits (sequence and distance bits, in
// order), its counts and every charge it made. Any change of arithmetic,
// link choice, visiting order or charging shows here. The data comes from a
// fixed integer generator, so it is the same on every machine.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "core/engine/database/index_spec.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/graph_search.h"
#include "core/engine/index/vector/quantized_search.h"
#include "core/kernel/le_bytes.h"
#include "support/vector_collection.h"
#include "support/work_calls.h"
#include "support/bytes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::double_bits;

using catalog::IndexFamily;
using testing::Lanes;
using testing::must;
using testing::VectorCollection;
using testing::WorkCalls;

// FNV-1a over a transcript, with the transcript kept for a failure message.
class Transcript {
 public:
  template <typename... Args>
  void line(fmt::format_string<Args...> format, Args&&... args) {
    for (char c : fmt::format(format, std::forward<Args>(args)...) + "\n") {
      digest_ = (digest_ ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    }
  }
  uint64_t digest() const { return digest_; }

 private:
  uint64_t digest_ = 0xCBF29CE484222325ull;
};

// Lanes around one of `centres` fixed centres, from integer draws only.
class Draws {
 public:
  explicit Draws(size_t dimension) : dimension_(dimension) {
    for (size_t c = 0; c < 8; ++c) centres_.push_back(uniform(4.0f));
  }
  Lanes around() {
    const Lanes& centre = centres_[rng_() % centres_.size()];
    Lanes v = uniform(1.0f);
    for (size_t i = 0; i < dimension_; ++i) v[i] += centre[i];
    return v;
  }
  Lanes uniform(float span) {
    Lanes v(dimension_);
    for (float& x : v) x = span * static_cast<float>(static_cast<int64_t>(rng_() % 20001) - 10000) / 10000.0f;
    return v;
  }
  uint64_t next() { return rng_(); }

 private:
  size_t dimension_;
  std::mt19937_64 rng_{76};
  std::vector<Lanes> centres_;
};

const VectorMetric kMetrics[] = {VectorMetric::L2, VectorMetric::Cosine, VectorMetric::NegativeDot};

void record_calls(Transcript& t, const WorkCalls& calls) {
  std::string text;
  for (const auto& [kind, amount] : calls) text += fmt::format("{}:{} ", kind, amount);
  t.line("charges {}", text);
}

void record_hits(Transcript& t, const std::vector<VectorCandidate>& hits) {
  for (const VectorCandidate& h : hits) t.line("{} {:016x}", h.entity.sequence, double_bits(h.distance));
}

TEST(RecordedAnswers, Int8AndExactDistancesKeepTheirBits) {
  Transcript t;
  for (size_t dimension : {1, 3, 7, 16, 37, 128, 300}) {
    Draws draws(dimension);
    std::vector<std::vector<uint8_t>> records, sidecars;
    for (int round = 0; round < 20; ++round) {
      const Lanes a = draws.around(), b = draws.around();
      std::vector<uint8_t> sidecar(4 * dimension);
      for (size_t i = 0; i < dimension; ++i) kernel::store_u32(&sidecar[4 * i], std::bit_cast<uint32_t>(a[i]));
      const std::array<uint8_t, kExactVectorLocatorSize> locator{0, 0, 0, 1, 0, 1};
      const auto record = must(quantize_vector(locator, sidecar, dimension));
      const QuantizedEntry entry = view_quantized_record(record);
      const auto query = *prepare_quantized_query(b);
      for (VectorMetric metric : kMetrics) {
        const auto approximate = *int8_distance(entry.lanes, entry.scale, query.lanes, query.squared_norm, metric);
        t.line("int8 {} {:016x}", static_cast<int>(metric), approximate ? double_bits(*approximate) : 1);
        t.line("exact {} {:016x}", static_cast<int>(metric),
               double_bits(must(exact_vector_distance(sidecar, query.lanes, metric, query.squared_norm))));
      }
      t.line("l2 {:016x}", double_bits(int8_l2_distance(entry.lanes, entry.scale, query.lanes)));
      const DequantizedVector own = dequantize_lanes(entry.lanes, entry.scale);
      t.line("dequantized {:016x}", double_bits(own.squared_norm));
      records.push_back(record);
      sidecars.push_back(sidecar);
    }
    // Many heads at once give each head's own bits, whatever the batch's
    // size (every remainder of the groups that run side by side).
    const auto query = *prepare_quantized_query(draws.around());
    for (size_t count = 1; count <= records.size(); ++count) {
      std::vector<QuantizedEntry> heads;
      for (size_t i = 0; i < count; ++i) heads.push_back(view_quantized_record(records[i]));
      std::vector<double> euclidean(heads.size());
      int8_l2_distances(heads, query.lanes, euclidean);
      // Cosine with each head's norm known beforehand, as a kept node has it.
      std::vector<double> norms, roots;
      for (const QuantizedEntry& head : heads) {
        norms.push_back(int8_squared_norm(head.lanes, head.scale));
        roots.push_back(std::sqrt(norms.back()));
      }
      std::vector<std::optional<double>> cosine(heads.size());
      int8_cosine_distances(heads, roots, query.lanes, query.squared_norm, cosine);
      for (size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(double_bits(norms[i]), double_bits(dequantize_lanes(heads[i].lanes, heads[i].scale).squared_norm));
        const auto one =
            *int8_distance(heads[i].lanes, heads[i].scale, query.lanes, query.squared_norm, VectorMetric::Cosine);
        EXPECT_EQ(cosine[i].transform(double_bits), one.transform(double_bits));
      }
      for (VectorMetric metric : kMetrics) {
        std::vector<std::optional<double>> batch(heads.size());
        int8_metric_distances(heads, query.lanes, query.squared_norm, metric, batch);
        for (size_t i = 0; i < heads.size(); ++i) {
          const auto one = *int8_distance(heads[i].lanes, heads[i].scale, query.lanes, query.squared_norm, metric);
          EXPECT_EQ(batch[i].transform(double_bits), one.transform(double_bits));
          EXPECT_EQ(double_bits(euclidean[i]),
                    double_bits(int8_l2_distance(heads[i].lanes, heads[i].scale, query.lanes)));
        }
      }
      // As do many sidecars at once.
      std::vector<const uint8_t*> stored;
      for (size_t i = 0; i < count; ++i) stored.push_back(sidecars[i].data());
      for (VectorMetric metric : kMetrics) {
        std::vector<double> batch(stored.size());
        exact_vector_distances(stored, query.lanes, metric, query.squared_norm, batch);
        for (size_t i = 0; i < stored.size(); ++i) {
          EXPECT_EQ(double_bits(batch[i]),
                    double_bits(must(exact_vector_distance(sidecars[i], query.lanes, metric, query.squared_norm))));
        }
      }
    }
  }
  EXPECT_EQ(t.digest(), 0x36a9fcc00f42595eull);
}

// 1,200 rows of 37 lanes under the three indexes, written with commits,
// then some updated and some deleted.
class RecordedSearches : public ::testing::Test {
 protected:
  static constexpr size_t kDimension = 37;
  static constexpr uint64_t kRows = 1200;

  RecordedSearches() : c_(kDimension), draws_(kDimension) {
    for (uint64_t s = 1; s <= kRows; ++s) {
      must(c_.put(s, draws_.around()));
      if (s % 300 == 0) must(c_.commit());
    }
    for (int i = 0; i < 60; ++i) must(c_.put(1 + draws_.next() % kRows, draws_.around()));
    for (int i = 0; i < 40; ++i) must(c_.remove(1 + draws_.next() % kRows));
    must(c_.commit());
  }

  VectorCollection c_;
  Draws draws_;
};

TEST_F(RecordedSearches, TheGraphStoresTheSameRecords) {
  Transcript t;
  const uint64_t index = c_.index(IndexFamily::VamanaGraph);
  for (const auto& prefix : {vamana_node_prefix(index), vamana_adjacency_prefix(index)}) {
    for (const auto& [key, value] : testing::stored_entries(c_.store(), prefix)) {
      t.line("{:02x} = {:02x}", fmt::join(key, ""), fmt::join(value, ""));
    }
  }
  EXPECT_EQ(t.digest(), 0x036c14327057d04cull);
}

// The graph's records as a transcript line each, in key order.
void record_graph(Transcript& t, VectorCollection& c, uint64_t index) {
  for (const auto& prefix : {vamana_node_prefix(index), vamana_adjacency_prefix(index)}) {
    for (const auto& [key, value] : testing::stored_entries(c.store(), prefix)) {
      t.line("{:02x} = {:02x}", fmt::join(key, ""), fmt::join(value, ""));
    }
  }
}

// Wider heads than above, so that every stride of the bounded sums is
// crossed: 400 rows of 96 lanes written one by one with their indexes, then
// a CREATE INDEX of a second graph over the same rows. Both graphs keep the
// records they had before inserts learned to reuse their work.
TEST(RecordedBuild, InsertsAndCreateIndexStoreTheSameRecords) {
  constexpr size_t kDimension = 96;
  VectorCollection c(kDimension);
  Draws draws(kDimension);
  for (uint64_t s = 1; s <= 400; ++s) {
    must(c.put(s, draws.around()));
    if (s % 200 == 0) must(c.commit());
  }
  for (int i = 0; i < 25; ++i) must(c.remove(1 + draws.next() % 400));
  must(c.commit());
  must(c.db().create_index(c.collection(), "v_built", database::IndexSpec{database::IndexSpec::Vamana{"v"}}));
  must(c.commit());
  Transcript inserted, built;
  record_graph(inserted, c, c.index(IndexFamily::VamanaGraph));
  const auto indexes = must(c.db().index_registry(c.collection()));
  ASSERT_EQ(indexes.back().name, "v_built");
  record_graph(built, c, indexes.back().id);
  EXPECT_EQ(testing::vector_index_faults(c.db(), c.collection()), std::vector<std::string>{});
  EXPECT_EQ(inserted.digest(), 0x0b258db94db5417full);
  EXPECT_EQ(built.digest(), 0x22e83d61d5ed0e4dull);
}

TEST_F(RecordedSearches, EverySearchGivesTheSameHitsCountsAndCharges) {
  Transcript exact, quantized, vamana;
  for (int q = 0; q < 12; ++q) {
    const Lanes query = q % 4 == 3 ? draws_.uniform(6.0f) : draws_.around();
    for (VectorMetric metric : kMetrics) {
      WorkCalls calls;
      record_hits(exact, must(exact_vector_scan(c_.db(), c_.descriptor(IndexFamily::ExactVector), query, metric,
                                                squared_norm(std::span<const float>(query)), 10, std::nullopt,
                                                UINT64_MAX, UINT64_MAX, testing::recording_work(calls))));
      record_calls(exact, calls);
      for (uint64_t ef : {10, 40}) {
        calls.clear();
        QuantizedSearchRequest request;
        request.index = c_.index(IndexFamily::QuantizedVector);
        request.query = query;
        request.metric = metric;
        request.k = 10;
        request.ef = ef;
        const auto found = must(quantized_search(c_.db(), request, testing::recording_work(calls)));
        record_hits(quantized, found.hits);
        quantized.line("scored {} reranked {}", found.work, found.reranked);
        record_calls(quantized, calls);
      }
      for (uint64_t ef : {10, 25, 80}) {
        calls.clear();
        const auto found = must(vamana_search(c_.db(), c_.index(IndexFamily::VamanaGraph), query, metric, 10, ef,
                                              std::nullopt, UINT64_MAX, testing::recording_work(calls)));
        record_hits(vamana, found.hits);
        vamana.line("examined {} reranked {}", found.examined, found.reranked);
        record_calls(vamana, calls);
      }
    }
  }
  EXPECT_EQ(exact.digest(), 0x94faa8e84bd5aa8dull);
  EXPECT_EQ(quantized.digest(), 0x1f0c2ea8af3da2d3ull);
  EXPECT_EQ(vamana.digest(), 0x28b499bd6c192c8bull);
}

}  // namespace
}  // namespace dravino::engine::index::vector
