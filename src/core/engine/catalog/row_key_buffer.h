// A row key written into a caller's buffer, for a writer that names many
// rows in turn and need not allocate a key for each: the bytes of
// key_space.h's row_key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dravino::engine::catalog {

inline constexpr size_t MAX_ROW_KEY_BYTES = 19;  // the tag and two integer keys
using RowKeyBuffer = std::array<uint8_t, MAX_ROW_KEY_BYTES>;

// The key's bytes: the first ones of `out`.
std::span<const uint8_t> write_row_key(RowKeyBuffer& out, uint32_t collection, uint64_t sequence);

}  // namespace dravino::engine::catalog
