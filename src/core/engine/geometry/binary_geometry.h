// BinaryGeometry: the stored byte form of a Shape (the value of a Geo column).
//
//   tag      1 byte: 1 Point, 2 LineString, 3 Polygon, 4 MultiPoint,
//            5 MultiLineString, 6 MultiPolygon (the WKB type numbers)
//   body     Point: lon, lat (the whole form is 17 bytes)
//            LineString, MultiPoint: position list = count n (u32), n x (lon, lat)
//            Polygon, MultiLineString: count m (u32), m position lists
//            MultiPolygon: count p (u32), p Polygon bodies
//
// Counts are u32 little-endian, coordinates binary64 little-endian, copied
// bit for bit. No byte-order byte, SRID, member tag or padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/geometry/shape.h"

namespace dravino::engine::geometry {

std::vector<uint8_t> encode_binary_geometry(const Shape& shape);

// No value for short input, a tag outside 1..6, or a count larger than the
// input could hold (checked before anything is reserved). Bytes after the
// geometry are not examined.
std::optional<Shape> decode_binary_geometry(std::span<const uint8_t> bytes);

}  // namespace dravino::engine::geometry
