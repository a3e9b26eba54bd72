/*
 * Loads the graph's header and its name records from their three stored copies. The free functions
 * need only a store; the Database methods wrap them, and the header read adds a feature check and
 * a cache.
 */
#include "core/engine/collections/database.h"
#include "core/engine/collections/graph_catalog.h"
#include "core/engine/index/graph/graph_keys.h"

namespace dravino::engine::collections {

using index::graph::GraphHeader;
using index::graph::GraphNameDescriptor;
using index::graph::GraphNameKind;

Result<GraphHeader> load_graph_header(store::pagewal::PageWalStore& store) {
  return read_three_copies<GraphHeader>(store, copy_keys(index::graph::graph_header_key),
                                        index::graph::decode_graph_header);
}

Result<std::string> load_graph_name(store::pagewal::PageWalStore& store, GraphNameKind kind, uint64_t id) {
  auto descriptor = read_three_copies<GraphNameDescriptor>(
      store, copy_keys([&](uint8_t copy) { return index::graph::graph_name_descriptor_key(kind, copy, id); }),
      [&](std::span<const uint8_t> slot) -> Result<GraphNameDescriptor> {
        auto decoded = index::graph::decode_graph_name_descriptor(slot);
        // The key already says which kind and id are wanted; a record that decodes but disagrees
        // is rejected as corrupt, copy by copy.
        if (decoded && (decoded->kind != kind || decoded->id != id)) {
          return std::unexpected(Error::corrupt("graph name descriptor identity"));
        }
        return decoded;
      });
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return std::move(descriptor->name);
}

Result<GraphHeader> Database::graph_header() {
  // Comes before the cache and the store, so a database that never admitted graphs gets invalid
  // input and no read is tried.
  if (!has_feature(FEATURE_GRAPH)) return std::unexpected(Error::invalid_input("graph feature is not enabled"));
  if (graph_header_cache_) return *graph_header_cache_;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto header = load_graph_header(*store_);
  // Only a successful load is kept; after a failure the next call reads the store again.
  if (header) graph_header_cache_ = *header;
  return header;
}

Result<std::string> Database::graph_name_descriptor(GraphNameKind kind, uint64_t id) {
  return load_graph_name(*store_, kind, id);
}

}  // namespace dravino::engine::collections
