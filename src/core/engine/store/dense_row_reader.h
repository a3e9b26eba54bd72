// Readers of stored dense rows (format in dense_row.h). Each decodes by the
// Layout the row was written with, which the caller passes in, and never
// repairs: the first violation ends the read with one message text.
//
// The full check of a row reads every part: header ("layout ID domain",
// "wrong layout"), states ("invalid field state"), every body (the UTF-8
// validator's message, "nonfinite float", "boolean encoding", "invalid
// binary geometry", the binary JSON messages), the extras ("extras must be
// object", "unordered/duplicate object key", "declared key in extras") and
// the end ("trailing bytes"), beside the record reader's own refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/store/dense_row.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/record.h"
#include "core/json/json_value.h"

namespace dravino::engine::store {

// The column is Absent, or the name is neither declared nor an extra.
struct MissingField {
  bool operator==(const MissingField&) const = default;
};
// The column is Null, or the extra holds JSON null.
struct NullField {
  bool operator==(const NullField&) const = default;
};
// A Vector column with a value; the lanes are in the row's sidecar.
struct VectorField {
  uint64_t ordinal = 0;
  uint64_t dimension = 0;
  bool operator==(const VectorField&) const = default;
};

// One field of a row. A value is JSON: Text a string, Int an integer, Real a
// double, Bool a boolean, Json the stored value (a stored JSON null too),
// Geo and Point a GeoJSON object (shape_to_geojson), an extra its value.
using FieldValue = std::variant<JsonValue, MissingField, NullField, VectorField>;

// The per-candidate read: the row only up to the named column, whose body
// is checked; earlier bodies are skipped by size (a Json body is walked).
// An undeclared name reads as read_row_field_full. Every message comes as
// Corrupt "dense-v3 row: {message}".
Result<FieldValue> read_row_field(const Layout& layout, std::span<const uint8_t> row, std::string_view name);

// read_row_field of declared column `column` (below the layout's column
// count), for a caller that found its position once for many rows.
Result<FieldValue> read_row_column(const Layout& layout, std::span<const uint8_t> row, size_t column);

// A Bool, Int, Real or Text column's field as its own type, a Text as a
// view into the row: what read_row_field's JSON is made from.
using ScalarField = std::variant<MissingField, NullField, bool, int64_t, double, std::string_view>;

// The JSON read_row_field gives for a scalar field that holds a value or
// is Null (null): integers in their normal form, a Text copied.
JsonValue scalar_json(const ScalarField& field);

// read_row_column of a Bool, Int, Real or Text column, with the same checks
// and messages, without building the JSON.
Result<ScalarField> read_row_scalar(const Layout& layout, std::span<const uint8_t> row, size_t column);

// read_row_scalar over many rows of one layout, as an index build reads
// them: where the column's state, width and body lie is worked out once.
// It reads a row that names this layout and decodes cleanly up to the
// column, and gives none for any other (a refusal, a Json body before the
// column, another layout): read_row_scalar then reads it or says why. A
// field it gives is the one read_row_scalar gives.
class ColumnScalarReader {
 public:
  // `column` is a declared Bool, Int, Real or Text column of `layout`.
  ColumnScalarReader(const Layout& layout, size_t column);

  std::optional<ScalarField> read(std::span<const uint8_t> row) const;

 private:
  // A column up to the target: its kind and, for an Int, its place in the
  // width area.
  struct Step {
    Kind::Tag tag;
    size_t int_index;
  };

  uint64_t layout_id_;
  size_t states_size_;
  size_t widths_size_;
  std::vector<Step> steps_;  // the columns before the target, then the target
};

// A row that does not decode, as the readers above report it: Corrupt
// "dense-v3 row: {message}".
Error dense_row_corrupt(const RecordError& e);

// The named field, with the full check of the whole row.
RecordResult<FieldValue> read_row_field_full(const Layout& layout, std::span<const uint8_t> row,
                                             std::string_view name);

// Layout::validate, then read_row_field_full.
RecordResult<FieldValue> read_row_field_checked(const Layout& layout, std::span<const uint8_t> row,
                                                std::string_view name);

// Where a read of several fields puts what it keeps: the field of column i
// goes to slot columns[i] when that is set (one entry per layout column);
// an extra goes to the slot paired with its name in `extras`, which is
// sorted bytewise by name.
struct RowFieldSlots {
  std::span<const std::optional<uint32_t>> columns;
  std::span<const std::pair<std::string, uint32_t>> extras;
};

// The full check of the row, decoding only the fields that have a slot: a
// column in state Value gives its JSON (a Vector its VectorField), in state
// Null a NullField, an extra its value (JSON null as NullField). A slot of
// an absent column or of a name the row lacks keeps what the caller put in
// it. The read stops at the first refusal; slots written by then stay.
RecordResult<void> read_row_fields(const Layout& layout, std::span<const uint8_t> row, const RowFieldSlots& slots,
                                   std::span<FieldValue> out);

// read_row_fields for a caller that keeps no JSON: `slots` (one entry per
// layout column) names only Bool, Int, Real or Text columns, each of which
// gets its field as read_row_scalar gives it, Absent as MissingField; no
// extra is read. The same full check with the same messages. True when some
// Vector column holds a value. With `bounds`, a read that passes writes
// there where the row's parts lie: what splice_dense_row needs.
RecordResult<bool> read_row_scalars(const Layout& layout, std::span<const uint8_t> row,
                                    std::span<const std::optional<uint32_t>> slots, std::span<ScalarField> out,
                                    RowBounds* bounds = nullptr);

struct RowText {
  enum class Kind : uint8_t { Text, Null, Absent, NoTextField };
  Kind kind = Kind::NoTextField;
  std::string_view text;  // Text only: a view into the row bytes
};

// A Text column's value after the full check; NoTextField, without reading
// the row, when the layout declares no Text column of that name.
RecordResult<RowText> read_row_text_field(const Layout& layout, std::span<const uint8_t> row,
                                          std::string_view name);

// For an index build over rows that may be historical: Layout::validate,
// the full check, then the ordinal of the named Vector column of
// `dimension` when it holds a value; none when the name is undeclared or
// the field Absent or Null. A declaration of another dimension or kind
// fails with "historical vector dimension mismatch" or "historical vector
// field kind mismatch", after the full check (whose message wins).
RecordResult<std::optional<uint64_t>> find_row_vector_field(const Layout& layout, std::span<const uint8_t> row,
                                                            std::string_view name, uint64_t dimension);

// A row decoded whole: one member per column in state Value or Null (Null
// as JSON null, Absent left out), every extra, and `__zq_key` still inside.
// Vector columns with a value are not members: their ordinals are listed,
// in column order, for the caller to read their sidecars.
struct RowDocument {
  JsonValue document;
  std::vector<uint64_t> vector_columns;
};

// Layout::validate, then the full check building the document; the extras
// are read as one binary JSON object ("extras must be object" otherwise).
RecordResult<RowDocument> decode_row_document(const Layout& layout, std::span<const uint8_t> row);

// "trailing bytes" unless the reader stands at the end of its bytes.
RecordResult<void> check_no_trailing_bytes(const RecordReader& reader);

}  // namespace dravino::engine::store
