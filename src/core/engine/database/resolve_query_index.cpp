/*
 * Turns an index id into a descriptor the query may use, keeping two kinds of failure apart: a
 * failed lookup goes through from_engine, a descriptor that fails a check through
 * QueryError::database.
 */
#include "core/engine/database/resolve_query_index.h"

#include <fmt/format.h>

namespace dravino::engine::database {

run::QueryResult<catalog::IndexDescriptor> resolve_query_index(Database& db, uint32_t collection, uint64_t index,
                                                               catalog::IndexFamily family,
                                                               std::string_view family_word) {
  auto descriptor = db.cached_index_descriptor(index);
  if (!descriptor) return std::unexpected(run::QueryError::from_engine(std::move(descriptor.error())));
  const auto refuse = [](Error e) { return std::unexpected(run::QueryError::database(std::move(e))); };
  if (descriptor->collection != collection) {
    return refuse(Error::invalid_input("query index belongs to another collection"));
  }
  // Only `family` decides the check; `family_word` goes into the message alone, so the caller must
  // pass the word that matches the family.
  if (descriptor->family != family) {
    return refuse(Error::invalid_input_owned(fmt::format("query requires a {} index", family_word)));
  }
  if (descriptor->lifecycle.state != catalog::IndexState::Ready) {
    return refuse(Error::invalid_input("query index is not ready"));
  }
  return std::move(*descriptor);
}

}  // namespace dravino::engine::database
