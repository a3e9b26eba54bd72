// The exact vector index: per row holding the indexed vector, one entry that
// says where the row's sidecar is, never a copy of the vector.
//
//   key    73 ('s') I(index id) I(entity sequence)
//   value  ExactVectorLocator, 6 bytes:
//            u32 BE  layout id the row was written under, never 0
//            u16 BE  ordinal of the vector field in that layout
//
// I(n) is a canonical integer key, so one index's entries lie under
// exact_vector_prefix in ascending sequence order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

inline constexpr size_t kExactVectorLocatorSize = 6;

using LocatorBytes = std::array<uint8_t, kExactVectorLocatorSize>;

struct ExactVectorLocator {
  uint32_t layout = 0;
  uint16_t ordinal = 0;
  bool operator==(const ExactVectorLocator&) const = default;
};

std::vector<uint8_t> exact_vector_prefix(uint64_t index);
std::vector<uint8_t> exact_vector_key(uint64_t index, uint64_t sequence);

// Corrupt "vector field ordinal overflow" for an ordinal of 65536 or more.
Result<LocatorBytes> exact_vector_locator(uint32_t layout, uint64_t ordinal);

// Corrupt "exact vector locator length" unless exactly 6 bytes, then
// "exact vector locator layout" for layout id 0.
Result<ExactVectorLocator> decode_exact_vector_locator(std::span<const uint8_t> bytes);

// The layout-id rule alone, shared by every record that begins with a
// locator: Corrupt "exact vector locator layout" when the first four of
// these six bytes are zero.
Result<ExactVectorLocator> read_locator_fields(std::span<const uint8_t, kExactVectorLocatorSize> bytes);

// The ordinal of the Vector column `field` of `dimension` that an exact
// vector locator names; Corrupt "exact vector locator field/layout mismatch"
// when the locator's layout holds no such column there.
Result<uint16_t> resolve_exact_vector_locator(database::Database& db, std::string_view field, uint64_t dimension,
                                              std::span<const uint8_t> locator);

}  // namespace dravino::engine::index::vector
