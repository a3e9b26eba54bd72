/*
 * Turns a stored row into its JSON document: decode_row_document checks the row and lists the
 * Vector columns that hold a value, the lanes of each come from the store, and the external key is
 * taken out of the document and returned beside it.
 */
#include "core/engine/store/dense_row_json.h"

#include "core/engine/collections/key_space.h"
#include "core/engine/query/stored_values.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::store {

Result<DecodedRow> decode_dense_row_json(pagewal::PageWalStore& store, const Layout& layout, EntityId id,
                                         std::span<const uint8_t> row, bool include_vectors,
                                         std::vector<VectorSidecar>* sidecars) {
  auto decoded = decode_row_document(layout, row);
  if (!decoded) return std::unexpected(decoded.error().corrupt());
  JsonValue& document = decoded->document;
  for (const uint64_t ordinal : decoded->vector_columns) {
    const Column& column = layout.columns[ordinal];
    // Each sidecar is fetched and decoded even with `include_vectors` false, so a missing or
    // misshapen one fails the row either way.
    auto stored = lift(store.get(collections::vector_sidecar_key(id.collection.value, id.sequence, ordinal)));
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(Error::corrupt("missing vector sidecar"));
    auto vector = query::decode_stored_vector(**stored, column.kind.dimension());
    if (!vector) return std::unexpected(vector.error().corrupt());
    if (include_vectors) document[column.name] = std::move(*vector);
    if (sidecars != nullptr) sidecars->push_back({ordinal, std::move(**stored)});
  }
  const auto key = document.find("__zq_key");
  if (key == document.end() || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  // Moved out before the erase, which destroys the member that `key` points at.
  std::string external_key = std::move(key->get_ref<std::string&>());
  document.erase(key);
  return DecodedRow{std::move(external_key), std::move(document), id};
}

}  // namespace dravino::engine::store
