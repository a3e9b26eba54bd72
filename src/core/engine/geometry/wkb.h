// Well-known binary (OGC) and its extended form (EWKB: the flag 0x20000000 on
// the type word, then a signed 32-bit SRID), in either byte order.
//
//   byte order  1 byte: 0 big-endian (XDR), 1 little-endian (NDR)
//   type        u32: 1 Point .. 6 MultiPolygon, EWKB may add 0x20000000
//   SRID        i32, EWKB only
//   body        Point: lon, lat; LineString: count, positions;
//               Polygon: ring count, rings (count, positions);
//               Multi*: count, then complete members of type 1, 2 or 3, each
//               with its own byte-order byte and never an SRID
//
// Only the six two-dimensional shapes exist: Z, M, ZM, collections and EMPTY
// forms are refused. Rings are closed on output.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/geometry/byte_order.h"
#include "core/engine/geometry/shape.h"
#include "core/engine/geometry/srid.h"

namespace dravino::engine::geometry {

// An upper bound of the WKB length (4 more for EWKB): each ring is counted
// with a closing position.
uint64_t wkb_size(const Shape& shape);

// Appends the shape's WKB, or EWKB with SRID 4326; coordinates are written
// bit for bit and open rings get their first position repeated.
void write_wkb(std::vector<uint8_t>& out, ByteOrder order, const Shape& shape, bool ewkb);

struct WkbCursor {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

// Reads one geometry at the cursor and leaves the cursor after it. Lines have
// two positions or more, rings four or more and closed, coordinates finite;
// every count is checked against the bytes left before it is reserved. The
// error is the bare message.
std::expected<SridShape, std::string> read_wkb(WkbCursor& cursor);

// Hexadecimal WKB or EWKB text, trimmed, with an optional "\x" prefix; the
// whole text must be one geometry. The error is the bare message.
std::expected<SridShape, std::string> read_hex_wkb(std::string_view text);

}  // namespace dravino::engine::geometry
