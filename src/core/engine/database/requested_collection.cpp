/*
 * Looks for a stored copy of the descriptor only after collection_info has answered Corrupt, to
 * tell an absent collection from a damaged one; a success or any other error passes through
 * unchanged.
 */
#include "core/engine/database/requested_collection.h"

#include "core/engine/catalog/three_copies.h"
#include "core/engine/database/database.h"

namespace dravino::engine::database {

Result<catalog::CollectionInfo> requested_collection_info(Database& db, uint32_t collection) {
  auto info = db.collection_info(collection);
  if (info || info.error().kind() != Error::Kind::Corrupt) return info;
  auto stored = catalog::any_copy_stored(db.store(), catalog::collection_copy_keys(collection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(Error::not_found("collection"));
  return info;
}

}  // namespace dravino::engine::database
