// The geometry index: each row's geometry filed under the few grid cells
// that cover its box, at the finest of the levels 12, 8 and 0 that needs no
// more than MAX_CELLS cells, each entry carrying the box rounded outward to
// binary32 so that a search drops entries whose box misses its own without
// reading the row. The box is the arc box, so every point the predicates
// count as part of the geometry lies in it and in its cells.
//
//   key    7C ('|'), I(index id)      geometry_posting_prefix
//          level                      1 byte: 12, 8 or 0
//          cell                       u32 big-endian, hilbert_index at that
//                                     level (always 0 at level 0)
//          I(entity sequence)         canonical integer key, never 0
//   value  west, east, south, north   binary32 little-endian; readers take
//                                     the first 16 bytes of a longer value
//
// Every entry of one geometry carries the same value. A box wider than 180
// degrees of longitude is filed as -180 to 180. Level 12 cells are
// 0.087890625 by 0.0439453125 degrees, level 8 cells 1.40625 by 0.703125.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/geometry/shape.h"
#include "core/engine/index/spatial/float_box.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/index/spatial/index_entry.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::spatial {

// Finest first: the order in which a geometry's level is chosen.
inline constexpr std::array<uint8_t, 3> GEOMETRY_LEVELS{12, 8, LEVEL_WORLD};

std::vector<uint8_t> geometry_posting_prefix(uint64_t index);
std::vector<uint8_t> geometry_posting_key(uint64_t index, uint8_t level, uint32_t cell, uint64_t sequence);

// The cell entries of one geometry (1 to MAX_CELLS), sorted by key bytes.
using GeometryCover = std::vector<IndexEntry>;

// InvalidInput "indexed geometry must not be empty" for a shape without a
// position. For upkeep, cover the old and the new row's geometry and write
// entry_writes of the two; a changed box rewrites every entry.
Result<GeometryCover> cover_geometry(uint64_t index, uint64_t sequence, const geometry::Shape& shape);

EntryValue encode_geometry_box(const FloatBox& box);

struct GeometryPosting {
  uint64_t sequence = 0;
  uint32_t cell = 0;
  uint8_t level = 0;
  FloatBox box;
  bool operator==(const GeometryPosting&) const = default;
};

// A stored cell entry, checked: Corrupt "spatial geometry posting key" (too
// short or another prefix), "spatial geometry posting level" (not 0, 8 or
// 12), the integer key's own errors, "spatial geometry posting identity"
// (sequence 0 or bytes after it), "spatial geometry posting value" (under
// 16 bytes).
Result<GeometryPosting> decode_geometry_posting(std::span<const uint8_t> prefix, std::span<const uint8_t> key,
                                                std::span<const uint8_t> value);

}  // namespace dravino::engine::index::spatial
