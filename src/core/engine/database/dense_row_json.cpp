#include "core/engine/database/dense_row_json.h"

#include <optional>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/stored_values.h"

namespace dravino::engine::database {

namespace {

// Reads the sidecar of the Vector column `ordinal` and checks it; hands the
// vector to the document when asked and the sidecar to `sidecars`.
Result<void> read_sidecar(store::pagewal::PageWalStore& store, const store::Layout& layout, store::EntityId id,
                          uint64_t ordinal, JsonValue* document, std::vector<store::VectorSidecar>* sidecars) {
  const store::Column& column = layout.columns[ordinal];
  auto stored = store::lift(store.get(catalog::vector_sidecar_key(id.collection.value, id.sequence, ordinal)));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(Error::corrupt("missing vector sidecar"));
  auto vector = store::decode_stored_vector(**stored, column.kind.dimension());
  if (!vector) return std::unexpected(vector.error().corrupt());
  if (document != nullptr) (*document)[column.name] = std::move(*vector);
  if (sidecars != nullptr) sidecars->push_back({ordinal, std::move(**stored)});
  return {};
}

}  // namespace

Result<DecodedRow> decode_dense_row_json(store::pagewal::PageWalStore& store, const store::Layout& layout,
                                         store::EntityId id, std::span<const uint8_t> row, bool include_vectors,
                                         std::vector<store::VectorSidecar>* sidecars) {
  auto decoded = store::decode_row_document(layout, row);
  if (!decoded) return std::unexpected(decoded.error().corrupt());
  JsonValue& document = decoded->document;
  for (const uint64_t ordinal : decoded->vector_columns) {
    if (auto r = read_sidecar(store, layout, id, ordinal, include_vectors ? &document : nullptr, sidecars); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  const auto key = document.find(catalog::KEY_COLUMN);
  if (key == document.end() || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  std::string external_key = std::move(key->get_ref<std::string&>());
  document.erase(key);
  return DecodedRow{std::move(external_key), std::move(document), id};
}

Result<std::string> decode_dense_row_key(store::pagewal::PageWalStore& store, const store::Layout& layout,
                                         store::EntityId id, std::span<const uint8_t> row,
                                         std::vector<store::VectorSidecar>* sidecars) {
  if (auto ok = layout.validate(); !ok) return std::unexpected(ok.error().corrupt());
  // Slot 0 takes the key, one slot per Vector column follows; every other
  // body is only checked.
  std::vector<std::optional<uint32_t>> columns(layout.columns.size());
  std::vector<std::pair<std::string, uint32_t>> extras;
  uint32_t slots = 1;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (layout.columns[i].name == catalog::KEY_COLUMN) {
      columns[i] = 0;
    } else if (layout.columns[i].kind.is_vector()) {
      columns[i] = slots++;
    }
  }
  if (!layout.column_index(catalog::KEY_COLUMN)) extras.emplace_back(catalog::KEY_COLUMN, 0);
  std::vector<store::FieldValue> fields(slots, store::MissingField{});
  if (auto ok = store::read_row_fields(layout, row, {columns, extras}, fields); !ok) {
    return std::unexpected(ok.error().corrupt());
  }
  for (size_t f = 1; f < fields.size(); ++f) {
    const auto* vector = std::get_if<store::VectorField>(&fields[f]);
    if (vector == nullptr) continue;
    if (auto r = read_sidecar(store, layout, id, vector->ordinal, nullptr, sidecars); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  const auto* key = std::get_if<JsonValue>(&fields[0]);
  if (key == nullptr || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  return key->get<std::string>();
}

}  // namespace dravino::engine::database
