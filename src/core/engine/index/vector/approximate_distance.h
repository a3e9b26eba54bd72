// Distances on int8 lanes, the approximate scores of the quantized index and
// the graph: lane i stands for v(i) = lane(i) x scale (the byte converted
// exactly, then one rounded f64 product) and is measured against a query
// widened to f64, each sum taking one term per lane in lane order from 0.0,
// with the metric rules of the exact distances. Under Cosine an all-zero
// entry has no distance. Only the exact distances rank results; these
// choose what the exact rerank looks at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/index/vector/lane_screen.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// Why approximate scoring of a query gave no answer. The first three are
// texts the caller turns into its own error; an interruption is the
// caller's cancellation.
enum class ApproximateRefusal : uint8_t { NonFiniteQuery, QueryDimension, ZeroCosineQuery, Interrupted };

// "non-finite quantized query", "quantized query dimension", "zero cosine
// query", "interrupted".
std::string_view approximate_refusal_text(ApproximateRefusal refusal);

template <typename T>
using Approximate = std::expected<T, ApproximateRefusal>;

// A query's lanes widened to f64 and their squared norm.
struct PreparedQuantizedQuery {
  std::vector<double> lanes;
  double squared_norm = 0;
};

// NonFiniteQuery at the first NaN or infinite lane.
Approximate<PreparedQuantizedQuery> prepare_quantized_query(std::span<const float> query);

// The approximate distance of int8 lanes to a query of as many lanes, the
// query's squared norm given (only Cosine reads it). None for Cosine of an
// all-zero entry. With a probe, the probe is asked before every lane whose
// index is a multiple of 256, lane 0 included, and a true answer stops with
// Interrupted.
Approximate<std::optional<double>> int8_distance(std::span<const int8_t> lanes, double scale,
                                                 std::span<const double> query, double query_squared_norm,
                                                 VectorMetric metric, const run::InterruptCheck* probe = nullptr);

// The quantized scan's score of a stored entry: Corrupt "quantized vector
// entry length" unless it is dimension + 14 bytes; nothing else of the entry
// is checked. The caller has refused a zero-norm Cosine query.
Result<std::optional<double>> quantized_entry_distance(std::span<const uint8_t> entry, size_t dimension,
                                                       const PreparedQuantizedQuery& query, VectorMetric metric);

// The rank stage's score of a decoded entry against an f32 query: prepares
// the query (NonFiniteQuery), requires as many lanes as the entry
// (QueryDimension) and, under Cosine, a nonzero query (ZeroCosineQuery).
Approximate<std::optional<double>> approximate_vector_distance(const QuantizedEntry& entry,
                                                               std::span<const float> query, VectorMetric metric,
                                                               const run::InterruptCheck* probe = nullptr);

// The lanes as f64 values and their squared norm.
struct DequantizedVector {
  std::vector<double> lanes;
  double squared_norm = 0;
};
DequantizedVector dequantize_lanes(std::span<const int8_t> lanes, double scale);

// The Euclidean distance (square root of the summed squares) between int8
// lanes and an f64 vector of the same length: the graph's link distance.
double int8_l2_distance(std::span<const int8_t> lanes, double scale, std::span<const double> vector);

// The forms above for many heads of the query's length at once, out[i] for
// heads[i], each bit for bit what the one-head form gives: every head keeps
// its own chain of sums in lane order, and the chains of several heads run
// side by side. `metric_distances` leaves none for Cosine of an all-zero
// head, and may give any value above `bound` to a head whose distance is
// above it: under L2 always, under any metric when given a screen of the
// query, whose bounds spare most such heads their sums. `l2_distances` may
// do the same for its Euclidean distances. What `known` holds for every
// head is taken as given, not summed.
void int8_metric_distances(std::span<const QuantizedEntry> heads, std::span<const double> query,
                           double query_squared_norm, VectorMetric metric, std::span<std::optional<double>> out,
                           double bound = kNoBound, const LaneScreen* screen = nullptr,
                           const KnownHeadSums& known = {});
void int8_l2_distances(std::span<const QuantizedEntry> heads, std::span<const double> vector, std::span<double> out,
                       double bound = kNoBound);

// A sum of squares past which `factor` x its square root is above `bound`
// (a bound that is not a finite number at or above 0 gives kNoBound): what
// a bound on Euclidean distances, scaled or not, bounds their sums by.
double root_bound_sum(double bound, double factor = 1.0);

// The squared norm of int8 lanes' values summed in lane order from 0.0: the
// Cosine sum that depends on the head alone, so that a head read once can
// keep it.
double int8_squared_norm(std::span<const int8_t> lanes, double scale);

// int8_metric_distances under Cosine for heads whose norms are known
// (head_norms[i] is the square root of int8_squared_norm of heads[i]), bit
// for bit the same, summing only the dot products.
void int8_cosine_distances(std::span<const QuantizedEntry> heads, std::span<const double> head_norms,
                           std::span<const double> query, double query_squared_norm,
                           std::span<std::optional<double>> out);

}  // namespace dravino::engine::index::vector
