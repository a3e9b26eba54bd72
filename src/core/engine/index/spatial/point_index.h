// The point index: one posting per row whose indexed field holds a point,
// ordered by the point's order-16 Hilbert index so that a region's cover is
// a few key ranges, with the exact coordinates in the value so that a query
// re-checks a candidate without reading its row.
//
//   key    74 ('t'), I(index id)      index_posting_prefix
//          hilbert                    u32 big-endian, point_hilbert_index
//          I(entity sequence)         canonical integer key, never 0
//   value  lon, lat                   binary64 little-endian, bit for bit
//
// Postings sort by Hilbert index, then by sequence. Also here: reading the
// indexed point of a row, and the range arithmetic and ring radius of the
// ordered nearest walk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/geometry/shape.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/index/spatial/index_entry.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::spatial {

std::vector<uint8_t> index_posting_prefix(uint64_t index);
std::vector<uint8_t> point_posting_key(uint64_t index, uint32_t hilbert, uint64_t sequence);

struct PointPosting {
  uint64_t sequence = 0;  // never 0
  uint32_t hilbert = 0;
  double lon = 0;
  double lat = 0;
  bool operator==(const PointPosting&) const = default;
};

// A stored posting, checked: Corrupt "spatial point posting key" (too short
// or another prefix), the integer key's own errors, "spatial point posting
// identity" (sequence 0 or bytes after it), "spatial point posting length"
// (not 16 bytes), the coordinate range texts, and "spatial point posting
// Hilbert mismatch". A decoded posting may be trusted as it is.
Result<PointPosting> decode_point_posting(std::span<const uint8_t> prefix, std::span<const uint8_t> key,
                                          std::span<const uint8_t> value);

// The point of a row's indexed field: none when the row is not an object,
// lacks the member or holds null there; InvalidInput "indexed point must be
// a GeoJSON Point" (not an object of exactly "type": "Point" and one more
// member), "indexed point requires two coordinates", "indexed point
// longitude must be numeric", "indexed point latitude must be numeric", or
// a coordinate range text.
Result<std::optional<geometry::Position>> indexed_point_from_geojson(const JsonValue& row, std::string_view field);

// The posting of a row's point: its key and the 16-byte value.
IndexEntry point_posting_for_row(uint64_t index, uint64_t sequence, const geometry::Position& point);

// The row's postings in one index (none or one), for upkeep (the old and the
// new row, then entry_writes) and for builds.
Result<std::vector<IndexEntry>> point_entries_of_row(uint64_t index, uint64_t sequence, const JsonValue& row,
                                                     std::string_view field);

// The parts of `ranges` (sorted by lo; a range with hi below lo is skipped)
// that no range of `visited` (sorted, disjoint) holds, in order.
std::vector<HilbertRange> subtract_ranges(std::span<const HilbertRange> ranges, std::span<const HilbertRange> visited);

// The sorted union of two range lists, touching ranges joined.
std::vector<HilbertRange> merge_ranges(std::span<const HilbertRange> a, std::span<const HilbertRange> b);

// The next ring radius of a nearest walk, in metres: 250 until `wanted`
// candidates have been found (or when none are wanted), then the wanted-th
// smallest found distance in IEEE total order, at least 1 (NaN gives 1);
// never above `bound` unless that is NaN.
double nearest_ring_radius(uint64_t wanted, std::span<const double> found, std::optional<double> bound);

}  // namespace dravino::engine::index::spatial
