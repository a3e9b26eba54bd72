#include "core/engine/index/vector/graph_prune.h"

#include <algorithm>
#include <cmath>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/lane_sums.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

// A candidate is taken when it is reached before 48 are taken and no link
// taken before it covers it: the same links as dropping, at each take, every
// later candidate the taken one covers, but a candidate is measured only
// against the links taken before it, only once it is reached, and a sum
// that passes the candidate's cover bound is given up. The Euclidean
// distance is the same from either end (the lane differences only change
// sign), so the candidate is the one vector and the taken links the heads.
class Prune {
 public:
  explicit Prune(size_t dimension) : dimension_(dimension) { vector_.resize(dimension); }

  std::vector<VamanaNeighbour> run(std::span<const PruneCandidate> candidates) {
    for (const PruneCandidate& c : candidates) {
      kernel::check(c.record.size() == kQuantizedHeaderSize + dimension_, "a pruned node has its dimension");
      const QuantizedEntry head = view_quantized_record(c.record);
      if (covered(head, c.distance)) continue;
      links_.push_back({c.sequence, static_cast<float>(c.distance)});
      if (links_.size() == kVamanaDegree) break;
      taken_.push_back(head);
    }
    return std::move(links_);
  }

 private:
  bool covered(const QuantizedEntry& head, double distance) {
    if (taken_.empty()) return false;
    for (size_t i = 0; i < dimension_; ++i) vector_[i] = static_cast<double>(head.lanes[i]) * head.scale;
    // Past this sum a taken link does not cover the candidate.
    const double bound = root_bound_sum(distance, kVamanaAlpha);
    double sums[kSideBySideSums], unused[kSideBySideSums];
    const std::span<const QuantizedEntry> taken(taken_);
    for (size_t start = 0; start < taken.size(); start += kSideBySideSums) {
      const auto group = taken.subspan(start, std::min(kSideBySideSums, taken.size() - start));
      int8_lane_sums(VectorMetric::L2, group, vector_, sums, unused, bound);
      for (size_t i = 0; i < group.size(); ++i) {
        if (!(kVamanaAlpha * std::sqrt(sums[i]) > distance)) return true;
      }
    }
    return false;
  }

  const size_t dimension_;
  std::vector<double> vector_;
  std::vector<QuantizedEntry> taken_;
  std::vector<VamanaNeighbour> links_;
};

}  // namespace

std::vector<VamanaNeighbour> vamana_robust_prune(std::span<const PruneCandidate> candidates, size_t dimension) {
  return Prune(dimension).run(candidates);
}

std::vector<VamanaNeighbour> vamana_robust_prune(std::span<const GraphHit> candidates, size_t dimension) {
  std::vector<PruneCandidate> views;
  views.reserve(candidates.size());
  for (const GraphHit& c : candidates) views.push_back({c.record, c.sequence, c.distance});
  return vamana_robust_prune(views, dimension);
}

}  // namespace dravino::engine::index::vector
