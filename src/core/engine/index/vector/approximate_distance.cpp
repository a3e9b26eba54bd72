/*
 * Turns int8 lanes and a scale into distances from an f64 query, either one head at a time or in
 * batches. A single head runs through one chain of sums that a probe can interrupt between
 * strides, and the metric then turns the sums into a distance. A batch is cut into chunks that fit
 * stack arrays; a screen may first give up heads whose lower bound is too high, and the rest go to
 * the shared lane sums. Lane counts are checked at the entry points, because the loops behind them
 * index the query unguarded.
 */
#include "core/engine/index/vector/approximate_distance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/engine/index/vector/distance_sums.h"
#include "core/engine/index/vector/lane_sums.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

// Lanes summed between two calls of the probe, so a cancellation waits for at most this many
// lanes.
constexpr size_t kProbeStride = 256;

// Each sum in this file that widens lanes itself goes through this one product, which lets a norm
// computed ahead match the one summed while scoring. Lane -3 at scale 0.5 gives -1.5.
double dequantized(int8_t lane, double scale) { return static_cast<double>(lane) * scale; }

// The metric's sums of one head continued from `first` (the squared
// differences under L2, else the dot product) and `second` (the head's
// squared norm, Cosine only) over lanes [from, to), in lane order.
template <VectorMetric M>
void head_sums(std::span<const int8_t> lanes, double scale, const double* query, size_t from, size_t to,
               double& first, double& second) {
  // The sums are references carried from call to call, so cutting the lanes into strides performs
  // the same additions in the same order as one run, and the rounded result does not depend on the
  // stride.
  for (size_t i = from; i < to; ++i) {
    const double v = dequantized(lanes[i], scale);
    if constexpr (M == VectorMetric::L2) {
      const double d = v - query[i];
      first += d * d;
    } else {
      first += v * query[i];
      if constexpr (M == VectorMetric::Cosine) second += v * v;
    }
  }
}

// The distance from a head's sums; none under Cosine for an all-zero head.
template <VectorMetric M>
std::optional<double> metric_distance(double first, double second, double query_squared_norm) {
  if constexpr (M == VectorMetric::Cosine) {
    // The squared norm becomes a divisor in the cosine, so a zero has to leave before it.
    if (second == 0) return std::nullopt;
    return positive_zero(cosine_from_sums(first, second, query_squared_norm));
  } else if constexpr (M == VectorMetric::L2) {
    // The L2 distance here stays the sum of squares, without a root; int8_l2_distances is the form
    // that takes the root. Bounds given for the two are therefore on different scales.
    return positive_zero(first);
  } else {
    // Negating makes the largest dot product the least distance: 5 becomes -5 and ranks ahead of
    // -2. A dot product of +0.0 negates to -0.0, which the candidate order would place before
    // +0.0, so the sign of a zero matters here.
    return positive_zero(-first);
  }
}

template <VectorMetric M>
Approximate<std::optional<double>> sums_distance(std::span<const int8_t> lanes, double scale,
                                                 std::span<const double> query, double query_squared_norm,
                                                 const run::InterruptCheck* probe) {
  double first = 0, second = 0;
  // Probing chunk by chunk keeps the unprobed loop free of the test.
  const size_t stride = probe ? kProbeStride : lanes.size();
  // With a probe, 600 lanes run as [0, 256), [256, 512) and [512, 600), with three probe calls.
  // With no lanes the loop is skipped, so a stride of 0 never spins and the probe is not asked.
  for (size_t start = 0; start < lanes.size(); start += stride) {
    if (probe && (*probe)()) return std::unexpected(ApproximateRefusal::Interrupted);
    head_sums<M>(lanes, scale, query.data(), start, std::min(lanes.size(), start + stride), first, second);
  }
  return metric_distance<M>(first, second, query_squared_norm);
}

template <VectorMetric M>
void metric_distances(std::span<const QuantizedEntry> heads, std::span<const double> query, double query_squared_norm,
                      double bound, const LaneScreen* screen, const KnownHeadSums& known,
                      std::span<std::optional<double>> out) {
  // Fixes the size of the stack arrays below, so a batch of any length is scored without a heap
  // allocation here.
  constexpr size_t kChunk = 64;
  double first[kChunk], second[kChunk], lower[kChunk];
  QuantizedEntry kept[kChunk];
  size_t kept_at[kChunk];
  // A size equal to the heads' is what marks the squares as known; a span of another length is
  // ignored, not reported. The norms below follow the same rule.
  const bool squares_known = known.squares.size() == heads.size();
  // With the heads' norms known, only the dot products' chains run under
  // Cosine; the query's root, which cosine_from_sums takes for every head,
  // is taken once.
  const bool norms_known = M == VectorMetric::Cosine && known.norms.size() == heads.size();
  const double query_norm = std::sqrt(query_squared_norm);
  for (size_t start = 0; start < heads.size(); start += kChunk) {
    auto chunk = heads.subspan(start, std::min(kChunk, heads.size() - start));
    // Stays empty while the chunk is unscreened, which the write-back below reads as "position c
    // is head start + c".
    std::span<const size_t> places;
    // A bound of +inf or NaN gives nothing up.
    if (screen != nullptr && bound < kNoBound) {
      screen->int8_lower_bounds(M, chunk, lower,
                                squares_known ? known.squares.subspan(start, chunk.size()) : std::span<const int32_t>());
      // The surviving heads are packed to the front of `kept`, with their old chunk positions in
      // `kept_at`. A head given up gets its lower bound as its output, which is above `bound` and
      // so still tells the caller to pass it over.
      chunk = unrefused(chunk, lower, bound, kept, kept_at, [&](size_t c, double l) { out[start + c] = l; });
      places = std::span<const size_t>(kept_at, chunk.size());
    }
    if (norms_known) {
      // The bound limits cosine distances, not the dot products summed here, so it is not handed
      // on.
      int8_lane_sums(VectorMetric::NegativeDot, chunk, query, first, second);
    } else {
      // Under L2 the distance is the sum itself, so the bound applies to the sums unchanged, with
      // no root_bound_sum as in int8_l2_distances.
      int8_lane_sums(M, chunk, query, first, second, bound);
    }
    for (size_t c = 0; c < chunk.size(); ++c) {
      // The sums are indexed by the packed position, the outputs and known norms by the head's
      // own. With start 64 and places {3, 10}, the sums at 0 and 1 belong to heads 67 and 74. If
      // the screen gave up the whole chunk, places is empty too, but then this loop has nothing to
      // run over.
      const size_t at = start + (places.empty() ? c : places[c]);
      if (norms_known) {
        // A head of norm 0 has no distance, as metric_distance rules.
        const double head_norm = known.norms[at];
        out[at] = head_norm == 0 ? std::nullopt
                                 : std::optional<double>(positive_zero(cosine_from_norms(first[c], head_norm, query_norm)));
      } else {
        out[at] = metric_distance<M>(first[c], second[c], query_squared_norm);
      }
    }
  }
}

}  // namespace

std::string_view approximate_refusal_text(ApproximateRefusal refusal) {
  switch (refusal) {
    case ApproximateRefusal::NonFiniteQuery: return "non-finite quantized query";
    case ApproximateRefusal::QueryDimension: return "quantized query dimension";
    case ApproximateRefusal::ZeroCosineQuery: return "zero cosine query";
    case ApproximateRefusal::Interrupted: return "interrupted";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

Approximate<PreparedQuantizedQuery> prepare_quantized_query(std::span<const float> query) {
  PreparedQuantizedQuery prepared;
  prepared.lanes.reserve(query.size());
  for (float lane : query) {
    // Refused before it reaches the sum, which one NaN or infinity would spoil for every head
    // scored later.
    if (!std::isfinite(lane)) return std::unexpected(ApproximateRefusal::NonFiniteQuery);
    const double q = lane;
    prepared.lanes.push_back(q);
    // The square of an f32 value is exact in f64 and can neither overflow nor vanish, so the norm
    // is 0 only when every lane is zero or there are none. The ZeroCosineQuery test relies on
    // this.
    prepared.squared_norm += q * q;
  }
  return prepared;
}

Approximate<std::optional<double>> int8_distance(std::span<const int8_t> lanes, double scale,
                                                 std::span<const double> query, double query_squared_norm,
                                                 VectorMetric metric, const run::InterruptCheck* probe) {
  // head_sums reads the query through a bare pointer by lane index, so a shorter query would be
  // read past its end.
  kernel::check(lanes.size() == query.size(), "quantized score lane count");
  // The metric is chosen once here, which keeps a branch on it out of the lane loop.
  switch (metric) {
    case VectorMetric::Cosine:
      return sums_distance<VectorMetric::Cosine>(lanes, scale, query, query_squared_norm, probe);
    case VectorMetric::L2: return sums_distance<VectorMetric::L2>(lanes, scale, query, query_squared_norm, probe);
    case VectorMetric::NegativeDot:
      return sums_distance<VectorMetric::NegativeDot>(lanes, scale, query, query_squared_norm, probe);
  }
  kernel::fault("a vector metric is Cosine, L2 or NegativeDot");
}

Result<std::optional<double>> quantized_entry_distance(std::span<const uint8_t> entry, size_t dimension,
                                                       const PreparedQuantizedQuery& query, VectorMetric metric) {
  // The first test guards the second: sizes are unsigned, so 10 bytes less a header of 14 would
  // wrap to a huge number. A query whose lane count is not `dimension` is no corruption and meets
  // the check in int8_distance instead.
  if (entry.size() < kQuantizedHeaderSize || entry.size() - kQuantizedHeaderSize != dimension) {
    return std::unexpected(Error::corrupt("quantized vector entry length"));
  }
  const QuantizedEntry view = view_quantized_record(entry);
  // Unprobed scoring cannot be interrupted.
  return *int8_distance(view.lanes, view.scale, query.lanes, query.squared_norm, metric);
}

Approximate<std::optional<double>> approximate_vector_distance(const QuantizedEntry& entry,
                                                               std::span<const float> query, VectorMetric metric,
                                                               const run::InterruptCheck* probe) {
  auto prepared = prepare_quantized_query(query);
  if (!prepared) return std::unexpected(prepared.error());
  // A wrong length is answered as a refusal here, before int8_distance would treat it as a broken
  // precondition. A query that is both non-finite and of the wrong length reports NonFiniteQuery,
  // since preparing comes first.
  if (prepared->lanes.size() != entry.lanes.size()) return std::unexpected(ApproximateRefusal::QueryDimension);
  if (metric == VectorMetric::Cosine && prepared->squared_norm == 0) {
    return std::unexpected(ApproximateRefusal::ZeroCosineQuery);
  }
  return int8_distance(entry.lanes, entry.scale, prepared->lanes, prepared->squared_norm, metric, probe);
}

DequantizedVector dequantize_lanes(std::span<const int8_t> lanes, double scale) {
  DequantizedVector out;
  out.lanes.reserve(lanes.size());
  for (int8_t lane : lanes) {
    const double v = dequantized(lane, scale);
    out.lanes.push_back(v);
    // The same products in the same order as int8_squared_norm, so the two norms agree bit for
    // bit.
    out.squared_norm += v * v;
  }
  return out;
}

double int8_l2_distance(std::span<const int8_t> lanes, double scale, std::span<const double> vector) {
  // Scored as a batch of one with no bound given, so the sum runs over all lanes and the result is
  // the true distance.
  const QuantizedEntry head{0, 0, scale, lanes};
  double out = 0;
  int8_l2_distances(std::span(&head, 1), vector, std::span(&out, 1));
  return out;
}

void int8_metric_distances(std::span<const QuantizedEntry> heads, std::span<const double> query,
                           double query_squared_norm, VectorMetric metric, std::span<std::optional<double>> out,
                           double bound, const LaneScreen* screen, const KnownHeadSums& known) {
  kernel::check(heads.size() == out.size(), "one distance for every head");
  // All heads are checked before the first sum, since chunks are written to `out` as they finish.
  for (const QuantizedEntry& head : heads) kernel::check(head.lanes.size() == query.size(), "quantized score lane count");
  switch (metric) {
    case VectorMetric::Cosine:
      return metric_distances<VectorMetric::Cosine>(heads, query, query_squared_norm, bound, screen, known, out);
    case VectorMetric::L2:
      return metric_distances<VectorMetric::L2>(heads, query, query_squared_norm, bound, screen, known, out);
    case VectorMetric::NegativeDot:
      return metric_distances<VectorMetric::NegativeDot>(heads, query, query_squared_norm, bound, screen, known, out);
  }
  kernel::fault("a vector metric is Cosine, L2 or NegativeDot");
}

void int8_l2_distances(std::span<const QuantizedEntry> heads, std::span<const double> vector, std::span<double> out,
                       double bound) {
  kernel::check(heads.size() == out.size(), "one distance for every head");
  for (const QuantizedEntry& head : heads) {
    kernel::check(head.lanes.size() == vector.size(), "int8 lanes and their partner vector have one length");
  }
  // The lane sums are squares, so the caller's bound on the rooted distance is converted to their
  // scale once for all chunks.
  const double sum_bound = root_bound_sum(bound);
  constexpr size_t kChunk = 64;
  double unused[kChunk];
  for (size_t start = 0; start < heads.size(); start += kChunk) {
    const size_t n = std::min(kChunk, heads.size() - start);
    // The sums land directly in `out` and are rooted in place. A head given up early holds a sum
    // above sum_bound, whose root is still above `bound`.
    int8_lane_sums(VectorMetric::L2, heads.subspan(start, n), vector, &out[start], unused, sum_bound);
    for (size_t c = start; c < start + n; ++c) out[c] = std::sqrt(out[c]);
  }
}

namespace {

// std::nextafter(x, kNoBound) for x from +0.0 up to the infinity: the bits
// of a double of either sign bit clear rise with its value, and the next
// one up is one more, but the infinity has none above it.
double next_up(double x) {
  return x < kNoBound ? std::bit_cast<double>(std::bit_cast<uint64_t>(x) + 1) : x;
}

}  // namespace

double root_bound_sum(double bound, double factor) {
  if (!std::isfinite(bound) || bound < 0) return kNoBound;
  const double root = bound / factor;
  // Squaring also turns a root of -0.0, from a bound of -0.0, into the +0.0 that next_up needs to
  // start from.
  double sum = root * root;
  // Both roundings keep the order, so once the next sum's scaled root is
  // above the bound, every larger one's is.
  while (!(factor * std::sqrt(next_up(sum)) > bound)) sum = next_up(sum);
  return sum;
}

double int8_squared_norm(std::span<const int8_t> lanes, double scale) {
  double sum = 0;
  for (int8_t lane : lanes) {
    const double v = dequantized(lane, scale);
    // Must stay the same operation as the Cosine branch of head_sums, or known norms would give
    // distances with other bits than summed ones.
    sum += v * v;
  }
  return sum;
}

void int8_cosine_distances(std::span<const QuantizedEntry> heads, std::span<const double> head_norms,
                           std::span<const double> query, double query_squared_norm,
                           std::span<std::optional<double>> out) {
  kernel::check(heads.size() == out.size() && heads.size() == head_norms.size(),
                "one distance and one norm for every head");
  for (const QuantizedEntry& head : heads) kernel::check(head.lanes.size() == query.size(), "quantized score lane count");
  // The query's root, which cosine_from_sums would take for every head, is
  // taken once; the heads' came with them.
  const double query_norm = std::sqrt(query_squared_norm);
  constexpr size_t kChunk = 64;
  double dot[kChunk], unused[kChunk];
  for (size_t start = 0; start < heads.size(); start += kChunk) {
    const size_t n = std::min(kChunk, heads.size() - start);
    // The negative dot product's sums are the dot products, chained as the
    // Cosine ones are.
    int8_lane_sums(VectorMetric::NegativeDot, heads.subspan(start, n), query, dot, unused);
    // No screen packs the heads here, so the chunk position and the head's place differ only by
    // `start`, and every head gets its full distance.
    for (size_t c = 0; c < n; ++c) {
      const double head_norm = head_norms[start + c];
      // A head of norm 0 has no distance, as metric_distance rules.
      if (head_norm == 0) {
        out[start + c] = std::nullopt;
      } else {
        out[start + c] = positive_zero(cosine_from_norms(dot[c], head_norm, query_norm));
      }
    }
  }
}

}  // namespace dravino::engine::index::vector
