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
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::scalar {

// 70 I(index id) then the scalar key: every posting of that value.
std::vector<uint8_t> scalar_posting_prefix(uint64_t index, std::span<const uint8_t> scalar_key);
std::vector<uint8_t> scalar_posting_key(uint64_t index, std::span<const uint8_t> scalar_key, uint64_t sequence);

// The ScalarKey a document files in a scalar index: its member named by the
// index's field (exact name), through the index's expression; a value of
// the wrong type fails with the key encoder's refusal.
Result<std::vector<uint8_t>> scalar_index_value(const catalog::IndexDescriptor& descriptor, const JsonValue& document);

// Constraint 23505: a second row holds a non-NULL value of unique index
// `descriptor`.
Error unique_violation(const catalog::IndexDescriptor& descriptor);

}  // namespace dravino::engine::index::scalar
