/*
 * Turns an index id into a descriptor the query may use, or into the error of the first check that
 * fails.
 */
#include "core/engine/query/resolve_query_index.h"

#include <fmt/format.h>

namespace dravino::engine::query {

// family_word only fills the error text, so a caller must pass the word that matches family.
QueryResult<collections::IndexDescriptor> resolve_query_index(collections::Database& db, uint32_t collection,
                                                              uint64_t index, collections::IndexFamily family,
                                                              std::string_view family_word) {
  auto descriptor = db.cached_index_descriptor(index);
  if (!descriptor) return std::unexpected(QueryError::from_engine(std::move(descriptor.error())));
  // Failed checks are wrapped as database errors, unlike a failed descriptor read, which goes
  // through from_engine.
  const auto refuse = [](Error e) { return std::unexpected(QueryError::database(std::move(e))); };
  if (descriptor->collection != collection) {
    return refuse(Error::invalid_input("query index belongs to another collection"));
  }
  if (descriptor->family != family) {
    return refuse(Error::invalid_input_owned(fmt::format("query requires a {} index", family_word)));
  }
  if (descriptor->lifecycle.state != collections::IndexState::Ready) {
    return refuse(Error::invalid_input("query index is not ready"));
  }
  return std::move(*descriptor);
}

}  // namespace dravino::engine::query
