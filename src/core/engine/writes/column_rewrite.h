// An UPDATE whose rows are rewritten column by column: what of each stored
// row its SET values and the indexes it moves read, and where each patched
// column lies in the collection's layout. A row of that layout is decoded in
// those columns alone, and the new values are spliced into its stored bytes
// where that writes the bytes a whole encoding would. A DELETE reads of its
// rows likewise only the columns its indexes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/dense_row_json.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/engine/writes/write_pass.h"
#include "core/json/json_value.h"

namespace dravino::engine::writes {

// A scalar index a rewrite keys from its fields, as the plan found it: the
// column of its field, the slot of the field read from it, and the patch
// entry that sets the column (SET order), if one does. The descriptor is
// the live one while the catalog stays at the plan's generation; a posting
// move records a new root in it, as in the live one.
struct FieldKeyedIndex {
  mutable catalog::IndexDescriptor descriptor;
  size_t column = 0;
  uint32_t slot = 0;
  std::optional<size_t> patch;
};

struct ColumnRewrite {
  std::shared_ptr<const store::Layout> layout;  // the collection's, valid
  std::vector<size_t> reads;    // ascending; neither the key column nor a Vector
  std::vector<size_t> patched;  // each patch entry's column, in SET order
  bool moves_index = false;     // some index reads the prior image
  bool reads_key = false;       // some SET value or moved index reads the key
  // Of the key and `reads`. An UPDATE whose values and indexes leave the key
  // alone reads it only to check it: its spliced row is put by its id.
  database::ColumnSlots slots;
  // When every index the rewrite moves is a scalar index over a column
  // `slots` read as a scalar: those indexes, in index-id order, keyed from
  // the fields read and the patch's values (check_rewrite_keys) with no
  // document image of the row. A removal moves every index it found.
  std::optional<std::vector<FieldKeyedIndex>> keyed;
  // When `slots` read scalars: per patch entry, in SET order, the slot of
  // each member its value reads, in the order of its reads(), for
  // PatchValue::value_for_fields.
  std::optional<std::vector<std::vector<uint32_t>>> value_slots;
};

// The buffers a pass reads its rows' columns (read_dense_row_columns) and
// an UPDATE gathers its SET values in, written over from row to row so that
// a row allocates only where it outgrows the rows before it.
struct RowBuffers {
  database::ColumnReadScratch reads;
  JsonValue document = JsonValue::object();  // the key and the columns read
  JsonValue image = JsonValue::object();     // those with the patch set: the new row's, for its indexes
  std::string key;                           // the key, for the entity a removal or index upkeep takes
  std::vector<JsonValue> values;             // in SET order
  std::vector<store::ColumnPatch> columns;   // in column order
  store::EncodedRow row;                     // the spliced image
  std::vector<uint8_t> scalar_key;           // a row's old key in one index
  std::vector<uint8_t> posting;              // and the key of its posting there
  std::vector<uint8_t> moved_posting;        // the posting of the new key it moves to
  std::vector<std::vector<uint8_t>> new_keys;  // an UPDATE's, one per ColumnRewrite::keyed
};

class ExternalKeyRemovals;

// What every candidate of one write pass shares: the columns its rows are
// read in, when they need not be read whole (an UPDATE's column rewrite; a
// DELETE's removal read, `patched` empty). The catalog generation they were
// found in tells a row whether they still describe its collection.
struct PassShared {
  std::optional<ColumnRewrite> columns;
  uint64_t generation = 0;
  // The collection's live descriptor as the pass found it, held for the
  // whole pass: a row that finds it still cached uses it without a copy.
  std::shared_ptr<const catalog::CollectionDescriptor> descriptor;
  // What a DELETE found of its collection's live indexes, in the catalog
  // generation `indexes_at`: whether it has one to take its rows' entries
  // out of, and whether `columns` reads every one's field
  // (reads_every_index). The catalog may move between a pass's pages; a row
  // of another generation finds them again.
  mutable std::optional<uint64_t> indexes_at;
  mutable bool watched = false;
  mutable bool read_all = false;
  // Scratch of one row at a time, not shared state: a candidate's write
  // reuses it through the pass's const view.
  mutable RowBuffers buffers;
  // Where a DELETE holds its rows' external keys for the pass to take out
  // together later; none while each goes with its row.
  ExternalKeyRemovals* held_keys = nullptr;
};

// None when a row must be read whole: managed times or column rules set
// more than the patch, a patched or read member is no declared column or is
// a Vector, a SET value may read any member, a vector index moves, or the
// collection's layout does not pass Layout::validate.
Result<std::optional<ColumnRewrite>> plan_column_rewrite(database::Database& db,
                                                         const catalog::CollectionDescriptor& collection,
                                                         std::span<const PatchEntry> patch);

// The columns a removal of the collection's rows reads for its indexes;
// none when some index is a vector index or reads a member that is no
// declared column or is a Vector, or the layout does not pass
// Layout::validate.
Result<std::optional<ColumnRewrite>> plan_removal_read(database::Database& db,
                                                       const catalog::CollectionDescriptor& collection);

}  // namespace dravino::engine::writes
