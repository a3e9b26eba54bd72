/*
 * Takes one stored entity apart in a fixed order, and reads the few fields this needs straight
 * from a row's bytes where the plan allows. read_removal_fields fills the shared buffers and
 * reports through its result whether they can be used. remove_entity runs its steps inside one
 * lambda, so that a single check behind it poisons the Database whichever step failed.
 */
#include "core/engine/writes/entity_removal.h"

#include <variant>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/row_key_buffer.h"
#include "core/engine/database/database.h"
#include "core/engine/database/mapping_key.h"

namespace dravino::engine::writes {

Result<bool> read_removal_fields(const ColumnRewrite& plan, std::span<const uint8_t> row, RowBuffers& buffers) {
  if (!plan.slots.scalars) return false;
  auto header = store::read_row_header(row);
  // A header that cannot be read counts as another layout here: the answer is false, not an error.
  if (!header || *header != plan.layout->id) return false;
  std::vector<store::ScalarField>& fields = buffers.reads.scalars;
  // Slot 0 is the external key and the wanted columns follow, so three wanted columns make four
  // fields.
  fields.resize(1 + plan.slots.wanted.size());
  auto vector_value = store::read_row_scalars(*plan.layout, row, *plan.slots.scalars, fields);
  if (!vector_value) return std::unexpected(vector_value.error().corrupt());
  if (*vector_value) return false;
  if (!std::holds_alternative<std::string_view>(fields[0])) {
    return std::unexpected(Error::corrupt("missing external key"));
  }
  return true;
}

Result<void> remove_entity(database::Database& db, const RemovedEntity& entity, const RemovalRead* read,
                           std::optional<uint64_t> unindexed_at, ExternalKeyRemovals* held_keys) {
  const store::EntityId id = entity.id;
  const uint32_t collection = id.collection.value;
  auto removed = [&]() -> Result<void> {
    if (auto r = db.cascade_incident_edges(id); !r) return r;
    // An empty `unindexed_at` equals no generation, so the indexes are then visited. Given 7, they
    // are skipped at generation 7 and visited at 8.
    if (unindexed_at != db.catalog_generation()) {
      auto entries = read ? remove_read_entries(db, id, *read)
                          : db.maintain_indexes(database::RowChange{id, entity.document, nullptr, nullptr, {}});
      if (!entries) return entries;
    }
    for (const auto& sidecar : entity.sidecars) {
      if (auto r = db.gated_remove(catalog::vector_sidecar_key(collection, id.sequence, sidecar.ordinal)); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    catalog::RowKeyBuffer row_key;
    const std::span<const uint8_t> row = catalog::write_row_key(row_key, collection, id.sequence);
    // The held keys share one collection's prefix, so an entity of another collection takes the
    // branch that removes its mapping at once.
    if (held_keys != nullptr && held_keys->collection() == collection) {
      if (auto r = db.gated_remove_each({&row, 1}); !r) return r;
      held_keys->add(entity.key);
    } else {
      // The row and then its external key, through one pass of the gate.
      const database::MappingKey mapping(collection, entity.key);
      const std::span<const uint8_t> keys[] = {row, mapping.bytes()};
      if (auto r = db.gated_remove_each(keys); !r) return r;
    }
    db.fresh_entities().note_deleted_row(id.sequence, collection);
    return db.add_live_row_delta(collection, -1);
  }();
  if (!removed) db.poison();
  return removed;
}

}  // namespace dravino::engine::writes
