// The mapping key of an external key (external_keys.h gives its form),
// written into a caller's buffer: a removal takes one per row, and a short
// key's needs no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dravino::engine::database {

using MappingKeyBuffer = std::array<uint8_t, 64>;

// Room for any collection's tag and integer key, and a key of this many bytes.
inline constexpr size_t MAPPING_KEY_INLINE_BYTES = 54;

// The mapping key of `key` in `out`; none for a key longer than
// MAPPING_KEY_INLINE_BYTES, for the caller to build with
// external_key_mapping_key.
std::optional<std::span<const uint8_t>> write_mapping_key(MappingKeyBuffer& out, uint32_t collection,
                                                          std::string_view key);

}  // namespace dravino::engine::database
