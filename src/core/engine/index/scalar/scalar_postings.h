// Scalar (btree) index entries: one empty-valued posting per row, in the
// index's own tree when it has one, else in the primary tree:
//
//   70 I(index id) ScalarKey(value) I(sequence)  ->  empty
//
// A row without the field, or with null there, files the NULL key 00.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::scalar {

// 70 I(index id) then the scalar key: every posting of that value.
std::vector<uint8_t> scalar_posting_prefix(uint64_t index, std::span<const uint8_t> scalar_key);
std::vector<uint8_t> scalar_posting_key(uint64_t index, std::span<const uint8_t> scalar_key, uint64_t sequence);
// scalar_posting_key written over `out`, for a writer that keys many rows.
void write_scalar_posting_key(std::vector<uint8_t>& out, uint64_t index, std::span<const uint8_t> scalar_key,
                              uint64_t sequence);

// The ScalarKey a document files in a scalar index: its member named by the
// index's field (exact name), through the index's expression; a value of
// the wrong type fails with the key encoder's refusal.
Result<std::vector<uint8_t>> scalar_index_value(const catalog::IndexDescriptor& descriptor, const JsonValue& document);

// scalar_index_value of a document whose member of the index's field is
// `value` (nullptr: no member), written into `out`: the same bytes and
// refusals.
Result<void> scalar_member_key(const catalog::IndexDescriptor& descriptor, const JsonValue* value,
                               std::vector<uint8_t>& out);

// scalar_index_value of a document whose member of the index's field is
// what `field`, read from a column of `column_kind`, reads as (a Missing
// field: no member), written into `out`: the same bytes and refusals. Only
// a plain index over a column of its own kind skips the JSON value.
Result<void> scalar_field_key(const catalog::IndexDescriptor& descriptor, const store::Kind& column_kind,
                              const store::ScalarField& field, std::vector<uint8_t>& out);

// Constraint 23505: a second row holds a non-NULL value of unique index
// `descriptor`.
Error unique_violation(const catalog::IndexDescriptor& descriptor);

}  // namespace dravino::engine::index::scalar
