// Little-endian loads, stores and appends of fixed-width integers, and of
// binary32 and binary64 values, at any byte address. Every kernel and log
// format stores its integers little-endian, and every stored float is
// little-endian whatever its record (be_bytes.h has the big-endian side).
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dravino::kernel {

template <std::unsigned_integral T>
inline T load_le(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <std::unsigned_integral T>
inline void store_le(uint8_t* at, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(at, &v, sizeof v);
}

inline uint16_t load_u16(const uint8_t* at) { return load_le<uint16_t>(at); }
inline uint32_t load_u32(const uint8_t* at) { return load_le<uint32_t>(at); }
inline uint64_t load_u64(const uint8_t* at) { return load_le<uint64_t>(at); }
inline void store_u16(uint8_t* at, uint16_t v) { store_le(at, v); }
inline void store_u32(uint8_t* at, uint32_t v) { store_le(at, v); }
inline void store_u64(uint8_t* at, uint64_t v) { store_le(at, v); }
inline float load_f32(const uint8_t* at) { return std::bit_cast<float>(load_u32(at)); }
inline double load_f64(const uint8_t* at) { return std::bit_cast<double>(load_u64(at)); }

template <std::unsigned_integral T>
void put_le(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  store_le(out.data() + at, v);
}

}  // namespace dravino::kernel
