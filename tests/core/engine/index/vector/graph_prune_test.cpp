#include "core/engine/index/vector/graph_prune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/engine/index/vector/approximate_distance.h"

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
  EXPECT_TRUE(vamana_robust_prune(std::vector<GraphHit>{}, 2).empty());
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

// The prune taken literally: each taken link drops at once every later
// candidate it covers, each distance summed whole from the taken link.
std::vector<uint64_t> literal_prune(const std::vector<GraphHit>& candidates) {
  std::vector<uint64_t> taken;
  std::vector<bool> dropped(candidates.size(), false);
  for (size_t p = 0; p < candidates.size() && taken.size() < kVamanaDegree; ++p) {
    if (dropped[p]) continue;
    taken.push_back(candidates[p].sequence);
    const QuantizedEntry head = view_quantized_record(candidates[p].record);
    const DequantizedVector vector = dequantize_lanes(head.lanes, head.scale);
    for (size_t c = p + 1; c < candidates.size(); ++c) {
      const QuantizedEntry other = view_quantized_record(candidates[c].record);
      const double d = int8_l2_distance(other.lanes, other.scale, vector.lanes);
      if (!(kVamanaAlpha * d > candidates[c].distance)) dropped[c] = true;
    }
  }
  return taken;
}

TEST(VamanaRobustPrune, TakesTheLiteralPrunesLinksWithCandidatesOnEveryCoverEdge) {
  std::mt19937_64 rng(106);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (size_t dimension : {5, 16, 37, 96, 128, 200}) {
    for (int round = 0; round < 12; ++round) {
      // A third of the rounds sit far from the origin, where the nodes' norms
      // dwarf their distances.
      const float offset = round % 3 == 2 ? 40.0f : 0.0f;
      std::vector<float> node(dimension);
      for (float& x : node) x = offset + unit(rng);
      const auto node_record = hit(1, node, 0).record;
      const QuantizedEntry node_head = view_quantized_record(node_record);
      const DequantizedVector node_vector = dequantize_lanes(node_head.lanes, node_head.scale);
      // Near and far candidates, 2 to 200 of them, measured from the node as
      // an insert measures them.
      std::vector<GraphHit> candidates;
      const size_t count = 2 + rng() % 199;
      for (uint64_t s = 0; s < count; ++s) {
        std::vector<float> lanes(dimension);
        const float spread = s % 4 == 0 ? 0.2f : 1.0f;
        for (size_t i = 0; i < dimension; ++i) lanes[i] = node[i] + spread * unit(rng);
        GraphHit c = hit(10 + s, lanes, 0);
        const QuantizedEntry h = view_quantized_record(c.record);
        c.distance = int8_l2_distance(h.lanes, h.scale, node_vector.lanes);
        candidates.push_back(std::move(c));
      }
      std::sort(candidates.begin(), candidates.end(), graph_hit_less);
      // Some candidates set exactly on the nearest one's cover edge, or one
      // step to either side of it.
      const QuantizedEntry first = view_quantized_record(candidates[0].record);
      const DequantizedVector first_vector = dequantize_lanes(first.lanes, first.scale);
      for (size_t c = 1; c < candidates.size(); c += 2) {
        const QuantizedEntry h = view_quantized_record(candidates[c].record);
        const double edge = kVamanaAlpha * int8_l2_distance(h.lanes, h.scale, first_vector.lanes);
        const double sides[] = {edge, std::nextafter(edge, 0.0), std::nextafter(edge, kNoBound)};
        candidates[c].distance = sides[c % 3];
      }
      std::sort(candidates.begin(), candidates.end(), graph_hit_less);
      EXPECT_EQ(sequences(vamana_robust_prune(candidates, dimension)), literal_prune(candidates))
          << "dimension " << dimension << " round " << round;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
