// Exact vector distances over a row's sidecar, the authoritative value of a
// vector field: dimension x 4 bytes of little-endian binary32 lanes, all
// finite. Every lane is widened to f64 and each sum takes one term per lane
// in lane order from 0.0, so a distance is fixed to the bit; a distance equal
// to zero is +0.0. Smaller is nearer for every metric, and the one NaN the
// metrics yield (cosine against a zero vector) is the positive quiet NaN,
// which ranks after every number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "core/engine/index/vector/candidate.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// The distance a vector query asks for; no index stores one.
enum class VectorMetric : uint8_t { Cosine = 0, L2 = 1, NegativeDot = 2 };

inline constexpr uint32_t kMaxVectorDimension = 16384;

// Corrupt "exact vector sidecar length" unless the sidecar holds exactly
// dimension lanes, Corrupt "non-finite exact vector sidecar" at its first
// infinite or NaN lane.
Result<void> check_exact_vector_sidecar(std::span<const uint8_t> sidecar, size_t dimension);

// The distance of a stored sidecar to a query of query.size() lanes, given
// the query's squared norm (the callers have checked the query). Cosine:
// 1 - dot / (sqrt(qn) x sqrt(sn)), NaN when either norm is 0; L2: the
// squared Euclidean distance; NegativeDot: -dot. Fails as the check above.
Result<double> exact_vector_distance(std::span<const uint8_t> sidecar, std::span<const double> query,
                                     VectorMetric metric, double query_squared_norm);

// The bound of distances no caller gives up (see exact_vector_distances).
inline constexpr double kNoBound = std::numeric_limits<double>::infinity();

// exact_vector_distance of many sidecars that passed the check above, out[i]
// for sidecars[i] (each the query's length in lanes), bit for bit; a sidecar
// whose distance is above `bound` may get any value above it under L2, and
// under any metric when a screen of the query is given.
class LaneScreen;
void exact_vector_distances(std::span<const uint8_t* const> sidecars, std::span<const double> query,
                            VectorMetric metric, double query_squared_norm, std::span<double> out,
                            double bound = kNoBound, const LaneScreen* screen = nullptr);

// The rank stage's entry points over an f32 query. The query must have
// `dimension` lanes (Corrupt "exact vector sidecar length" before the
// sidecar is looked at). With an interruption probe, an interrupted
// statement fails with Cancelled before anything is scored.
Result<double> exact_sidecar_distance(std::span<const uint8_t> sidecar, size_t dimension,
                                      std::span<const float> query, double query_squared_norm,
                                      VectorMetric metric, const run::InterruptCheck* probe = nullptr);
Result<VectorCandidate> exact_sidecar_candidate(EntityId entity, std::span<const uint8_t> sidecar, size_t dimension,
                                                std::span<const float> query, double query_squared_norm,
                                                VectorMetric metric, const run::InterruptCheck* probe = nullptr);

// GQL's distance operators: both operands f32, both norms computed here,
// over the lanes the two have in common; nothing is checked, non-finite
// lanes flow into the sums.
double vector_distance(std::span<const float> a, std::span<const float> b, VectorMetric metric);

// The squared norm of a query: its widened lanes squared and summed in lane
// order.
double squared_norm(std::span<const double> lanes);
double squared_norm(std::span<const float> lanes);

// The squared norm of an approximate search's query once it has `dimension`
// finite lanes and, under Cosine, a nonzero norm: InvalidInput "query vector
// has wrong dimension or non-finite lane", "cosine query vector must have
// nonzero norm".
Result<double> search_query_norm(std::span<const float> query, size_t dimension, VectorMetric metric);

}  // namespace dravino::engine::index::vector
