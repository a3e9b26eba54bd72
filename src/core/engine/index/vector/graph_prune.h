// The robust prune that chooses a graph node's links: from candidates sorted
// nearest first (by their distance to the node, ties by sequence), take the
// nearest, drop every remaining candidate that it covers (one for which 1.2 x
// its distance to the taken one is not above its distance to the node), and
// repeat until 48 are taken or none remain. Links so chosen point in varied
// directions, which keeps the graph navigable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/index/vector/candidate.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::index::vector {

// A candidate whose head (scale and lanes) lives elsewhere for the prune's
// length.
struct PruneCandidate {
  QuantizedEntry head;
  uint64_t sequence = 0;
  double distance = 0;
};

// The candidates' heads have `dimension` lanes and their distances are
// Euclidean distances to the node; each taken link keeps its distance
// rounded to f32. The GraphHits' records are node records.
std::vector<VamanaNeighbour> vamana_robust_prune(std::span<const PruneCandidate> candidates, size_t dimension);
std::vector<VamanaNeighbour> vamana_robust_prune(std::span<const GraphHit> candidates, size_t dimension);

}  // namespace dravino::engine::index::vector
