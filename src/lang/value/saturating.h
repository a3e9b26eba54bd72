// Signed 64-bit arithmetic that clamps at the limits instead of overflowing:
// the row functions' sums, differences and scalings of instants and counts.
#pragma once

#include <cstdint>
#include <limits>

namespace dravino::lang::value {

inline int64_t saturate_sign(bool negative) {
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t out;
  return __builtin_add_overflow(a, b, &out) ? saturate_sign(b < 0) : out;
}

inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t out;
  return __builtin_sub_overflow(a, b, &out) ? saturate_sign(b > 0) : out;
}

inline int64_t sat_mul(int64_t a, int64_t b) {
  int64_t out;
  return __builtin_mul_overflow(a, b, &out) ? saturate_sign((a < 0) != (b < 0)) : out;
}

// Floor division and the matching non-negative remainder; `d` is positive.
inline int64_t floor_div(int64_t n, int64_t d) { return n / d - (n % d < 0 ? 1 : 0); }
inline int64_t floor_mod(int64_t n, int64_t d) { return n % d + (n % d < 0 ? d : 0); }

}  // namespace dravino::lang::value
