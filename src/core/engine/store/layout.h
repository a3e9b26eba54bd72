// Layout: the typed layout of a collection's rows, an ordered list of at most
// 256 uniquely named columns under a numbered id, and its stored form, the
// layout descriptor of exactly 2081 bytes:
//
//   0     8 bytes  magic "ZQP0LAY\0"
//   8     varint   layout id
//         varint   column count n (0 to 256)
//         n times  varint name length, name bytes, kind code byte, and for
//                  a vector (code 6) its dimension as a varint
//         ...      zero bytes up to offset 2077
//   2077  4 bytes  CRC-32C of bytes 0..2076, little-endian
//
// Kind codes: Text 0, Int 1, Real 2, Bool 3, Json 4, Geo 5, Vector 6, Point 7
// (Vector and Point trade places against the kind order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/kind.h"
#include "core/engine/store/record.h"

namespace dravino::engine::store {

struct Column {
  std::string name;
  Kind kind;
  bool operator==(const Column&) const = default;
};

struct Layout {
  static constexpr size_t kMaxColumns = 256;
  static constexpr uint64_t kMaxVectorDimension = 16384;
  static constexpr size_t kDescriptorSize = 2081;
  static constexpr size_t kDescriptorContentLimit = 2077;

  std::vector<Column> columns;
  uint64_t id = 0;

  bool operator==(const Layout&) const = default;

  // "P0 max 256 columns", "vector dimension limit" or "duplicate field".
  RecordResult<void> validate() const;
  // The index of the column named `name` (bytewise), found by a linear walk.
  std::optional<size_t> column_index(std::string_view name) const;
  // The descriptor; fails as validate does, or with "P0 descriptor size
  // limit" when the columns do not fit.
  RecordResult<std::vector<uint8_t>> encode_descriptor() const;
  static RecordResult<Layout> decode_descriptor(std::span<const uint8_t> bytes);
};

}  // namespace dravino::engine::store
