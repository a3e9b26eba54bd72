// The scalar family's upkeep step: a row's old and new scalar keys compared,
// the unique check before anything is written (unless the write's check
// made it), then the posting moved.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::scalar {

// The upkeep step of one row change, called by Database::maintain_indexes;
// it may record a new per-index tree root in `descriptor`. `checked_new_key`,
// when given, is the new image's key as the write's check already read it
// (scalar_index_value) and found clear of a unique clash, so neither is
// done a second time.
Result<void> maintain_scalar_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                   const database::RowChange& change,
                                   const std::vector<uint8_t>* checked_new_key = nullptr);

// That step for a row the index keeps, whose old and new keys are known and
// whose new key the caller found clear of a unique clash: nothing when they
// are equal, else the posting moved, its two keys written at the front of
// `from` and `to` (which keep room past them, so their sizes say nothing of
// the keys).
Result<void> move_scalar_posting(database::Database& db, catalog::IndexDescriptor& descriptor, uint64_t sequence,
                                 std::span<const uint8_t> old_key, std::span<const uint8_t> new_key,
                                 std::vector<uint8_t>& from, std::vector<uint8_t>& to);

}  // namespace dravino::engine::index::scalar
