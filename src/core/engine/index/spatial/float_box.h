// Boxes rounded outward to binary32, as the geometry index stores them and
// the box-overlap operator compares them: the rounded box always holds the
// exact one, so a test on it never drops a true overlap.
#pragma once

#include <cmath>

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

// The largest binary32 not above v, and the smallest not below it; a value
// binary32 holds is kept, NaN stays NaN.
inline float float_at_or_below(double v) {
  float f = static_cast<float>(v);
  return static_cast<double>(f) > v ? std::nextafter(f, -INFINITY) : f;
}
inline float float_at_or_above(double v) {
  float f = static_cast<float>(v);
  return static_cast<double>(f) < v ? std::nextafter(f, INFINITY) : f;
}

struct FloatBox {
  float west = 0;
  float east = 0;
  float south = 0;
  float north = 0;
  bool operator==(const FloatBox&) const = default;
};

inline FloatBox round_outward(double west, double east, double south, double north) {
  return {float_at_or_below(west), float_at_or_above(east), float_at_or_below(south), float_at_or_above(north)};
}

}  // namespace dravino::engine::index::spatial
