// The graph finds what the exact scan finds: a wrong link or prune rule
// keeps every invariant of the graph but loses recall.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/graph_search.h"
#include "support/vector_collection.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using testing::Lanes;
using testing::must;
using testing::VectorCollection;

// Indexes the same rows both ways and counts how many of the exact scan's ten nearest the graph
// search also returns. The generator's seed is fixed, so the data are the same on each run with a
// given standard library.
TEST(VamanaQuality, RecallAgainstTheExactScanStaysHigh) {
  constexpr size_t kDimension = 16, kRows = 3000, kCentres = 30, kQueries = 60, kK = 10;
  VectorCollection c(kDimension, {IndexFamily::ExactVector, IndexFamily::VamanaGraph});
  std::mt19937_64 rng(2024);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<Lanes> centres(kCentres, Lanes(kDimension));
  // Centres spread four times as wide as the rows around them, giving clusters of about 100 rows
  // each.
  for (auto& centre : centres) {
    for (float& x : centre) x = 4.0f * unit(rng);
  }
  auto around = [&](const Lanes& centre) {
    Lanes v(kDimension);
    for (size_t i = 0; i < kDimension; ++i) v[i] = centre[i] + unit(rng);
    return v;
  };
  for (uint64_t s = 1; s <= kRows; ++s) {
    must(c.put(s, around(centres[rng() % kCentres])));
    // Rows go in over six commits; 3000 is a multiple of 500, so the last row is committed before
    // the searches.
    if (s % 500 == 0) must(c.commit());
  }
  const auto exact = c.descriptor(IndexFamily::ExactVector);
  for (VectorMetric metric : {VectorMetric::L2, VectorMetric::Cosine}) {
    size_t found = 0;
    for (size_t q = 0; q < kQueries; ++q) {
      const Lanes query = around(centres[rng() % kCentres]);
      auto truth = must(exact_vector_scan(c.db(), exact, query, metric, squared_norm(std::span<const float>(query)), kK,
                                          std::nullopt, UINT64_MAX, UINT64_MAX, accept_all_work()));
      auto hits = must(vamana_search(c.db(), c.index(IndexFamily::VamanaGraph), query, metric, kK, 64, std::nullopt,
                                     UINT64_MAX, accept_all_work()));
      std::set<uint64_t> wanted;
      // Only membership counts: order and distances of the graph's hits are not compared.
      for (const auto& t : truth) wanted.insert(t.entity.sequence);
      for (const auto& h : hits.hits) found += wanted.contains(h.entity.sequence);
    }
    // Each metric looks for 60 x 10 = 600 neighbours, so at least 540 must be found. The bound is
    // on the total, and a single query may do worse.
    const double recall = double(found) / double(kQueries * kK);
    EXPECT_GE(recall, 0.9) << "metric " << static_cast<int>(metric);
    RecordProperty(metric == VectorMetric::L2 ? "recall_l2" : "recall_cosine", std::to_string(recall));
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
