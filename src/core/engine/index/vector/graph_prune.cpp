#include "core/engine/index/vector/graph_prune.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/lane_sums.h"
#include "core/kernel/cpu_features.h"
#include "core/kernel/fault.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dravino::engine::index::vector {

namespace {

// The dot product of two int8 lane arrays: an integer sum, the same in any
// order, so the vector instructions give what the plain loop does.
int64_t plain_int8_dot(const int8_t* a, const int8_t* b, size_t n) {
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += int32_t{a[i]} * b[i];
  return sum;
}

#if defined(__x86_64__)
// Each 32-bit lane gathers at most 16,384 / 16 sums of two products, each
// sum at most 2 x 128 x 128 in size: far inside its range.
__attribute__((target("avx2"))) int64_t avx2_int8_dot(const int8_t* a, const int8_t* b, size_t n) {
  __m256i sums = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    const __m256i y = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    sums = _mm256_add_epi32(sums, _mm256_madd_epi16(x, y));
  }
  alignas(32) int32_t parts[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(parts), sums);
  int64_t sum = plain_int8_dot(a + i, b + i, n - i);
  for (int32_t part : parts) sum += part;
  return sum;
}
#endif

int64_t int8_dot(std::span<const int8_t> a, std::span<const int8_t> b) {
#if defined(__x86_64__)
  if (kernel::cpu::avx2()) return avx2_int8_dot(a.data(), b.data(), a.size());
#endif
  return plain_int8_dot(a.data(), b.data(), a.size());
}

// A head's squared norm with its scale: s^2 x the exact integer sum.
double scaled_squared_norm(const QuantizedEntry& head) {
  return head.scale * head.scale * static_cast<double>(int8_dot(head.lanes, head.lanes));
}

// The lane-order sum of squared differences and the expanded form |c|^2 +
// |t|^2 - 2 c.t (integer sums and a few roundings) differ by less than
// (lanes + 20) x 2^-53 x 2 (|c|^2 + |t|^2): each lane's roundings are
// relative to the lane values, not to their difference, so the error grows
// with the norms. That is below 1e-11 of |c|^2 + |t|^2 even at 16,384 lanes.
// The margin, this share of |c|^2 + |t|^2 plus the cover bound, covers that
// error and the few roundings by which the cover bound may lie past the
// exact edge; a pair whose expanded form lies within it of the bound is left
// to the exact sum.
constexpr double kScreenMargin = 1e-9;

// A candidate is taken when it is reached before 48 are taken and no link
// taken before it covers it: the same links as dropping, at each take, every
// later candidate the taken one covers, but a candidate is measured only
// against the links taken before it, only once it is reached, and a sum
// that passes the candidate's cover bound is given up. The Euclidean
// distance is the same from either end (the lane differences only change
// sign), so the candidate is the one vector and the taken links the heads.
//
// Most candidate and link pairs are settled without that sum: the expanded
// form of their squared distance, from an integer dot product, lies within
// a known error of the exact sum, and a pair whose expanded form is clearly
// on one side of the cover bound is on that side exactly; only pairs near
// the bound, or with values out of range, are summed lane by lane.
class Prune {
 public:
  explicit Prune(size_t dimension) : dimension_(dimension) { vector_.resize(dimension); }

  std::vector<VamanaNeighbour> run(std::span<const PruneCandidate> candidates) {
    for (const PruneCandidate& c : candidates) {
      kernel::check(c.head.lanes.size() == dimension_, "a pruned node has its dimension");
      const QuantizedEntry& head = c.head;
      if (covered(head, c.distance)) continue;
      links_.push_back({c.sequence, static_cast<float>(c.distance)});
      if (links_.size() == kVamanaDegree) break;
      taken_.push_back(head);
      taken_norms_.push_back(scaled_squared_norm(head));
    }
    return std::move(links_);
  }

 private:
  bool covered(const QuantizedEntry& head, double distance) {
    if (taken_.empty()) return false;
    // Past this sum a taken link does not cover the candidate; at or below
    // it, it does (root_bound_sum finds the exact edge).
    const double bound = root_bound_sum(distance, kVamanaAlpha);
    unsettled_.clear();
    if (std::isfinite(distance) && distance >= 0) {
      const double own = scaled_squared_norm(head);
      for (size_t t = 0; t < taken_.size(); ++t) {
        const QuantizedEntry& link = taken_[t];
        const double expanded =
            own + taken_norms_[t] - 2 * head.scale * link.scale * static_cast<double>(int8_dot(head.lanes, link.lanes));
        const double margin = kScreenMargin * (own + taken_norms_[t] + bound);
        if (expanded < bound - margin) return true;
        // A NaN or an infinity falls through to the exact sum.
        if (!(expanded > bound + margin)) unsettled_.push_back(link);
      }
    } else {
      unsettled_ = taken_;
    }
    if (unsettled_.empty()) return false;
    for (size_t i = 0; i < dimension_; ++i) vector_[i] = static_cast<double>(head.lanes[i]) * head.scale;
    double sums[kSideBySideSums], unused[kSideBySideSums];
    const std::span<const QuantizedEntry> taken(unsettled_);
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
  // Each taken link's scaled_squared_norm.
  std::vector<double> taken_norms_;
  // The taken links the screen left to the exact sum, for one candidate.
  std::vector<QuantizedEntry> unsettled_;
  std::vector<VamanaNeighbour> links_;
};

}  // namespace

std::vector<VamanaNeighbour> vamana_robust_prune(std::span<const PruneCandidate> candidates, size_t dimension) {
  return Prune(dimension).run(candidates);
}

std::vector<VamanaNeighbour> vamana_robust_prune(std::span<const GraphHit> candidates, size_t dimension) {
  std::vector<PruneCandidate> views;
  views.reserve(candidates.size());
  for (const GraphHit& c : candidates) {
    kernel::check(c.record.size() == kQuantizedHeaderSize + dimension, "a pruned node has its dimension");
    views.push_back({view_quantized_record(c.record), c.sequence, c.distance});
  }
  return vamana_robust_prune(views, dimension);
}

}  // namespace dravino::engine::index::vector
