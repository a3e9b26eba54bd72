/*
 * Looks up each label's collection in the database and gathers the names; a failed lookup drops
 * those gathered so far and returns the engine's error as a LangError.
 */
#include "lang/gql/label_names.h"

#include "core/engine/database/database.h"

namespace dravino::lang::gql {

LangResult<std::vector<std::string>> label_names(std::span<const engine::store::CollectionId> labels,
                                                 engine::database::Database& db) {
  std::vector<std::string> names;
  names.reserve(labels.size());
  for (const engine::store::CollectionId label : labels) {
    auto info = db.collection_info(label.value);
    if (!info) return std::unexpected(LangError::from_engine(std::move(info.error())));
    names.push_back(std::move(info->name));
  }
  return names;
}

}  // namespace dravino::lang::gql
