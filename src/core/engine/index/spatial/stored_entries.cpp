/*
 * Keeps an index's stored entries in step with row changes and reads stored rows back as JSON. In
 * upkeep, a function supplied by the caller turns the old and the new image of a row into entry
 * lists, and their difference is applied to the database one entry at a time. In reading, the
 * layout named by the row's own header drives the decoding.
 */
#include "core/engine/index/spatial/stored_entries.h"

#include "core/engine/database/database.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::index::spatial {

using store::Error;
using store::Result;

Result<void> maintain_row_entries(database::Database& db, catalog::IndexDescriptor& descriptor,
                                  const database::RowChange& change, RowEntries entries_of) {
  const uint64_t sequence = change.entity.sequence;
  std::vector<IndexEntry> old_entries;
  std::vector<IndexEntry> new_entries;
  // An absent image leaves its list empty, so a change with only a new image has nothing old to
  // withdraw.
  if (change.old_document) {
    auto entries = entries_of(descriptor.id, sequence, *change.old_document, descriptor.field);
    if (!entries) return std::unexpected(std::move(entries.error()));
    old_entries = std::move(*entries);
  }
  if (change.new_document) {
    auto entries = entries_of(descriptor.id, sequence, *change.new_document, descriptor.field);
    if (!entries) return std::unexpected(std::move(entries.error()));
    new_entries = std::move(*entries);
  }
  for (const EntryWrite& write : entry_writes(old_entries, new_entries)) {
    // A write without a value stands for an entry to delete.
    if (write.value) {
      if (auto r = db.put_index_entry(descriptor, write.key, *write.value); !r) return r;
    } else if (auto r = db.delete_index_entry(descriptor, write.key); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return {};
}

Result<JsonValue> stored_row_document(database::Database& db, std::span<const uint8_t> row, std::string_view field,
                                      const store::Kind& kind, std::string_view changed_kind) {
  auto layout_id = store::read_row_header(row);
  if (!layout_id) return std::unexpected(std::move(layout_id.error()));
  auto layout = db.layout(*layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // A layout that lacks the field passes this test; only a declared column of another kind is
  // refused.
  if (auto column = (*layout)->column_index(field); column && (*layout)->columns[*column].kind != kind) {
    return std::unexpected(Error::invalid_input(changed_kind));
  }
  auto decoded = store::decode_row_document(**layout, row);
  if (!decoded) return std::unexpected(decoded.error().corrupt());
  return std::move(decoded->document);
}

}  // namespace dravino::engine::index::spatial
