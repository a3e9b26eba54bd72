/*
 * Scores stored f32 vectors against an f64 query, either one sidecar at a time, testing lanes for
 * finiteness in the same pass, or in batches that do no checking and count on
 * check_exact_vector_sidecar having passed. Both routes add the same terms in lane order and
 * finish through cosine_from_sums and positive_zero, which is why their results can agree to the
 * bit. The query's squared norm is handed in rather than recomputed, so it has to belong to the
 * very lanes being scored. vector_distance stands apart: it takes two f32 operands and sums both
 * norms itself.
 */
#include "core/engine/index/vector/metric.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/engine/index/vector/distance_sums.h"
#include "core/engine/index/vector/lane_screen.h"
#include "core/engine/index/vector/lane_sums.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::index::vector {

namespace {

Error sidecar_length_error() { return Error::corrupt("exact vector sidecar length"); }
Error non_finite_error() { return Error::corrupt("non-finite exact vector sidecar"); }

// One pass over the stored lanes, keeping only the sums the metric needs
// (the others would not change its bits).
template <VectorMetric M>
Result<double> sidecar_distance(const uint8_t* stored, std::span<const double> query, double query_squared_norm) {
  double dot = 0, l2 = 0, stored_norm = 0;
  for (size_t i = 0; i < query.size(); ++i) {
    const float lane = kernel::load_f32(stored + 4 * i);
    // Tested before the lane enters a sum, so a bad lane ends in an error and not in an infinite
    // or NaN distance.
    if (!std::isfinite(lane)) return std::unexpected(non_finite_error());
    const double s = lane;
    if constexpr (M == VectorMetric::L2) {
      const double d = s - query[i];
      l2 += d * d;
    } else {
      dot += query[i] * s;
      if constexpr (M == VectorMetric::Cosine) stored_norm += s * s;
    }
  }
  if constexpr (M == VectorMetric::Cosine) {
    return positive_zero(cosine_from_sums(dot, query_squared_norm, stored_norm));
  } else if constexpr (M == VectorMetric::L2) {
    return positive_zero(l2);
  } else {
    // A dot product of 0.0 negates to -0.0, which positive_zero turns into +0.0.
    return positive_zero(-dot);
  }
}

std::vector<double> widen(std::span<const float> lanes) { return {lanes.begin(), lanes.end()}; }

}  // namespace

Result<void> check_exact_vector_sidecar(std::span<const uint8_t> sidecar, size_t dimension) {
  if (sidecar.size() != 4 * dimension) return std::unexpected(sidecar_length_error());
  if (!f32_lanes_finite(sidecar.data(), dimension)) return std::unexpected(non_finite_error());
  return {};
}

Result<double> exact_vector_distance(std::span<const uint8_t> sidecar, std::span<const double> query,
                                     VectorMetric metric, double query_squared_norm) {
  // sidecar_distance gets a bare pointer and reads 4 bytes for each query lane, so the length must
  // be settled here.
  if (sidecar.size() != 4 * query.size()) return std::unexpected(sidecar_length_error());
  switch (metric) {
    case VectorMetric::Cosine:
      return sidecar_distance<VectorMetric::Cosine>(sidecar.data(), query, query_squared_norm);
    case VectorMetric::L2: return sidecar_distance<VectorMetric::L2>(sidecar.data(), query, query_squared_norm);
    case VectorMetric::NegativeDot:
      return sidecar_distance<VectorMetric::NegativeDot>(sidecar.data(), query, query_squared_norm);
  }
  kernel::fault("a vector metric is Cosine, L2 or NegativeDot");
}

void exact_vector_distances(std::span<const uint8_t* const> sidecars, std::span<const double> query,
                            VectorMetric metric, double query_squared_norm, std::span<double> out, double bound,
                            const LaneScreen* screen) {
  kernel::check(sidecars.size() == out.size(), "one distance for every sidecar");
  constexpr size_t kChunk = 64;
  // Working room for one chunk: 150 sidecars run as 64, 64 and 22.
  double first[kChunk], second[kChunk], lower[kChunk];
  const uint8_t* kept[kChunk];
  size_t kept_at[kChunk];
  for (size_t start = 0; start < sidecars.size(); start += kChunk) {
    auto chunk = sidecars.subspan(start, std::min(kChunk, sidecars.size() - start));
    std::span<const size_t> places;
    // A bound of +inf or NaN gives nothing up.
    if (screen != nullptr && bound < kNoBound) {
      screen->f32_lower_bounds(metric, chunk, lower);
      // A refused entry gets its lower bound as its distance; the others close ranks so that only
      // they are summed. With bound 2.0 and lower bounds 3.0, 1.5 and NaN, out[start] becomes 3.0
      // and places 1 and 2 are kept, since NaN > 2.0 is false.
      chunk = unrefused(chunk, lower, bound, kept, kept_at, [&](size_t c, double l) { out[start + c] = l; });
      places = std::span<const size_t>(kept_at, chunk.size());
    }
    f32_lane_sums(metric, chunk, query, first, second, bound);
    for (size_t c = 0; c < chunk.size(); ++c) {
      // `places` is also empty when the screen refused the whole chunk, but then the chunk is
      // empty too and this loop doesn't run. Otherwise empty means that nothing was moved and c is
      // the place itself.
      double& distance = out[start + (places.empty() ? c : places[c])];
      switch (metric) {
        case VectorMetric::Cosine:
          distance = positive_zero(cosine_from_sums(first[c], query_squared_norm, second[c]));
          break;
        case VectorMetric::L2: distance = positive_zero(first[c]); break;
        case VectorMetric::NegativeDot: distance = positive_zero(-first[c]); break;
      }
    }
  }
}

Result<double> exact_sidecar_distance(std::span<const uint8_t> sidecar, size_t dimension,
                                      std::span<const float> query, double query_squared_norm,
                                      VectorMetric metric, const run::InterruptCheck* probe) {
  if (query.size() != dimension) return std::unexpected(sidecar_length_error());
  // Asked once, after the dimension test and before the query is widened; a null probe is skipped.
  if (probe && (*probe)()) return std::unexpected(Error::cancelled());
  // The widened copy is a temporary that lives until the call returns, long enough for the span
  // over it.
  return exact_vector_distance(sidecar, widen(query), metric, query_squared_norm);
}

Result<VectorCandidate> exact_sidecar_candidate(EntityId entity, std::span<const uint8_t> sidecar, size_t dimension,
                                                std::span<const float> query, double query_squared_norm,
                                                VectorMetric metric, const run::InterruptCheck* probe) {
  auto distance = exact_sidecar_distance(sidecar, dimension, query, query_squared_norm, metric, probe);
  if (!distance) return std::unexpected(std::move(distance.error()));
  return VectorCandidate{*distance, entity};
}

double vector_distance(std::span<const float> a, std::span<const float> b, VectorMetric metric) {
  // Lanes past the shorter operand are ignored: {1, 2} against {1, 5, 9} gives 9 under L2.
  const size_t n = std::min(a.size(), b.size());
  double dot = 0, l2 = 0, na = 0, nb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = a[i], y = b[i];
    const double d = x - y;
    dot += x * y;
    l2 += d * d;
    na += x * x;
    nb += y * y;
  }
  switch (metric) {
    case VectorMetric::Cosine: return positive_zero(cosine_from_sums(dot, na, nb));
    case VectorMetric::L2: return positive_zero(l2);
    case VectorMetric::NegativeDot: return positive_zero(-dot);
  }
  kernel::fault("a vector metric is Cosine, L2 or NegativeDot");
}

double squared_norm(std::span<const double> lanes) {
  double sum = 0;
  for (double x : lanes) sum += x * x;
  return sum;
}

double squared_norm(std::span<const float> lanes) {
  double sum = 0;
  // Each lane is widened before it is squared; a lane of 1e20 would overflow to infinity if
  // squared as f32.
  for (double x : lanes) sum += x * x;
  return sum;
}

Result<double> search_query_norm(std::span<const float> query, size_t dimension, VectorMetric metric) {
  if (query.size() != dimension || !std::all_of(query.begin(), query.end(), [](float q) { return std::isfinite(q); })) {
    return std::unexpected(Error::invalid_input("query vector has wrong dimension or non-finite lane"));
  }
  const double norm = squared_norm(query);
  // The square of even the smallest f32 is nonzero in f64, so the norm is 0 only when every lane
  // is zero or there are none. The other metrics accept such a query.
  if (metric == VectorMetric::Cosine && norm == 0) {
    return std::unexpected(Error::invalid_input("cosine query vector must have nonzero norm"));
  }
  return norm;
}

}  // namespace dravino::engine::index::vector
