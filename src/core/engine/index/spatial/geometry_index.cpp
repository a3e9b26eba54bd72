/*
 * Turns a shape into sorted key-value entries for the geometry index and reads one stored entry
 * back. cover_geometry takes the shape's arc box, rounds it outward for the value, picks a grid
 * level and builds one key per cell. decode_geometry_posting undoes the same byte layout, so the
 * key builder, the box encoder and the decoder must change together.
 */
#include "core/engine/index/spatial/geometry_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/spatial/arc_box.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::index::spatial {
namespace {

void store_float(uint8_t* out, float f) { kernel::store_u32(out, std::bit_cast<uint32_t>(f)); }

}  // namespace

std::vector<uint8_t> geometry_posting_prefix(uint64_t index) {
  return catalog::keyspace_prefix(catalog::tag::SPATIAL_GEOMETRY, index);
}

std::vector<uint8_t> geometry_posting_key(uint64_t index, uint8_t level, uint32_t cell, uint64_t sequence) {
  std::vector<uint8_t> key = geometry_posting_prefix(index);
  key.push_back(level);
  kernel::put_be<uint32_t>(key, cell);
  store::push_integer_key(key, sequence);
  return key;
}

EntryValue encode_geometry_box(const FloatBox& box) {
  EntryValue v;
  store_float(v.data(), box.west);
  store_float(v.data() + 4, box.east);
  store_float(v.data() + 8, box.south);
  store_float(v.data() + 12, box.north);
  return v;
}

Result<GeometryCover> cover_geometry(uint64_t index, uint64_t sequence, const geometry::Shape& shape) {
  std::optional<geometry::BoundingBox> box = arc_bounding_box(shape);
  if (!box) return std::unexpected(Error::invalid_input("indexed geometry must not be empty"));
  double west = box->minlon, east = box->maxlon;
  // Widening comes before the rounding and the cell search, so the stored value and the cells
  // describe the same box. A box from -170 to 170 is 340 degrees wide and becomes -180 to 180.
  if (east - west > 180) {
    west = -180;
    east = 180;
  }
  const EntryValue value = encode_geometry_box(round_outward(west, east, box->minlat, box->maxlat));

  uint8_t level = LEVEL_WORLD;
  std::vector<Cell> cells;
  for (uint8_t candidate : GEOMETRY_LEVELS) {
    // A box of 1 by 1 degree touches at least 12 columns at level 12, over the limit of 8, but at
    // most 2 columns and 3 rows at level 8, which is taken. Level 0 has a single cell and accepts
    // what the others refuse, so the list is not left empty.
    if (auto listed = cover_box_at_level(candidate, west, east, box->minlat, box->maxlat)) {
      level = candidate;
      cells = std::move(*listed);
      break;
    }
  }
  GeometryCover cover;
  cover.reserve(cells.size());
  for (const Cell& cell : cells) {
    uint32_t h = static_cast<uint32_t>(hilbert_index(cell, level));
    cover.push_back({geometry_posting_key(index, level, h, sequence), value});
  }
  // Cells come row by row, not in Hilbert order, while entry_writes needs its lists sorted by key.
  std::sort(cover.begin(), cover.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.key < b.key; });
  return cover;
}

Result<GeometryPosting> decode_geometry_posting(std::span<const uint8_t> prefix, std::span<const uint8_t> key,
                                                std::span<const uint8_t> value) {
  const size_t p = prefix.size();
  // One level byte and four cell bytes follow the prefix; this length makes the fixed-offset reads
  // below stay inside the key.
  if (key.size() < p + 5 || !std::equal(prefix.begin(), prefix.end(), key.begin())) {
    return std::unexpected(Error::corrupt("spatial geometry posting key"));
  }
  GeometryPosting posting;
  posting.level = key[p];
  if (std::find(GEOMETRY_LEVELS.begin(), GEOMETRY_LEVELS.end(), posting.level) == GEOMETRY_LEVELS.end()) {
    return std::unexpected(Error::corrupt("spatial geometry posting level"));
  }
  posting.cell = kernel::load_be<uint32_t>(key.data() + p + 1);
  size_t position = p + 5;
  Result<uint64_t> sequence = store::decode_integer_key(key, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // The integer reader moves position past the sequence, so any other end than the key's own means
  // trailing bytes.
  if (*sequence == 0 || position != key.size()) {
    return std::unexpected(Error::corrupt("spatial geometry posting identity"));
  }
  posting.sequence = *sequence;
  if (value.size() < 16) return std::unexpected(Error::corrupt("spatial geometry posting value"));
  posting.box = {kernel::load_f32(value.data()), kernel::load_f32(value.data() + 4), kernel::load_f32(value.data() + 8),
                 kernel::load_f32(value.data() + 12)};
  return posting;
}

}  // namespace dravino::engine::index::spatial
