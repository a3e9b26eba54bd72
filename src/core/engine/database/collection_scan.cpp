/*
 * Seeks the store to the rows of one collection, or to a row already returned, then yields one
 * decoded row per call. Database::open_collection_scan makes the liveness, cursor and poison
 * checks once, before the first step; CollectionScan::next then tests only the key prefix and the
 * sequence, and leaves decoding of the value to the Database it points to. Once done_ is set, the
 * cursor is not asked again.
 */
#include "core/engine/database/collection_scan.h"

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::database {

Result<CollectionScan> Database::open_collection_scan(uint32_t collection, std::optional<store::EntityId> after) {
  if (auto descriptor = shared_live_collection(collection); !descriptor) {
    return std::unexpected(std::move(descriptor.error()));
  }
  if (after && after->collection.value != collection) {
    return std::unexpected(Error::invalid_input("cursor belongs to another collection"));
  }
  // The resume key is that of the row already returned, not of its successor; next() drops that
  // row by its sequence.
  const auto start = after ? catalog::row_key(collection, after->sequence)
                           : catalog::keyspace_prefix(catalog::tag::ROW, collection);
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto cursor = store::lift(store_->seek(start));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return CollectionScan(*this, std::move(*cursor), collection, after);
}

CollectionScan::CollectionScan(Database& db, kernel::TreeCursor cursor, uint32_t collection,
                               std::optional<store::EntityId> after)
    : db_(&db),
      cursor_(std::move(cursor)),
      prefix_(catalog::keyspace_prefix(catalog::tag::ROW, collection)),
      collection_(collection),
      after_(after) {}

Result<std::optional<ScannedRow>> CollectionScan::next() {
  while (!done_) {
    auto entry = store::lift(cursor_.next());
    if (!entry) {
      done_ = true;
      return std::unexpected(std::move(entry.error()));
    }
    if (!*entry) return std::nullopt;
    // Keys come in order, so the first one without the prefix shows that the rows of this
    // collection are used up.
    if (!kernel::has_prefix((*entry)->key, prefix_)) {
      done_ = true;
      return std::nullopt;
    }
    auto id = store::decode_entity_sequence((*entry)->key, prefix_.size(), {collection_});
    if (!id) {
      done_ = true;
      return std::unexpected(std::move(id.error()));
    }
    // Resuming after sequence 7 drops an entry with 7 and returns 8 first.
    if (after_ && id->sequence <= after_->sequence) continue;
    auto row = db_->decode_stored_row(*id, (*entry)->value, true, nullptr);
    if (!row) {
      done_ = true;
      return std::unexpected(std::move(row.error()));
    }
    return ScannedRow{*id, std::move(row->document)};
  }
  return std::nullopt;
}

}  // namespace dravino::engine::database
