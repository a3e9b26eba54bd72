// Fixed-width words in the byte order a binary geometry form names, on the
// kernel's loads and stores. The enumerators carry the WKB byte-order byte
// of their order.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::geometry {

enum class ByteOrder : uint8_t { Big = 0, Little = 1 };

template <std::unsigned_integral T>
void put_word(std::vector<uint8_t>& out, T v, ByteOrder order) {
  if (order == ByteOrder::Little) {
    kernel::put_le(out, v);
  } else {
    kernel::put_be(out, v);
  }
}

template <std::unsigned_integral T>
T load_word(const uint8_t* p, ByteOrder order) {
  return order == ByteOrder::Little ? kernel::load_le<T>(p) : kernel::load_be<T>(p);
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v, ByteOrder order) { put_word(out, v, order); }

// Every count of the binary forms is a u32; a longer list is a broken
// contract of the caller, not bad input.
inline void put_count(std::vector<uint8_t>& out, size_t n, ByteOrder order) {
  kernel::check(n <= UINT32_MAX, "a geometry holds fewer than 2^32 elements");
  put_u32(out, static_cast<uint32_t>(n), order);
}

inline void put_f64(std::vector<uint8_t>& out, double v, ByteOrder order) {
  put_word(out, std::bit_cast<uint64_t>(v), order);
}

inline uint32_t load_u32(const uint8_t* p, ByteOrder order) { return load_word<uint32_t>(p, order); }

inline double load_f64(const uint8_t* p, ByteOrder order) {
  return std::bit_cast<double>(load_word<uint64_t>(p, order));
}

}  // namespace dravino::engine::geometry
