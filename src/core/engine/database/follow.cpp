// A reader that follows the writer's commits: its store moves along the
// trail, and the Database forgets what it read under the old commit. The
// catalog's caches stay while no catalog record moved, since the records
// they were read from read the same; the resolved name and the counts
// keyed by watched writes check themselves.
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"

namespace dravino::engine::database {

Result<void> Database::follow_commit(uint64_t sequence) {
  auto move = store_->follow(sequence);
  if (!move) return poison_with<void>(Error::from_kernel(std::move(move.error())));
  if (!move->moved) return {};
  forget_reads();
  if (move->watched_moves[CATALOG_KEYS] == 0 && move->watched_moves[NAME_KEYS] == 0) return {};
  forget_catalog();
  auto header = catalog::load_collection_header(*store_);
  if (!header) return poison_with<void>(std::move(header.error()));
  index_fields_ = header->index_fields;
  auto dropping = find_dropping_collection(*store_, *header);
  if (!dropping) return poison_with<void>(std::move(dropping.error()));
  drop_in_flight_ = *dropping;
  return {};
}

}  // namespace dravino::engine::database
