#include "core/engine/index/vector/graph_prune.h"

#include "core/engine/index/vector/approximate_distance.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

std::vector<VamanaNeighbour> vamana_robust_prune(std::span<const GraphHit> candidates, size_t dimension) {
  std::vector<VamanaNeighbour> links;
  std::vector<bool> dropped(candidates.size(), false);
  // The candidates still standing after the one taken, measured together.
  std::vector<size_t> standing;
  std::vector<QuantizedEntry> heads;
  std::vector<double> distances;
  for (size_t p = 0; p < candidates.size(); ++p) {
    if (dropped[p]) continue;
    links.push_back({candidates[p].sequence, static_cast<float>(candidates[p].distance)});
    if (links.size() == kVamanaDegree) break;
    kernel::check(candidates[p].record.size() == kQuantizedHeaderSize + dimension, "a pruned node has its dimension");
    const QuantizedEntry taken = view_quantized_record(candidates[p].record);
    const DequantizedVector vector = dequantize_lanes(taken.lanes, taken.scale);
    standing.clear();
    heads.clear();
    for (size_t c = p + 1; c < candidates.size(); ++c) {
      if (dropped[c]) continue;
      standing.push_back(c);
      heads.push_back(view_quantized_record(candidates[c].record));
    }
    distances.resize(heads.size());
    int8_l2_distances(heads, vector.lanes, distances);
    for (size_t i = 0; i < standing.size(); ++i) {
      const size_t c = standing[i];
      if (!(kVamanaAlpha * distances[i] > candidates[c].distance)) dropped[c] = true;
    }
  }
  return links;
}

}  // namespace dravino::engine::index::vector
