// The arithmetic every vector distance shares: how the metric sums become a
// distance. Sums are f64, one term per lane in lane order from 0.0.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace dravino::engine::index::vector {

// The distance of a cosine against a zero vector: the positive quiet NaN,
// which ranks after every number.
inline const double kUndefinedCosine = std::bit_cast<double>(uint64_t{0x7FF8000000000000});

// -0.0 is reported as +0.0; every other value, NaN included, as it is.
inline double positive_zero(double distance) { return distance == 0 ? 0.0 : distance; }

// 1 - dot / (a x b) for norms a and b; undefined when either is 0.
inline double cosine_from_norms(double dot, double a, double b) {
  if (a == 0 || b == 0) return kUndefinedCosine;
  return 1 - dot / (a * b);
}

// 1 - dot / (sqrt(na) x sqrt(nb)); undefined when either squared norm is 0
// (whose root alone is 0).
inline double cosine_from_sums(double dot, double na, double nb) {
  return cosine_from_norms(dot, std::sqrt(na), std::sqrt(nb));
}

}  // namespace dravino::engine::index::vector
