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

// The lanes of a head widened to 16 bits, as the dot products read them.
void plain_widen(const int8_t* lanes, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = lanes[i];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void avx2_widen(const int8_t* lanes, size_t n, int16_t* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepi8_epi16(bytes));
  }
  plain_widen(lanes + i, n - i, out + i);
}
#endif

void widen(std::span<const int8_t> lanes, int16_t* out) {
#if defined(__x86_64__)
  if (kernel::cpu::avx2()) return avx2_widen(lanes.data(), lanes.size(), out);
#endif
  plain_widen(lanes.data(), lanes.size(), out);
}

// out[r] = the dot product of `x` with row r of `rows` (`count` rows of n
// widened int8 lanes, one after another): an integer sum, the same in any
// order, so the vector instructions give what the plain loop does.
void plain_dots(const int16_t* x, const int16_t* rows, size_t count, size_t n, int64_t* out) {
  for (size_t r = 0; r < count; ++r) {
    const int16_t* row = rows + r * n;
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += int32_t{x[i]} * row[i];
    out[r] = sum;
  }
}

#if defined(__x86_64__)
// The sum of each of four registers' 32-bit lanes, in order.
__attribute__((target("avx2"))) __m128i lane_totals(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
}

__attribute__((target("avx2"))) __m256i at(const int16_t* lanes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
}

// A whole sum stays inside 32 bits: at most 16,384 products, each at most
// 128 x 128 in size, make at most 2^28. Four rows are taken together, so
// that each of x's lines is loaded once for the four.
__attribute__((target("avx2"))) void avx2_dots(const int16_t* x, const int16_t* rows, size_t count, size_t n,
                                               int64_t* out) {
  const size_t whole = n / 16 * 16;
  size_t r = 0;
  for (; r + 4 <= count; r += 4) {
    const int16_t* row = rows + r * n;
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (size_t i = 0; i < whole; i += 16) {
      const __m256i v = at(x + i);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(v, at(row + i)));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(v, at(row + n + i)));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(v, at(row + 2 * n + i)));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(v, at(row + 3 * n + i)));
    }
    alignas(16) int32_t totals[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(totals), lane_totals(s0, s1, s2, s3));
    for (size_t k = 0; k < 4; ++k) {
      int64_t sum = totals[k];
      for (size_t i = whole; i < n; ++i) sum += int32_t{x[i]} * row[k * n + i];
      out[r + k] = sum;
    }
  }
  for (; r < count; ++r) {
    const int16_t* row = rows + r * n;
    __m256i s = _mm256_setzero_si256();
    for (size_t i = 0; i < whole; i += 16) s = _mm256_add_epi32(s, _mm256_madd_epi16(at(x + i), at(row + i)));
    const __m256i zero = _mm256_setzero_si256();
    int64_t sum = _mm_cvtsi128_si32(lane_totals(s, zero, zero, zero));
    for (size_t i = whole; i < n; ++i) sum += int32_t{x[i]} * row[i];
    out[r] = sum;
  }
}
#endif

void dots(const int16_t* x, const int16_t* rows, size_t count, size_t n, int64_t* out) {
#if defined(__x86_64__)
  if (kernel::cpu::avx2()) return avx2_dots(x, rows, count, n, out);
#endif
  plain_dots(x, rows, count, n, out);
}

// The taken links a candidate's products are taken with at a time: the
// candidate's lanes are read once per group, and a candidate covered by an
// early link wastes at most a group's rest.
constexpr size_t kDotGroup = 4;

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
  explicit Prune(size_t dimension) : dimension_(dimension), vector_(dimension), widened_(dimension) {}

  std::vector<VamanaNeighbour> run(std::span<const PruneCandidate> candidates) {
    for (const PruneCandidate& c : candidates) {
      kernel::check(c.head.lanes.size() == dimension_, "a pruned node has its dimension");
      const QuantizedEntry& head = c.head;
      widen(head.lanes, widened_.data());
      int64_t own_dot = 0;
      dots(widened_.data(), widened_.data(), 1, dimension_, &own_dot);
      // The head's squared norm with its scale: s^2 x the exact integer sum.
      const double own = head.scale * head.scale * static_cast<double>(own_dot);
      if (covered(head, own, c.distance)) continue;
      links_.push_back({c.sequence, static_cast<float>(c.distance)});
      if (links_.size() == kVamanaDegree) break;
      taken_.push_back(head);
      taken_norms_.push_back(own);
      taken_scales_.push_back(head.scale);
      taken_lanes_.insert(taken_lanes_.end(), widened_.begin(), widened_.end());
    }
    return std::move(links_);
  }

 private:
  // `own` is the head's scaled squared norm; its widened lanes are in
  // widened_.
  bool covered(const QuantizedEntry& head, double own, double distance) {
    if (taken_.empty()) return false;
    // Past this sum a taken link does not cover the candidate; at or below
    // it, it does (root_bound_sum finds the exact edge).
    const double bound = root_bound_sum(distance, kVamanaAlpha);
    unsettled_.clear();
    if (std::isfinite(distance) && distance >= 0) {
      int64_t products[kDotGroup];
      const double twice = 2 * head.scale;
      // Whether a candidate is covered does not hang on the order the links
      // are tried in, and the links that cover a candidate are mostly among
      // the last taken, whose distances to the node are nearest its own: the
      // links are tried from the last taken back.
      for (size_t end = taken_.size(), count = 0; end > 0; end -= count) {
        count = std::min(kDotGroup, end);
        const size_t start = end - count;
        dots(widened_.data(), &taken_lanes_[start * dimension_], count, dimension_, products);
        // Read from locals and noted in one, so that nothing in the loop
        // is stored where the compiler must read it again.
        const double* norms = &taken_norms_[start];
        const double* scales = &taken_scales_[start];
        size_t unsettled[kDotGroup];
        size_t unsettled_count = 0;
        for (size_t k = 0; k < count; ++k) {
          const double expanded = own + norms[k] - twice * scales[k] * static_cast<double>(products[k]);
          const double margin = kScreenMargin * (own + norms[k] + bound);
          if (expanded < bound - margin) return true;
          // A NaN or an infinity falls through to the exact sum.
          if (!(expanded > bound + margin)) unsettled[unsettled_count++] = start + k;
        }
        for (size_t u = 0; u < unsettled_count; ++u) unsettled_.push_back(taken_[unsettled[u]]);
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
  // The candidate's lanes widened.
  std::vector<int16_t> widened_;
  std::vector<QuantizedEntry> taken_;
  // Each taken link's scaled squared norm, its scale, and its widened
  // lanes, one link after another.
  std::vector<double> taken_norms_;
  std::vector<double> taken_scales_;
  std::vector<int16_t> taken_lanes_;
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
