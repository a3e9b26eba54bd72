// Vector sidecars for tests: f32 lanes as the little-endian bytes a row
// stores, and seeded random vectors that favour the lanes where arithmetic
// goes wrong (signed zeros, subnormals, the binary32 extremes).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <vector>

namespace dravino::testing {

std::vector<uint8_t> sidecar_bytes(std::span<const float> lanes);
inline std::vector<uint8_t> sidecar_bytes(std::initializer_list<float> lanes) {
  return sidecar_bytes(std::span(lanes.begin(), lanes.size()));
}

class RandomLanes {
 public:
  explicit RandomLanes(uint64_t seed) : rng_(seed) {}

  // Finite lanes of one random magnitude, from subnormal to near FLT_MAX:
  // all zero, or exact halves of the quantization step, or ordinary values
  // mixed with signed zeros and subnormals, or with +-FLT_MAX.
  std::vector<float> finite(size_t dimension);

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

}  // namespace dravino::testing
