// The check a row write makes of its new image against the collection's
// indexes before its first store write, and the upkeep that files the image
// with what the check read (writes/index_upkeep.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/text/analyzer.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::writes {

// What one index reads of the new image, kept by the check so that the
// upkeep files it without reading (for a text, analysing) it again: the
// scalar key, the text's analysis, or nothing kept (the spatial families
// read their value again, the vector families take the encoder's sidecars).
struct CheckedEntry {
  uint64_t index = 0;
  std::variant<std::monostate, std::vector<uint8_t>, std::optional<index::text::AnalyzedText>> value;
};
using CheckedEntries = std::vector<CheckedEntry>;

// Whether every index of the collection that is not being dropped can file
// the row image `document`: the refusal of the first that cannot, with its
// family's own text; else what each index read. Reads only, so a refused row
// leaves the Database usable. A unique clash is not looked for: only the
// upkeep, with the postings filed before it, can show it.
Result<CheckedEntries> check_index_entries(database::Database& db, uint32_t collection, const JsonValue& document);

// Database::maintain_indexes for a change whose new image passed
// check_index_entries as `checked`: an index found there files what the
// check read, any other reads the image itself.
Result<void> maintain_checked_indexes(database::Database& db, const database::RowChange& change,
                                      const CheckedEntries& checked);

}  // namespace dravino::engine::writes
