// The quantized index's entries kept in step with the rows: for one changed
// row by maintain_quantized_vector_index, for one stored row
// of an index build by build_quantized_entries. An entry exists exactly when
// the row holds the indexed vector and is always quantize_vector of the
// row's sidecar under its current locator; check_quantized_locator is how a
// reader ties an entry's locator back to its layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// The entry of one stored row (perhaps written under an older layout), or
// none when it holds no value for the field. Fails as
// build_exact_vector_entries, with Corrupt "quantized vector descriptor
// family/kind" and quantize_vector's refusals. Writes nothing: the build
// puts the entry under quantized_vector_key.
Result<std::optional<std::vector<uint8_t>>> build_quantized_entries(database::Database& db,
                                                                    const catalog::IndexDescriptor& descriptor,
                                                                    uint64_t sequence, uint32_t collection,
                                                                    std::span<const uint8_t> row);

// The int8 record of one stored row for either family that keeps one (the
// quantized index, the graph's node records): as build_quantized_entries,
// the descriptor checked for `family` with `refusal`.
Result<std::optional<std::vector<uint8_t>>> build_quantized_record(database::Database& db,
                                                                   const catalog::IndexDescriptor& descriptor,
                                                                   catalog::IndexFamily family,
                                                                   std::string_view refusal, uint64_t sequence,
                                                                   uint32_t collection, std::span<const uint8_t> row);

// The int8 record of a row change's new image, none when it holds no value
// for the field; the descriptor has been checked to hold `dimension`.
Result<std::optional<std::vector<uint8_t>>> new_image_record(const catalog::IndexDescriptor& descriptor,
                                                             const database::RowChange& change, size_t dimension);

// The field ordinal of an entry's locator: Corrupt "quantized vector
// descriptor family/kind", "exact vector locator layout", the layout's
// errors, then "quantized vector locator field/layout mismatch" unless the
// layout holds the index's Vector field at the ordinal.
Result<uint16_t> check_quantized_locator(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                         uint32_t layout, uint16_t ordinal);

// The upkeep step of one row change, called by Database::maintain_indexes;
// it may record a new per-index tree root in `descriptor`.
Result<void> maintain_quantized_vector_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                             const database::RowChange& change);

}  // namespace dravino::engine::index::vector
