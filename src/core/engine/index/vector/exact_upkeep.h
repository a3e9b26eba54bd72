// The exact index's entries kept in step with the rows: for one changed row
// by maintain_exact_vector_index, for one stored row of an
// index build by build_exact_vector_entries. An entry exists exactly when
// the row holds the indexed vector, and names the row's current layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// The locator of one stored row (perhaps written under an older layout), or
// none when it holds no value for the field. Corrupt "exact vector
// descriptor family/kind"; the row decoder's texts (InvalidInput when they
// name a historical vector field, else Corrupt); Failed on a poisoned
// Database; Corrupt "indexed vector sidecar is missing"; the sidecar check.
// Writes nothing: the build puts the locator under exact_vector_key.
Result<std::optional<LocatorBytes>> build_exact_vector_entries(database::Database& db,
                                                               const catalog::IndexDescriptor& descriptor,
                                                               uint64_t sequence, uint32_t collection,
                                                               std::span<const uint8_t> row);

// The upkeep step of one row change, called by Database::maintain_indexes;
// it may record a new per-index tree root in `descriptor`.
Result<void> maintain_exact_vector_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                         const database::RowChange& change);

}  // namespace dravino::engine::index::vector
