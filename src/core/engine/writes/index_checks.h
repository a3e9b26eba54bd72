// The check a row write makes of its new image against the collection's
// indexes before its first store write, and the upkeep that files the image
// with what the check read (writes/index_upkeep.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/text/analyzer.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/writes/write_pass.h"
#include "core/json/json_value.h"

namespace dravino::engine::writes {

struct ColumnRewrite;
struct FieldKeyedIndex;
struct RowBuffers;

// What one index reads of the new image, kept by the check so that the
// upkeep files it without reading (for a text, analysing) it again: the
// scalar key, the text's analysis, or nothing kept (the spatial families
// read their value again, the vector families take the encoder's sidecars).
struct CheckedEntry {
  uint64_t index = 0;
  std::variant<std::monostate, std::vector<uint8_t>, std::optional<index::text::AnalyzedText>> value;
};
using CheckedEntries = std::vector<CheckedEntry>;

// Which indexes one row write may move. A rewrite of a stored row by a
// patch changes only the patch's columns, the managed times and the fields
// the column rules may fill; an index that reads one other field alone files
// the same value as before and is neither checked nor kept. Every index
// counts for a write that is no patch (`patch` empty), and so does one still
// building (its build may not have met the row yet) and a vector index
// (which files the encoder's sidecars, not a field's value).
struct WriteScope {
  const catalog::CollectionDescriptor* collection = nullptr;
  std::span<const PatchEntry> patch;

  bool leaves_alone(const catalog::IndexDescriptor& index) const;
};

// Whether some index of the collection that is not being dropped is one the
// scope does not leave alone: only such an index reads the prior image of a
// rewritten row.
Result<bool> moves_any_index(database::Database& db, const WriteScope& scope);

// The fields that the indexes the scope moves read, when each of them
// reads its own field alone (the scalar, text and spatial families): a
// rewrite that keeps those fields of the prior image, with the patch, has
// all that the check and the upkeep read. None when some vector index moves.
Result<std::optional<std::vector<std::string>>> moved_index_fields(database::Database& db, const WriteScope& scope);

// Whether the collection has an index that is not being dropped: only then
// does removing a row read more of it than its key and sidecars.
Result<bool> has_live_index(database::Database& db, uint32_t collection);

// Whether every index of the collection that is not being dropped can file
// the row image `document` of row `sequence` (0 for a row not yet written):
// the refusal of the first that cannot, with its family's own text, a
// unique clash with another row among them; else what each index read.
// Reads only, so a refused row leaves the Database usable and the
// statement that wrote it goes on to the next.
Result<CheckedEntries> check_index_entries(database::Database& db, const WriteScope& scope, uint64_t sequence,
                                           const JsonValue& document);

// Database::maintain_indexes for a change whose new image passed
// check_index_entries as `checked`: an index found there files what the
// check read (its unique clash already ruled out), any other reads the
// image itself, and one the scope leaves alone is skipped.
Result<void> maintain_checked_indexes(database::Database& db, const WriteScope& scope,
                                      const database::RowChange& change, const CheckedEntries& checked);

// The indexes the scope moves, when each is a scalar index over a column
// that `plan` reads by scalar slot (ColumnRewrite::keyed); none otherwise.
Result<std::optional<std::vector<FieldKeyedIndex>>> field_keyed_indexes(database::Database& db,
                                                                        const WriteScope& scope,
                                                                        const ColumnRewrite& plan);

// A row an UPDATE rewrites by a plan with keyed indexes, as read: the
// fields of the plan's scalar slots, the patch's values in SET order, and
// the pass's buffers its keys are written in.
struct RewriteRead {
  const ColumnRewrite* plan = nullptr;
  std::span<const store::ScalarField> fields;
  std::span<const JsonValue> values;
  RowBuffers* buffers = nullptr;
};

// check_index_entries for entity `id`'s new image, whose catalog is the
// plan's: each keyed index's new key, from the patch's value of its column
// or else from its field as read (scalar_member_key, scalar_field_key: the
// image's bytes and refusals), kept in the buffers, and checked for a
// unique clash with another row.
Result<void> check_rewrite_keys(database::Database& db, store::EntityId id, const RewriteRead& read);

// maintain_checked_indexes for entity `id`, rewritten as `read`, whose new
// keys check_rewrite_keys kept: each keyed index's old key from its field
// as read, its posting moved when the keys differ; no other index is met.
// Only while the catalog stands at the generation the plan was made in.
Result<void> move_rewrite_entries(database::Database& db, store::EntityId id, const RewriteRead& read);

// A row being removed as a removal read (plan_removal_read) read it: its
// stored bytes, of the plan's layout, and the fields of the plan's scalar
// slots (the external key first), with the pass's buffers its keys are
// written in.
struct RemovalRead {
  const ColumnRewrite* plan = nullptr;
  std::span<const uint8_t> row;
  std::span<const store::ScalarField> fields;
  RowBuffers* buffers = nullptr;
};

// Whether `plan` (a removal read's) reads the field of every index of the
// collection that is not being dropped, and none of them is a vector index:
// what a removal that reads its row in the plan's columns needs. A catalog
// that changed under a pass may hold an index the plan did not foresee.
Result<bool> reads_every_index(database::Database& db, const ColumnRewrite& plan, uint32_t collection);

// Database::maintain_indexes for the removal of entity `id`, read as
// `read`, with its row as the old image: a scalar index over a field the
// read holds takes its key from that field (scalar_field_key), every other
// index reads the row's document, which is then decoded once.
Result<void> remove_read_entries(database::Database& db, store::EntityId id, const RemovalRead& read);

}  // namespace dravino::engine::writes
