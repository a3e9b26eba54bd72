#include "core/engine/database/dense_row_json.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/stored_values.h"

namespace dravino::engine::database {

Result<DecodedRow> decode_dense_row_json(store::pagewal::PageWalStore& store, const store::Layout& layout,
                                         store::EntityId id, std::span<const uint8_t> row, bool include_vectors,
                                         std::vector<store::VectorSidecar>* sidecars) {
  auto decoded = store::decode_row_document(layout, row);
  if (!decoded) return std::unexpected(decoded.error().corrupt());
  JsonValue& document = decoded->document;
  for (const uint64_t ordinal : decoded->vector_columns) {
    const store::Column& column = layout.columns[ordinal];
    auto stored = store::lift(store.get(catalog::vector_sidecar_key(id.collection.value, id.sequence, ordinal)));
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(Error::corrupt("missing vector sidecar"));
    auto vector = store::decode_stored_vector(**stored, column.kind.dimension());
    if (!vector) return std::unexpected(vector.error().corrupt());
    if (include_vectors) document[column.name] = std::move(*vector);
    if (sidecars != nullptr) sidecars->push_back({ordinal, std::move(**stored)});
  }
  const auto key = document.find("__zq_key");
  if (key == document.end() || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  std::string external_key = std::move(key->get_ref<std::string&>());
  document.erase(key);
  return DecodedRow{std::move(external_key), std::move(document), id};
}

}  // namespace dravino::engine::database
