/*
 * Reads the catalog's graph header and graph name descriptors from the store, keeping the header
 * in memory after the first load that succeeds.
 */
#include "core/engine/catalog/graph_catalog.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/database/database.h"

namespace dravino::engine::database {

using catalog::GraphHeader;
using catalog::GraphNameKind;

Result<GraphHeader> Database::graph_header() {
  if (!has_feature(catalog::FEATURE_GRAPH))
    return std::unexpected(Error::invalid_input("graph feature is not enabled"));
  if (graph_header_cache_) return *graph_header_cache_;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto header = catalog::load_graph_header(*store_);
  // A failed load leaves the cache empty, so the next call reads the store again.
  if (header) graph_header_cache_ = *header;
  return header;
}

Result<std::string> Database::graph_name_descriptor(GraphNameKind kind, uint64_t id) {
  return catalog::load_graph_name(*store_, kind, id);
}

}  // namespace dravino::engine::database
