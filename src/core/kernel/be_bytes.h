// Big-endian loads, stores and appends of fixed-width integers at any byte
// address. Catalog payloads, the numbers inside keys and the index records
// that sort by their bytes are big-endian; every kernel and log format is
// little-endian (le_bytes.h).
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kernel/le_bytes.h"

namespace dravino::kernel {

// One load and one swap: these sit on hot paths (every graph node's links,
// every sort record), where a byte loop is not turned into a swap.
template <std::unsigned_integral T>
T load_be(const uint8_t* at) {
  return std::byteswap(load_le<T>(at));
}

template <std::unsigned_integral T>
void store_be(uint8_t* at, T value) {
  store_le<T>(at, std::byteswap(value));
}

template <std::unsigned_integral T>
void put_be(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  store_be(out.data() + at, value);
}

// `value` alone, as its own bytes.
template <std::unsigned_integral T>
std::vector<uint8_t> be_bytes(T value) {
  std::vector<uint8_t> out;
  put_be(out, value);
  return out;
}

}  // namespace dravino::kernel
