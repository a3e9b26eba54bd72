/*
 * Finds the vector a row gives an index and brings the stored entry under a key in line with it.
 * During upkeep new_image_vector takes the lanes out of the change itself; during a build
 * stored_row_vector decodes the row under its own layout and reads the lanes from the store. Both
 * return them with a locator built from layout id and ordinal, and check_vector_locator later
 * tests such a pair against the index's field. write_entry_difference then picks between a put, a
 * delete and no write.
 */
#include "core/engine/index/vector/indexed_vector.h"

#include <algorithm>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::index::vector {

Result<size_t> vector_index_dimension(const IndexDescriptor& descriptor, IndexFamily family,
                                      std::string_view refusal) {
  const uint64_t dimension = descriptor.kind.dimension();
  // The upper bound also makes the narrowing to size_t below lossless, and a dimension of 0 is
  // refused along with a wrong family or kind.
  if (descriptor.family != family || !descriptor.kind.is_vector() || dimension < 1 ||
      dimension > kMaxVectorDimension) {
    return std::unexpected(Error::corrupt(refusal));
  }
  return static_cast<size_t>(dimension);
}

Result<std::optional<RowVector>> new_image_vector(const IndexDescriptor& descriptor,
                                                  const database::RowChange& change) {
  const store::Layout& layout = *change.layout;
  const auto ordinal = layout.column_index(descriptor.field);
  if (!ordinal) return std::unexpected(Error::corrupt("current indexed vector field is absent"));
  if (layout.columns[*ordinal].kind != descriptor.kind) {
    return std::unexpected(Error::corrupt("current indexed vector field changed kind"));
  }
  // A missing sidecar here means the new image holds no value, so the result is none and not an
  // error.
  const auto sidecar = std::find_if(change.sidecars.begin(), change.sidecars.end(),
                                    [&](const store::VectorSidecar& s) { return s.ordinal == *ordinal; });
  if (sidecar == change.sidecars.end()) return std::nullopt;
  // RowVector and the locator hold 32-bit layout ids; unchecked, an id of 4294967297 would be cut
  // to 1 and name another layout.
  if (layout.id > UINT32_MAX) return std::unexpected(Error::integer_narrowing());
  auto locator = exact_vector_locator(static_cast<uint32_t>(layout.id), *ordinal);
  if (!locator) return std::unexpected(std::move(locator.error()));
  return RowVector{static_cast<uint32_t>(layout.id), static_cast<uint16_t>(*ordinal), *locator, sidecar->lanes};
}

Result<std::optional<RowVector>> stored_row_vector(Database& db, const IndexDescriptor& descriptor, uint64_t sequence,
                                                   uint32_t collection, std::span<const uint8_t> row) {
  auto layout_id = store::read_row_header(row);
  if (!layout_id) return std::unexpected(std::move(layout_id.error()));
  auto layout = db.layout(*layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto ordinal = store::find_row_vector_field(**layout, row, descriptor.field, descriptor.kind.dimension());
  if (!ordinal) {
    const std::string& text = ordinal.error().message;
    // The error's class hangs on its message text, so rewording that message in the row reader can
    // turn an InvalidInput into Corrupt.
    return std::unexpected(mentions_historical_vector_field(text) ? Error::invalid_input(text) : Error::corrupt(text));
  }
  if (!*ordinal) return std::nullopt;
  // The ordinal is the one in the layout that wrote the row, which may differ from the field's
  // place in the current layout.
  auto sidecar = read_store_key(db, catalog::vector_sidecar_key(collection, sequence, **ordinal));
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  // Unlike in new_image_vector, the row has already said that it holds a value, so a missing
  // sidecar is damage and not an empty field.
  if (!*sidecar) return std::unexpected(Error::corrupt("indexed vector sidecar is missing"));
  auto locator = exact_vector_locator(*layout_id, **ordinal);
  if (!locator) return std::unexpected(std::move(locator.error()));
  return RowVector{*layout_id, static_cast<uint16_t>(**ordinal), *locator, std::move(**sidecar)};
}

Result<uint16_t> check_vector_locator(Database& db, const IndexDescriptor& descriptor, uint32_t layout,
                                      uint16_t ordinal, std::string_view mismatch) {
  if (layout == 0) return std::unexpected(Error::corrupt("exact vector locator layout"));
  auto found = db.layout(layout);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& columns = (*found)->columns;
  // The bound on ordinal must stay ahead of the two columns[ordinal] reads, which it guards by
  // short circuit.
  if ((*found)->id != layout || ordinal >= columns.size() || columns[ordinal].name != descriptor.field ||
      columns[ordinal].kind != descriptor.kind) {
    return std::unexpected(Error::corrupt(mismatch));
  }
  return ordinal;
}

Result<std::optional<std::vector<uint8_t>>> read_store_key(Database& db, std::span<const uint8_t> key) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  return store::lift(db.store().get(key));
}

Result<void> put_store_key(Database& db, std::span<const uint8_t> key, std::span<const uint8_t> value) {
  auto store = db.begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  return store::lift((*store)->put(key, value));
}

Result<void> delete_store_key(Database& db, std::span<const uint8_t> key) {
  auto store = db.begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  auto removed = store::lift((*store)->remove(key));
  // Whatever a successful remove reports is dropped; the caller learns of failures alone.
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

Result<void> write_entry_difference(Database& db, std::span<const uint8_t> key,
                                    const std::optional<std::vector<uint8_t>>& desired, bool fresh) {
  // No read happens here, so fresh must be true only for a key without an entry: with nothing
  // desired, an old entry would stay behind.
  if (fresh) return desired ? put_store_key(db, key, *desired) : Result<void>{};
  auto current = read_store_key(db, key);
  if (!current) return std::unexpected(std::move(current.error()));
  // Both sides are optionals, so an absent entry compares unequal to a desired one and is put.
  if (desired) return *current == desired ? Result<void>{} : put_store_key(db, key, *desired);
  return *current ? delete_store_key(db, key) : Result<void>{};
}

}  // namespace dravino::engine::index::vector
