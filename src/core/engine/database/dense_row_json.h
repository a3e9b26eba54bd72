// A stored row read whole as a JSON document, with its vectors from their
// sidecars and its external key taken out: what get, scans and key lookups
// answer with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/json/json_value.h"

namespace dravino::engine::database {

struct DecodedRow {
  std::string key;      // the external key, `__zq_key`
  JsonValue document;   // never holds `__zq_key`
  store::EntityId id;
};

// Decodes `row` of entity `id` by `layout` (decode_row_document), reads the
// sidecar of every Vector column with a value from `store` and checks it;
// with `include_vectors` the vector joins the document as an array of
// numbers under its column's name; with `sidecars` each (ordinal, bytes)
// is appended to it. Store refusals pass through; every other failure is
// Corrupt: a decoding message, "missing vector sidecar", "vector byte
// length", "nonfinite vector" or "missing external key".
Result<DecodedRow> decode_dense_row_json(store::pagewal::PageWalStore& store, const store::Layout& layout,
                                         store::EntityId id, std::span<const uint8_t> row, bool include_vectors,
                                         std::vector<store::VectorSidecar>* sidecars);

// What removing an entity reads of its row when no index needs the old
// image: the external key, with each sidecar read and checked as above, and
// no document. The row gets the same full check as decode_dense_row_json
// and fails with the same messages.
Result<std::string> decode_dense_row_key(store::pagewal::PageWalStore& store, const store::Layout& layout,
                                         store::EntityId id, std::span<const uint8_t> row,
                                         std::vector<store::VectorSidecar>* sidecars);

// Where a read of the external key and the columns `wanted` (layout
// indexes, neither the key's nor a Vector's) puts each field of a row of
// one layout: the key in slot 0, wanted[k] in slot 1 + k, each Vector
// column's field after those. When the key and every wanted column are
// declared Bool, Int, Real or Text columns, `scalars` holds the same slots
// without the Vector columns', for a read that builds no JSON per field.
// Without `key_member` the key is checked but kept out of the document.
// Made once for every row a pass reads.
struct ColumnSlots {
  std::vector<size_t> wanted;
  std::vector<std::optional<uint32_t>> columns;
  std::vector<std::pair<std::string, uint32_t>> extras;
  uint32_t count = 1;
  std::optional<std::vector<std::optional<uint32_t>>> scalars;
  bool key_member = true;
};
ColumnSlots column_slots(const store::Layout& layout, std::span<const size_t> wanted);

// What read_dense_row_columns reads a row's fields into, kept from row to
// row so that a row allocates only where it outgrows the rows before it.
struct ColumnReadScratch {
  std::vector<store::FieldValue> fields;
  std::vector<store::ScalarField> scalars;
  // Where the last row's parts lie, for splice_dense_row, when its slots
  // read scalars alone; no bodies otherwise.
  store::RowBounds bounds;
};

// What a rewrite of some declared columns reads of its row, by `layout`,
// which passed Layout::validate and made `slots`: `document` takes the
// external key under `__zq_key` (when the slots ask for it; "missing
// external key" either way) and the slots' wanted columns, Null as JSON
// null; a wanted column the row lacks is erased from it, so a document and
// `scratch` reused from row to row keep nothing of an earlier row. False when
// a Vector column holds a value: its sidecar is not read here. The row gets
// the same full check as decode_dense_row_json and fails with the same
// messages.
Result<bool> read_dense_row_columns(const store::Layout& layout, const ColumnSlots& slots,
                                   std::span<const uint8_t> row, ColumnReadScratch& scratch, JsonValue& document);

// read_dense_row_columns by scalar slots (`slots.scalars` set) without the
// document: the fields stay in `scratch` (the key first, then the wanted
// columns'), for assign_scalar_columns to write into one when a caller
// wants it. The same checks, messages and answer.
Result<bool> read_dense_row_fields(const store::Layout& layout, const ColumnSlots& slots,
                                   std::span<const uint8_t> row, ColumnReadScratch& scratch);

// What the last read_dense_row_columns by scalar slots wrote into its
// document, written as it does into `document` too: a second image of the
// same row, which a caller keeps from row to row. Its texts are read from
// the row's bytes, which must still be those of that read.
void assign_scalar_columns(const store::Layout& layout, const ColumnSlots& slots, const ColumnReadScratch& scratch,
                           JsonValue& document);

}  // namespace dravino::engine::database
