// Dense rows: the stored form of one entity of a typed collection (the value
// of its row key), its declared fields in the column order of the Layout it
// was written with, followed by its undeclared members. Named "dense-v3" in
// messages. Parts, with nothing before, between or after them:
//
//   header      varint: layout id << 2, + 2 when extras follow, + 1 when a
//               state bitmap follows; the layout id is below 2^32
//   states      ceil(n / 4) bytes, only with header bit 0: a 2-bit
//               FieldState per column, column i at bits 2(i mod 4) of byte
//               i / 4; without it every column is Value
//   int widths  ceil(3k / 8) bytes for the k Int columns (every Int column
//               counts, whatever its state): Int column j owns bit
//               positions 3j..3j+2 (bit p is bit p mod 8 of byte p / 8,
//               least significant first), holding its body length - 1
//   bodies      one per column in state Value, in column order:
//                 Text   varint length, UTF-8 bytes
//                 Int    1 to 8 bytes, big-endian two's complement, shortest
//                        form (a reader accepts longer ones)
//                 Real   finite binary64, little-endian
//                 Bool   00 or 01
//                 Json   one binary JSON value (binary_json.h)
//                 Geo    varint length, BinaryGeometry bytes
//                 Point  longitude then latitude, finite binary64 LE each
//                 Vector nothing: the lanes are the row's sidecar
//   extras      only with header bit 1: 08, varint member count, then per
//               member in strictly ascending bytewise name order: varint
//               name length, name, binary JSON value (at depth 1); no name
//               equals a column name; the encoder writes extras only when
//               there is at least one
//
// The encoder writes the bitmap exactly when some column is Absent or Null.
// A vector sidecar, stored by the caller under the row's vector sidecar key
// for the column ordinal, is the vector's lanes as binary32 little-endian.
//
// Worked example: layout 7 (`__zq_key` Text, `n` Int, `v` Vector(3)) with
// {"__zq_key":"a","n":5,"v":[1,2,3]} is 1C 00 01 61 05, with the sidecar
// (2, 00 00 80 3F 00 00 00 40 00 00 40 40).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/record.h"
#include "core/json/json_value.h"

namespace dravino::engine::store {

enum class FieldState : uint8_t { Absent = 0, Null = 1, Value = 2 };

struct VectorSidecar {
  uint64_t ordinal = 0;        // the column's index in the layout
  std::vector<uint8_t> lanes;  // dimension x 4 bytes
  bool operator==(const VectorSidecar&) const = default;
};

struct EncodedRow {
  std::vector<uint8_t> bytes;
  std::vector<VectorSidecar> sidecars;  // in column order
};

// The row of `entity` (a JSON object) under `layout`, which must be the
// collection's current one, or the first refusal: the messages of
// Layout::validate, "entity must be an object", "layout ID domain", then
// per column in column order (the message never names it) "expected text",
// "expected signed integer" (a double, even 2.0, or an integer outside the
// signed 64-bit range), "expected finite real", "expected bool", "nesting
// limit", the GeoJSON messages of geojson_to_shape, "expected point
// geometry", "expected vector array", "vector dimensions", "vector
// coordinate", "nonfinite vector" (a lane beyond binary32, or NaN), and
// last the extras' "nesting limit". Text values and extras names that are
// not UTF-8 fail with the validator's message: no reader would take them.
RecordResult<EncodedRow> encode_dense_row(const Layout& layout, const JsonValue& entity);

// encode_dense_row of a layout that has passed Layout::validate, as every
// layout decoded from its descriptor has: the same bytes and refusals, less
// the layout's own check, which a writer of many rows need not repeat.
RecordResult<EncodedRow> encode_dense_row_of_valid_layout(const Layout& layout, const JsonValue& entity);

// A declared column that a patch sets: its value, JSON null for Null.
struct ColumnPatch {
  size_t column = 0;  // the column's index in the layout
  const JsonValue* value = nullptr;
};

// Writes into `row`, over what it held, the stored row `stored` of
// `layout`, which passed the full check, with the patched columns (in
// ascending column order, no Vector among them) set anew and every other
// body copied: byte for byte the row encode_dense_row writes for the
// patched document. False, `row` then unspecified, when the stored form
// does not allow that splice (another layout, extras, an untouched Json,
// Geo, Point or Vector value, an Int not in shortest form). A patched value
// is refused as encode_dense_row refuses it. A row reused from splice to
// splice keeps its allocation.
RecordResult<bool> patch_dense_row(const Layout& layout, std::span<const uint8_t> stored,
                                   std::span<const ColumnPatch> patch, EncodedRow& row);

// Where a read that gave a stored row the full check found its parts, as
// offsets into the row: its header, where its state bitmap (when the header
// has one) and its width area begin, and where each column's body begins (a
// column without one where the next begins) and, last, where the bodies end.
// `as_encoded` says the encoder would write the row's head and bodies again
// as they are: no extras, a state bitmap only beside an Absent or Null
// column, no bit set in the head but the states' and the width codes of Int
// values, and only Text, Int in shortest form, Real and Bool values.
struct RowBounds {
  uint64_t header = 0;
  size_t states_at = 0;
  size_t widths_at = 0;
  std::vector<size_t> bodies;
  bool as_encoded = false;
};

// patch_dense_row of a row that read_row_scalars has just given the full
// check by `layout`, with the bounds that read wrote into `bounds`: the
// same bytes, refusals and false, without reading the row's head or walking
// its bodies again.
RecordResult<bool> splice_dense_row(const Layout& layout, std::span<const uint8_t> stored, const RowBounds& bounds,
                                    std::span<const ColumnPatch> patch, EncodedRow& row);

// The byte sizes of a row's state bitmap (when present) and width area.
inline size_t state_bitmap_size(const Layout& layout) { return (layout.columns.size() + 3) / 4; }
size_t int_width_area_size(const Layout& layout);

// The 3-bit width code of Int column `j` in a width area.
uint8_t int_width_code(std::span<const uint8_t> widths, size_t j);

// The layout id a stored row names: Corrupt with the varint reader's text,
// or "out of range integral type conversion attempted" for a header of
// 2^34 or more. The flag bits are not looked at.
Result<uint32_t> read_long_row_header(std::span<const uint8_t> row);

// The same, with a one-byte header (every layout id below 32 gives one), as
// most rows have, read inline.
inline Result<uint32_t> read_row_header(std::span<const uint8_t> row) {
  if (!row.empty() && row[0] < 0x80) return uint32_t{row[0]} >> 2;
  return read_long_row_header(row);
}

}  // namespace dravino::engine::store
