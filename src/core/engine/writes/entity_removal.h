// The removal of one stored entity once its row is found, shared by the
// document delete and the DELETE pass: the incident-edge cascade, the index
// entries, the sidecars, the row and the external key, then the fresh-entity
// note and the live row count. A DELETE pass may hold the external keys
// back to take them out together later. A row the pass read in its removal
// read's scalar columns takes its entries out by those fields, without a
// document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/database/database_fwd.h"
#include "core/engine/database/external_keys.h"
#include "core/engine/store/error.h"
#include "core/engine/writes/column_rewrite.h"
#include "core/engine/writes/external_key_removals.h"
#include "core/engine/writes/index_checks.h"

namespace dravino::engine::writes {

// Reads `row`'s external key (first, a view into `row`) and the plan's
// columns into buffers.reads.scalars, with the checks and messages of
// read_dense_row_columns. False when the plan has no scalar slots, the row
// is of another layout or a Vector column holds a value.
Result<bool> read_removal_fields(const ColumnRewrite& plan, std::span<const uint8_t> row, RowBuffers& buffers);

// What a removal takes out of one stored entity, viewed where its reader
// keeps it: its id, its external key as the row stores it, its sidecars,
// and its document, which only a removal without a read of its fields needs.
struct RemovedEntity {
  store::EntityId id;
  std::string_view key;
  std::span<const store::VectorSidecar> sidecars;
  const JsonValue* document = nullptr;

  static RemovedEntity of(const database::ExistingEntity& entity) {
    return {entity.id, entity.key, entity.sidecars, &entity.document};
  }
};

// Removes `entity`, whose index entries come from `read` when given, else
// from entity.document (Database::maintain_indexes). `unindexed_at`, when
// given, is a catalog generation at which the collection had no live index:
// while the catalog is still there, no index is visited. `held_keys`, when
// given and of the entity's collection, takes the external key to remove
// later; else it goes with the row. Poisons the Database on failure: the
// removal may be half written.
Result<void> remove_entity(database::Database& db, const RemovedEntity& entity, const RemovalRead* read,
                           std::optional<uint64_t> unindexed_at = std::nullopt,
                           ExternalKeyRemovals* held_keys = nullptr);

}  // namespace dravino::engine::writes
