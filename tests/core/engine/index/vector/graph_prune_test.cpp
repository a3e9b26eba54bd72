#include "core/engine/index/vector/graph_prune.h"

#include <gtest/gtest.h>

#include "core/engine/index/vector/quantized_entry.h"
#include "support/vector_lanes.h"

namespace dravino::engine::index::vector {
namespace {

const LocatorBytes kPruneLocator = {0, 0, 0, 1, 0, 0};

GraphHit hit(uint64_t sequence, std::vector<float> lanes, double distance) {
  return {*quantize_vector(kPruneLocator, testing::sidecar_bytes(lanes), lanes.size()), sequence, distance};
}

std::vector<uint64_t> sequences(const std::vector<VamanaNeighbour>& links) {
  std::vector<uint64_t> out;
  for (const VamanaNeighbour& n : links) out.push_back(n.sequence);
  return out;
}

TEST(VamanaRobustPrune, CandidatesCoveredByANearerOneAreDropped) {
  // Seen from the node at the origin: 1 at (1, 0); 2 at (2, 0) lies behind 1
  // (1.2 x 1 is not above 2) and is dropped; 3 at (0, 2) is not (1.2 x
  // sqrt 5 > 2) and is kept.
  const std::vector<GraphHit> candidates = {hit(1, {1, 0}, 1.0), hit(2, {2, 0}, 2.0), hit(3, {0, 2}, 2.0)};
  const auto links = vamana_robust_prune(candidates, 2);
  EXPECT_EQ(sequences(links), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(links[1].distance, 2.0f);

  std::vector<GraphHit> same;
  for (uint64_t s = 1; s <= 5; ++s) same.push_back(hit(s, {1, 1}, 0.0));
  EXPECT_EQ(sequences(vamana_robust_prune(same, 2)), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(vamana_robust_prune({}, 2).empty());
}

TEST(VamanaRobustPrune, KeepsAtMost48InCandidateOrder) {
  // 60 mutually distant one-hot vectors, none covering another.
  std::vector<GraphHit> candidates;
  for (uint64_t s = 0; s < 60; ++s) {
    std::vector<float> lanes(64, 0.0f);
    lanes[s] = 1.0f;
    candidates.push_back(hit(100 + s, lanes, 1.0 + 1e-9 * s));
  }
  const auto links = vamana_robust_prune(candidates, 64);
  ASSERT_EQ(links.size(), 48u);
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i].sequence, 100 + i);
    EXPECT_EQ(links[i].distance, static_cast<float>(1.0 + 1e-9 * i));
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
