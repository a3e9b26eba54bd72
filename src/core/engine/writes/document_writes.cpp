// The four ways to change one document addressed by its external key: put
// (insert or replace), insert, merge_patch and remove. Refusals found before
// the first store write leave the Database usable; the entity record write
// and the delete's own writes poison on failure.
#include <fmt/format.h>

#include "core/engine/catalog/collection_layout.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"

namespace dravino::engine::database {

namespace {

Result<void> check_document_args(bool managed_times, size_t key_bytes, const JsonValue& document) {
  if (key_bytes < 1 || key_bytes > MAX_EXTERNAL_KEY_BYTES) {
    return std::unexpected(Error::invalid_input("external key must contain 1..1024 UTF-8 bytes"));
  }
  if (!document.is_object()) return std::unexpected(Error::invalid_input("document/patch must be an object"));
  for (const auto& [name, value] : document.items()) {
    if (catalog::is_reserved_field(name, managed_times)) {
      return std::unexpected(Error::invalid_input("caller supplied managed/reserved field"));
    }
  }
  return {};
}

}  // namespace

Result<Database::DocumentWrite> Database::begin_document_write(uint32_t collection, std::string_view key,
                                                               const JsonValue& document, bool vectors_as_values) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  auto descriptor = live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (descriptor->edge_table) {
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("`{0}` is an edge table: it holds edges, written with `INSERT INTO {0}`, never a row",
                    descriptor->name)));
  }
  if (auto r = check_document_args(descriptor->managed_times, key.size(), document); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto existing = external_key_lookup(collection, key, true, vectors_as_values);
  if (!existing) return std::unexpected(std::move(existing.error()));
  return DocumentWrite{std::move(*descriptor), std::move(*existing)};
}

Result<store::EntityId> Database::put(uint32_t collection, std::string_view key, JsonValue document) {
  auto write = begin_document_write(collection, key, document, false);
  if (!write) return std::unexpected(std::move(write.error()));
  return write_entity(write->descriptor, key, std::move(document), write->existing ? &*write->existing : nullptr);
}

Result<store::EntityId> Database::insert(uint32_t collection, std::string_view key, JsonValue document) {
  auto write = begin_document_write(collection, key, document, false);
  if (!write) return std::unexpected(std::move(write.error()));
  if (write->existing) {
    return std::unexpected(Error::constraint(
        "23505", fmt::format("duplicate key value violates the primary key of `{}`: Key (_key)=({}) already exists",
                             write->descriptor.name, key)));
  }
  return write_entity(write->descriptor, key, std::move(document), nullptr);
}

Result<store::EntityId> Database::merge_patch(uint32_t collection, std::string_view key,
                                              const JsonValue& patch) {
  // The stored document carries its vectors so that it encodes again whole.
  auto write = begin_document_write(collection, key, patch, true);
  if (!write) return std::unexpected(std::move(write.error()));
  if (!write->existing) return std::unexpected(Error::not_found("entity"));
  JsonValue merged = write->existing->document;
  for (const auto& [name, value] : patch.items()) merged[name] = value;
  return write_entity(write->descriptor, key, std::move(merged), &*write->existing);
}

Result<bool> Database::remove(uint32_t collection, std::string_view key) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  // Any key is looked up: one outside 1..1024 bytes is simply not stored.
  auto existing = external_key_lookup(collection, key, true, false);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) return false;
  if (auto r = remove_stored_entity(**existing); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Result<void> Database::remove_stored_entity(const ExistingEntity& entity) {
  const store::EntityId id = entity.id;
  const uint32_t collection = id.collection.value;
  auto removed = [&]() -> Result<void> {
    if (auto r = cascade_incident_edges(id); !r) return r;
    if (auto r = maintain_indexes(RowChange{id, &entity.document, nullptr, nullptr, {}}); !r) return r;
    for (const auto& sidecar : entity.sidecars) {
      if (auto r = gated_remove(catalog::vector_sidecar_key(collection, id.sequence, sidecar.ordinal)); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    if (auto r = gated_remove(catalog::row_key(collection, id.sequence)); !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = gated_remove(external_key_mapping_key(collection, entity.key)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    fresh_entities_.note_deleted_row(id.sequence, collection);
    return add_live_row_delta(collection, -1);
  }();
  if (!removed) poison();
  return removed;
}

}  // namespace dravino::engine::database
