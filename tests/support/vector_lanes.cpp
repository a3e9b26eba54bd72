#include "support/vector_lanes.h"

#include <bit>
#include <cmath>
#include <limits>

namespace dravino::testing {

std::vector<uint8_t> sidecar_bytes(std::span<const float> lanes) {
  std::vector<uint8_t> bytes;
  bytes.reserve(4 * lanes.size());
  for (float lane : lanes) {
    const uint32_t bits = std::bit_cast<uint32_t>(lane);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return bytes;
}

std::vector<float> RandomLanes::finite(size_t dimension) {
  using limits = std::numeric_limits<float>;
  std::vector<float> lanes(dimension);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); };
  const int shape = below(10);
  if (shape == 0 || dimension == 0) return lanes;
  // One binary exponent per vector, from the subnormals to near FLT_MAX.
  const int exponent = std::uniform_int_distribution<int>(-140, 110)(rng_);
  if (shape <= 2) {
    // Multiples of half the scale the vector quantizes to (its largest lane
    // is 127 x 2^exponent): every odd multiple is a tie that rounds away
    // from zero.
    for (float& lane : lanes) lane = std::ldexp(static_cast<float>(below(509) - 254), exponent - 1);
    lanes[below(static_cast<int>(dimension))] = std::ldexp(below(2) ? 127.0f : -127.0f, exponent);
    return lanes;
  }
  const float small[] = {0.0f, -0.0f, limits::denorm_min(), -limits::denorm_min(), 1e-40f, -3e-39f, limits::min()};
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (float& lane : lanes) {
    const int pick = below(100);
    if (shape <= 5 && pick < 30) {
      lane = small[below(static_cast<int>(std::size(small)))];
    } else if (shape == 6 && pick < 10) {
      lane = below(2) ? limits::max() : -limits::max();
    } else {
      lane = std::ldexp(unit(rng_), exponent);
    }
  }
  return lanes;
}

}  // namespace dravino::testing
