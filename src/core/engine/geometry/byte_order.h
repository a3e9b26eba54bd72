// Fixed-width words in either byte order, as the binary geometry forms write
// them. The enumerators carry the WKB byte-order byte of their order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kernel/fault.h"

namespace dravino::engine::geometry {

enum class ByteOrder : uint8_t { Big = 0, Little = 1 };

inline uint64_t to_order(uint64_t v, ByteOrder order) {
  return (order == ByteOrder::Little) == (std::endian::native == std::endian::little) ? v : std::byteswap(v);
}
inline uint32_t to_order(uint32_t v, ByteOrder order) {
  return (order == ByteOrder::Little) == (std::endian::native == std::endian::little) ? v : std::byteswap(v);
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v, ByteOrder order) {
  v = to_order(v, order);
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + 4);
}

// Every count of the binary forms is a u32; a longer list is a broken
// contract of the caller, not bad input.
inline void put_count(std::vector<uint8_t>& out, size_t n, ByteOrder order) {
  kernel::check(n <= UINT32_MAX, "a geometry holds fewer than 2^32 elements");
  put_u32(out, static_cast<uint32_t>(n), order);
}

inline void put_f64(std::vector<uint8_t>& out, double v, ByteOrder order) {
  uint64_t bits = to_order(std::bit_cast<uint64_t>(v), order);
  const auto* p = reinterpret_cast<const uint8_t*>(&bits);
  out.insert(out.end(), p, p + 8);
}

inline uint32_t load_u32(const uint8_t* p, ByteOrder order) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return to_order(v, order);
}

inline double load_f64(const uint8_t* p, ByteOrder order) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::bit_cast<double>(to_order(v, order));
}

}  // namespace dravino::engine::geometry
