// The fixed-width fields of the vector records: identities and counts are
// big-endian, floating-point values little-endian (sidecar lanes are binary32,
// a quantized scale binary64), whatever the host's order. Big-endian fields
// use the catalog's helpers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::index::vector {

using catalog::load_be;
using catalog::store_be;

inline float load_f32_le(const uint8_t* at) { return std::bit_cast<float>(kernel::load_u32(at)); }
inline double load_f64_le(const uint8_t* at) { return std::bit_cast<double>(kernel::load_u64(at)); }

inline void append_f64_le(std::vector<uint8_t>& out, double v) {
  const size_t at = out.size();
  out.resize(at + 8);
  kernel::store_u64(out.data() + at, std::bit_cast<uint64_t>(v));
}

}  // namespace dravino::engine::index::vector
