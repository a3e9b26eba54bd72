// The metric sums of many stored vectors against one f64 query, bit for bit
// what one vector at a time gives: each vector keeps its own chain of sums,
// one term per lane in lane order from 0.0, and only the chains of several
// vectors run side by side. The terms are computed several lanes at a time
// where the machine has the vector instructions for it (asked once, at run
// time); a term is the same rounded value either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::index::vector {

// At most this many vectors' sums run side by side; a batch of a multiple
// of it spends no work on padding.
inline constexpr size_t kSideBySideSums = 16;

// Lane i of an int8 head stands for double(lane) x scale; lane i of a stored
// f32 vector (4 little-endian bytes a lane) for its value widened to f64.
// `first` receives the squared differences' sum under L2 and the dot
// product otherwise; `second` the stored vectors' squared norms under
// Cosine and 0.0 otherwise. Every head and vector has the query's length.
//
// Under L2 a sum above `bound` may come back as any value above it: its
// terms are never negative, so once a partial sum passes the bound the
// whole one does too, and the sums of vectors that are all past it can be
// given up.
void int8_lane_sums(VectorMetric metric, std::span<const QuantizedEntry> heads, std::span<const double> query,
                    double* first, double* second, double bound = kNoBound);
void f32_lane_sums(VectorMetric metric, std::span<const uint8_t* const> vectors, std::span<const double> query,
                   double* first, double* second, double bound = kNoBound);

// Whether no lane of a stored f32 vector of `count` lanes is infinite or
// NaN.
bool f32_lanes_finite(const uint8_t* lanes, size_t count);

}  // namespace dravino::engine::index::vector
