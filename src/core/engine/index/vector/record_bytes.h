// The fixed-width fields of the vector records: identities and counts are
// big-endian, floating-point values little-endian (sidecar lanes are binary32,
// a quantized scale binary64), whatever the host's order. Big-endian fields
// are appended with the catalog's put_be.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kernel/le_bytes.h"

namespace dravino::engine::index::vector {

template <std::unsigned_integral T>
inline T load_be(const uint8_t* at) {
  T v = kernel::load_le<T>(at);
  return sizeof(T) == 1 ? v : std::byteswap(v);
}

template <std::unsigned_integral T>
inline void store_be(uint8_t* at, T v) {
  kernel::store_le<T>(at, sizeof(T) == 1 ? v : std::byteswap(v));
}

inline float load_f32_le(const uint8_t* at) { return std::bit_cast<float>(kernel::load_u32(at)); }
inline double load_f64_le(const uint8_t* at) { return std::bit_cast<double>(kernel::load_u64(at)); }

inline void append_f64_le(std::vector<uint8_t>& out, double v) {
  const size_t at = out.size();
  out.resize(at + 8);
  kernel::store_u64(out.data() + at, std::bit_cast<uint64_t>(v));
}

}  // namespace dravino::engine::index::vector
