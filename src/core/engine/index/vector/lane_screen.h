// Cheap lower bounds of the metric distances, so that a scan gives up most
// entries before their f64 chains of sums run: int8 heads are measured in
// integers against the query rounded to a grid, f32 sidecars in f32, and
// each bound takes off a margin well above the worst rounding of both that
// arithmetic and the exact chains. A bound never exceeds the distance the
// chains give; a NaN bound means nothing is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::index::vector {

// The sum of a head's squared lanes: the part of its screen that depends on
// the head alone (within int32 up to 16384 lanes of magnitude 127).
int32_t head_lane_squares(std::span<const int8_t> lanes);

// What is known of a batch of heads apart from any query, so that no screen
// or chain sums it again: squares[i] is head_lane_squares of head i and
// norms[i] the root of its int8_squared_norm. Either is empty when unknown.
struct KnownHeadSums {
  std::span<const int32_t> squares;
  std::span<const double> norms;
};

// A query prepared once for many screens: its lanes on an integer grid and
// what rounding to the grid left over, and its lanes as f32 when every lane
// is one.
class LaneScreen {
 public:
  // The query's f64 lanes and its squared norm as the chains sum it.
  LaneScreen(std::span<const double> query, double query_squared_norm);

  // lower[i] for heads[i], each of the query's length; `squares`, when it
  // has one for every head, is taken for their head_lane_squares.
  void int8_lower_bounds(VectorMetric metric, std::span<const QuantizedEntry> heads, double* lower,
                         std::span<const int32_t> squares = {}) const;
  // lower[i] for sidecars[i], each of the query's length and finite; all
  // NaN when the query has a lane that is no f32.
  void f32_lower_bounds(VectorMetric metric, std::span<const uint8_t* const> sidecars, double* lower) const;

 private:
  size_t dimension_;
  double squared_norm_;
  std::vector<int16_t> grid_;      // lane i is about grid_[i] x step_
  double step_ = 1;                // a power of two
  double residual_squares_ = 0;    // sum of (lane - grid x step)^2
  std::vector<float> f32_lanes_;   // empty when a lane is no f32
};

// What of `chunk` still needs its sums: the entries whose lower bound does
// not pass `bound`, moved to the front of `kept` with their places in
// `kept_at`; each refused one's bound goes to `refuse(place, bound)`.
template <class Entry, class Refuse>
std::span<const Entry> unrefused(std::span<const Entry> chunk, const double* lower, double bound, Entry* kept,
                                 size_t* kept_at, Refuse refuse) {
  size_t n = 0;
  for (size_t c = 0; c < chunk.size(); ++c) {
    if (lower[c] > bound) {
      refuse(c, lower[c]);
    } else {
      kept[n] = chunk[c];
      kept_at[n++] = c;
    }
  }
  return std::span<const Entry>(kept, n);
}

}  // namespace dravino::engine::index::vector
