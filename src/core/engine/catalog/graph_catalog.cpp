/*
 * Reads the graph header and dictionary names from a store, each through the shared three-copy
 * reader, which gets a key maker and a decoder. For names the decoder also compares identity, so a
 * well-formed descriptor filed under the wrong key is refused as a copy, before its name can be
 * returned.
 */
#include "core/engine/catalog/graph_catalog.h"

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/three_copies.h"

namespace dravino::engine::catalog {

Result<GraphHeader> load_graph_header(store::pagewal::PageWalStore& store) {
  return read_three_copies<GraphHeader>(store, copy_keys(graph_header_key), decode_graph_header);
}

Result<GraphNameDescriptor> decode_graph_name_copy(GraphNameKind kind, uint64_t id, std::span<const uint8_t> slot) {
  auto decoded = decode_graph_name_descriptor(slot);
  // A failed decode keeps its own error; only a decoded descriptor has a kind and id to compare.
  if (decoded && (decoded->kind != kind || decoded->id != id)) {
    return std::unexpected(Error::corrupt("graph name descriptor identity"));
  }
  return decoded;
}

Result<std::string> load_graph_name(store::pagewal::PageWalStore& store, GraphNameKind kind, uint64_t id) {
  auto descriptor = read_three_copies<GraphNameDescriptor>(
      store, copy_keys([&](uint8_t copy) { return graph_name_descriptor_key(kind, copy, id); }),
      [&](std::span<const uint8_t> slot) { return decode_graph_name_copy(kind, id, slot); });
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return std::move(descriptor->name);
}

}  // namespace dravino::engine::catalog
