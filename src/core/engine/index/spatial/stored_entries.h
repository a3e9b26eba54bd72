// Where the spatial indexes meet the store. Upkeep computes a row's entries
// from its old and its new image and writes the difference into the index's
// tree; a build computes the entries of each stored row, which may have been
// written under an older layout, and hands them to the build's sort.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/spatial/index_entry.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::spatial {

// A family's entries of one row image (a JSON object), sorted by key bytes.
using RowEntries = store::Result<std::vector<IndexEntry>> (*)(uint64_t index, uint64_t sequence,
                                                              const JsonValue& row, std::string_view field);

// Turns the entries of the change's old image into those of its new one,
// writing only the difference through Database::put_index_entry and
// delete_index_entry (which records a moved root in `descriptor`). A
// refusal of either image comes before anything is written.
store::Result<void> maintain_row_entries(database::Database& db, catalog::IndexDescriptor& descriptor,
                                         const database::RowChange& change, RowEntries entries_of);

// The JSON object of a stored row, read by the layout its header names:
// InvalidInput `changed_kind` when that layout declares `field` with another
// kind than `kind`; the header's, the layout's and the catalog's own errors;
// every decoding message as Corrupt. Vector columns are left out and no
// sidecar is read.
store::Result<JsonValue> stored_row_document(database::Database& db, std::span<const uint8_t> row,
                                             std::string_view field, const store::Kind& kind,
                                             std::string_view changed_kind);

}  // namespace dravino::engine::index::spatial
