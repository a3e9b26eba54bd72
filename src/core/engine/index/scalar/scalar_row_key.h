// The scalar key a stored row files in a scalar index, read from the row
// itself by the layout it was written with. It derives the same bytes as
// upkeep does from the row's document (scalar_postings.h), and adds two
// refusals a build over old rows meets: a field whose column changed kind
// since the row was written, and an expression whose value outgrows the key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::index::scalar {

class ScalarRowKey {
 public:
  // Both outlive the reader.
  ScalarRowKey(database::Database& db, const catalog::IndexDescriptor& descriptor) : db_(db), descriptor_(descriptor) {}

  // Clears `out` and writes the row's ScalarKey. InvalidInput "historical
  // indexed scalar field changed kind" for a row whose layout declares the
  // field with another kind than the index reads; InvalidInput "the
  // expression index over `{}` derives a value of {} UTF-8 bytes ..." when
  // an expression lengthens a text past the key's 1024 bytes; Corrupt for a
  // row or layout that does not decode; the key encoder's refusals.
  Result<void> encode(std::span<const uint8_t> row, std::vector<uint8_t>& out);

 private:
  Result<const store::Layout*> layout_of(std::span<const uint8_t> row);

  database::Database& db_;
  const catalog::IndexDescriptor& descriptor_;
  std::shared_ptr<const store::Layout> layout_;  // the last one, validated
  std::optional<size_t> column_;                 // the field's column in it
  // Set while that column holds the index's own kind and the index no
  // expression: its rows are keyed from their bytes without JSON.
  std::optional<store::ColumnScalarReader> plain_;
};

}  // namespace dravino::engine::index::scalar
