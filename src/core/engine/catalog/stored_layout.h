// Layouts in the catalog: three copies of the layout descriptor
// (store/layout.h, not a metadata slot) under 00 F0 and the big-endian u64
// layout id * 3 + copy, read by the three-copy rule. Every layout a
// collection uses begins with the key column `__zq_key` of kind Text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/engine/catalog/three_copies.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::catalog {

inline constexpr std::string_view KEY_COLUMN = "__zq_key";

CopyKeys layout_copy_keys(uint32_t layout_id);

// One copy; any refusal of the descriptor decoder is Corrupt (a damaged copy).
Result<store::Layout> decode_stored_layout(std::span<const uint8_t> bytes);
// One copy filed under `layout_id`'s key as a collection's layout: Corrupt
// "layout identity/key slot" when it names another layout or does not
// begin with the key column.
Result<store::Layout> decode_layout_copy(uint32_t layout_id, std::span<const uint8_t> bytes);

}  // namespace dravino::engine::catalog
