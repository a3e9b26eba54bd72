// Link and unlink: the edges of the direct edge calls, one id-less edge per
// (source, type, destination) of the base graph. Linking a tuple again
// rewrites its properties in place. Unlink removes every edge of the tuple,
// edge-table edges with ids included, up to 65,536. Both check everything
// before their first write, so a refusal leaves the store untouched.
#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::database {

namespace {

using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using catalog::GraphHeader;
using catalog::GraphNameDescriptor;
using catalog::GraphNameKind;

// Bounds the id list that unlink_tuple builds before it removes anything: 65,536 ids pass, the
// 65,537th is refused. Each id stands for two entries, so one call removes at most 131,072 of
// them.
constexpr size_t MAX_PARALLEL_EDGES = 65536;

// The length counts bytes, not characters, so a name made of two-byte letters reaches 128 after 64
// of them.
Result<void> check_edge_type_name(std::string_view name) {
  if (name.empty() || name.size() > catalog::MAX_GRAPH_NAME_BYTES) {
    return std::unexpected(Error::invalid_input("edge type name requires 1..128 UTF-8 bytes"));
  }
  return {};
}

// The edge ids of the entries under `prefix`, in key order (0, the id-less
// edge, first).
template <typename OnId>
Result<void> for_each_edge_id(store::pagewal::PageWalStore& store, std::span<const uint8_t> prefix, OnId on_id) {
  return store::pagewal::walk_prefix(store, prefix, [&](const kernel::EntryView& entry) -> Result<void> {
    // The id segment starts right behind the prefix, so the prefix must be a whole edge key
    // without its id; a shorter one would make the decoder read other key fields as an id.
    size_t position = prefix.size();
    auto id = catalog::decode_edge_id_segment(entry.key, position);
    if (!id) return std::unexpected(std::move(id.error()));
    // An error from on_id ends the walk and comes back as its result, which is how unlink_tuple
    // stops at its cap.
    return on_id(*id);
  });
}

}  // namespace

Result<EdgeKey> Database::link(store::EntityId source, std::string_view edge_type, store::EntityId destination,
                               const JsonValue& properties) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_edge_type_name(edge_type); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_edge_endpoint(source); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_edge_endpoint(destination); !r) return std::unexpected(std::move(r.error()));
  // Encoding comes ahead of the name allocation, so properties that are refused never cost a type
  // id.
  auto encoded = encode_edge_within_limit(properties);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  auto header = graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  auto found = lookup_graph_name(GraphNameKind::EdgeType, edge_type);
  if (!found) return std::unexpected(std::move(found.error()));

  // The header as read stays unchanged; the copy carries the raised counters and reaches
  // commit_link, which uses it only together with a new name.
  GraphHeader next = *header;
  std::optional<GraphNameDescriptor> new_name;
  // The 0 is a placeholder for an unknown name and is replaced below before anything uses it.
  EdgeTypeId id{found->value_or(0)};
  if (!*found) {
    if (header->edge_type_count >= catalog::MAX_GRAPH_NAMES) {
      return std::unexpected(Error::invalid_input("graph name dictionary limit is 4096"));
    }
    // The last value is never handed out, because the increment below would wrap to 0.
    if (header->next_edge_type == UINT64_MAX) {
      return std::unexpected(Error::invalid_input("graph type identities exhausted"));
    }
    // With next_edge_type 7 and a count of 6, the new type gets id 7 and the header to be stored
    // says 8 and 7.
    id = EdgeTypeId{header->next_edge_type};
    ++next.next_edge_type;
    ++next.edge_type_count;
    new_name = GraphNameDescriptor{GraphNameKind::EdgeType, id.value, std::string(edge_type)};
  }
  // Bindings are looked up by type id, so this has to wait until the name is resolved.
  if (auto r = refuse_edge_table_type(id); !r) return std::unexpected(std::move(r.error()));
  const EdgeKey key{source, id, destination, GraphContextId{0}};
  // Must be asked before the write, which would make the answer true every time. write_new_edge
  // uses it to skip the endpoint members of an edge that is only rewritten.
  auto existed = edge_exists(key);
  if (!existed) return std::unexpected(std::move(existed.error()));
  auto written = commit_link(new_name, next, key, *encoded, *existed);
  // A failure here may leave a name without its edge, or one entry without the other, so the
  // transaction is poisoned. The refusals above return plainly because nothing is written yet.
  if (!written) return poison_with<EdgeKey>(std::move(written.error()));
  return written;
}

// Writes the name first, then the edge that uses its id. For a known type new_name is empty and
// the header is not touched. The caller must poison on any error.
Result<EdgeKey> Database::commit_link(const std::optional<GraphNameDescriptor>& new_name, const GraphHeader& header,
                                      const EdgeKey& key, std::span<const uint8_t> properties, bool existed) {
  if (new_name) {
    if (auto r = add_graph_name(new_name->kind, new_name->id, new_name->name, header); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return write_new_edge(key, properties, existed);
}

Result<void> Database::refuse_edge_table_type(EdgeTypeId edge_type) {
  if (!has_feature(catalog::FEATURE_EDGE_TABLES)) return {};
  auto bindings = edge_table_bindings();
  if (!bindings) return std::unexpected(std::move(bindings.error()));
  const auto bound = bindings->find(edge_type);
  if (bound == bindings->end()) return {};
  // The table is loaded only for its name in the message; if that fails, its own error is returned
  // instead of the refusal.
  auto table = live_collection(bound->second);
  if (!table) return std::unexpected(std::move(table.error()));
  return std::unexpected(Error::invalid_input_owned(
      fmt::format("edge type {} belongs to edge table `{}`: its edges carry typed properties and a key, so they "
                  "are written with INSERT INTO {}",
                  edge_type.value, table->name, table->name)));
}

Result<bool> Database::unlink(store::EntityId source, std::string_view edge_type, store::EntityId destination) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_edge_type_name(edge_type); !r) return std::unexpected(std::move(r.error()));
  if (auto header = graph_header(); !header) return std::unexpected(std::move(header.error()));
  auto id = lookup_graph_name(GraphNameKind::EdgeType, edge_type);
  if (!id) return std::unexpected(std::move(id.error()));
  // A name the dictionary lacks has no edges to remove, and unlike link this adds no entry for it.
  if (!*id) return false;
  return unlink_tuple(EdgeKey{source, EdgeTypeId{**id}, destination, GraphContextId{0}});
}

Result<bool> Database::unlink_tuple(const EdgeKey& key) {
  if (auto r = begin_edge_write(key); !r) return std::unexpected(std::move(r.error()));

  // Reads only up to the removal.
  std::vector<uint64_t> ids;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  const auto primary = catalog::edge_key_without_id(catalog::tag::PRIMARY_EDGE, key);
  // The walk yields ids in ascending order, and the binary search below depends on that.
  auto listed = for_each_edge_id(*store_, primary, [&](uint64_t id) -> Result<void> {
    ids.push_back(id);
    if (ids.size() > MAX_PARALLEL_EDGES) {
      return std::unexpected(
          Error::invalid_input("more than 65536 parallel edges share this tuple; delete them by id"));
    }
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  size_t reverse_count = 0;
  const auto reverse = catalog::edge_key_without_id(catalog::tag::REVERSE_EDGE, key);
  auto checked = for_each_edge_id(*store_, reverse, [&](uint64_t id) -> Result<void> {
    if (!std::ranges::binary_search(ids, id)) {
      return std::unexpected(Error::corrupt("reverse edge without authoritative primary"));
    }
    ++reverse_count;
    return {};
  });
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Every reverse id was found among the primaries and keys are distinct, so equal counts mean
  // equal sets. With primaries 0, 4, 9 and reverses 0, 9 each lookup succeeds, and only 2 against
  // 3 shows the gap.
  if (reverse_count != ids.size()) return std::unexpected(Error::corrupt("missing/nonempty reverse edge marker"));
  // Tested after the reverse walk, so that a reverse entry without any primary is reported as
  // corruption and not as "nothing to remove".
  if (ids.empty()) return false;
  for (const uint64_t id : ids) {
    // The pair is read for its errors alone, while a failure can still return without poisoning.
    if (auto pair = read_edge_pair(key, id); !pair) return std::unexpected(std::move(pair.error()));
  }

  auto removed = delete_edge(key, ids, has_feature(catalog::FEATURE_ENDPOINT_SETS));
  if (!removed) return poison_with<bool>(std::move(removed.error()));
  return true;
}

// Removes both entries of each id. The caller has already seen them all, so a key that is gone now
// is corruption. False is never returned; failures are errors, and the caller must poison on them.
Result<bool> Database::delete_edge(const EdgeKey& key, std::span<const uint64_t> edge_ids, bool retire) {
  for (const uint64_t id : edge_ids) {
    for (const uint8_t edge_tag : {catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
      auto gone = gated_remove(catalog::edge_key(edge_tag, key, id));
      if (!gone) return std::unexpected(std::move(gone.error()));
      if (!*gone) return std::unexpected(Error::corrupt("edge disappeared during delete"));
    }
  }
  if (retire) {
    // Has to follow the removals, since retire_endpoints drops a member only when no edge is left
    // under its adjacency prefix. One key serves for all ids, because a member key holds no edge
    // id.
    if (auto r = retire_endpoints(std::span(&key, 1)); !r) return std::unexpected(std::move(r.error()));
  }
  return true;
}

}  // namespace dravino::engine::database
