// The open-time check of the graph catalog: the graph's records exist only
// under their feature bits (endpoint sets 0x4000, the edge-id allocator
// 0x40000, everything else 0x2), and the name dictionary agrees with itself:
// every descriptor copy is reachable from its lookup entry, every lookup
// entry names a descriptor of the same name with an id below the header's
// next id, and the header counts exactly the lookup entries. It reads only
// and stops at the first inconsistency; a damaged copy that the others
// outvote is passed over, never repaired.
#include <array>

#include "core/engine/catalog/graph_catalog.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::database {

namespace {

using Store = store::pagewal::PageWalStore;
using catalog::GraphHeader;
using catalog::GraphNameKind;
using catalog::MAX_GRAPH_NAMES;
using kernel::EntryView;
using store::pagewal::prefix_present;
using store::pagewal::walk_prefix;

// 2 kinds x 4096 names x 3 copies: a scan of a damaged key space stops there.
constexpr uint32_t MAX_DESCRIPTOR_ENTRIES = 2 * MAX_GRAPH_NAMES * catalog::COPIES;

// An Unsupported decoding stops the check; any other outcome is the copy
// readers' to judge.
template <typename Decode>
Result<void> refuse_newer_encoding(Decode&& decode, std::span<const uint8_t> value) {
  auto decoded = decode(value);
  if (!decoded && decoded.error().kind() == Error::Kind::Unsupported) {
    return std::unexpected(std::move(decoded.error()));
  }
  return {};
}

// The keys of a two-byte copy record (06 copy, 09 copy) are exactly that.
template <typename Decode>
Result<void> check_copy_keys(Store& store, uint8_t record_tag, const char* refusal, Decode&& decode) {
  return walk_prefix(store, std::array{record_tag}, [&](const EntryView& entry) -> Result<void> {
    if (entry.key.size() != 2 || entry.key[1] >= catalog::COPIES) return std::unexpected(Error::corrupt(refusal));
    return refuse_newer_encoding(decode, entry.value);
  });
}

Result<void> check_edge_identity(Store& store, bool graph, bool edge_identity) {
  if (!edge_identity) {
    auto present = prefix_present(store, std::array{catalog::tag::EDGE_ID_ALLOCATOR});
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) return std::unexpected(Error::corrupt("graph edge-id allocator exists without the edge identity feature"));
    return {};
  }
  if (!graph) return std::unexpected(Error::corrupt("edge identity feature declared without the graph feature"));
  if (auto r = check_copy_keys(store, catalog::tag::EDGE_ID_ALLOCATOR, "graph edge-id allocator replica key",
                               catalog::decode_edge_id_allocator);
      !r) {
    return r;
  }
  auto allocator = catalog::read_three_copies<uint64_t>(store, catalog::copy_keys(catalog::edge_id_allocator_key),
                                                        catalog::decode_edge_id_allocator);
  if (!allocator) return std::unexpected(std::move(allocator.error()));
  return {};
}

// Every descriptor copy is reachable: its lookup entry holds its id.
Result<void> check_descriptors(Store& store) {
  uint32_t taken = 0;
  return walk_prefix(store, std::array{catalog::tag::GRAPH_NAME}, [&](const EntryView& entry) -> Result<void> {
    if (taken == MAX_DESCRIPTOR_ENTRIES) return std::unexpected(Error::corrupt("graph descriptor bound exceeded"));
    ++taken;
    const auto& key = entry.key;
    if (key.size() < 4 || key[1] > 1 || key[2] >= catalog::COPIES)
      return std::unexpected(Error::corrupt("graph descriptor key"));
    size_t position = 3;
    auto id = store::decode_integer_key(key, position);
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id == 0 || position != key.size()) return std::unexpected(Error::corrupt("graph descriptor key identity"));
    auto descriptor = catalog::decode_graph_name_descriptor(entry.value);
    if (!descriptor) {
      if (descriptor.error().kind() == Error::Kind::Unsupported) return std::unexpected(std::move(descriptor.error()));
      return {};
    }
    const auto kind = static_cast<GraphNameKind>(key[1]);
    if (descriptor->kind != kind || descriptor->id != *id) {
      return std::unexpected(Error::corrupt("graph descriptor key/value identity"));
    }
    auto lookup = store::lift(store.get(catalog::graph_name_lookup_key(kind, descriptor->name)));
    if (!lookup) return std::unexpected(std::move(lookup.error()));
    if (!*lookup || **lookup != store::encode_integer_key(*id)) {
      return std::unexpected(Error::corrupt("orphan graph name descriptor"));
    }
    return {};
  });
}

// Every lookup entry names a descriptor of its name below the next id, and
// the header counts them.
Result<void> check_lookups(Store& store, const GraphHeader& header) {
  uint32_t counts[2] = {0, 0};
  auto walked =
      walk_prefix(store, std::array{catalog::tag::GRAPH_NAME_LOOKUP}, [&](const EntryView& entry) -> Result<void> {
        const auto& key = entry.key;
        if (key.size() < 3 || key.size() > 2 + catalog::MAX_GRAPH_NAME_BYTES || key[1] > 1) {
          return std::unexpected(Error::corrupt("graph name lookup key"));
        }
        const auto kind = static_cast<GraphNameKind>(key[1]);
        const std::string_view name(reinterpret_cast<const char*>(key.data() + 2), key.size() - 2);
        if (auto utf8 = store::check_utf8(name); !utf8) return std::unexpected(std::move(utf8.error()));
        size_t position = 0;
        auto id = store::decode_integer_key(entry.value, position);
        if (!id) return std::unexpected(std::move(id.error()));
        const uint64_t next = kind == GraphNameKind::EdgeType ? header.next_edge_type : header.next_context;
        if (*id == 0 || position != entry.value.size() || *id >= next) {
          return std::unexpected(Error::corrupt("graph name lookup identity"));
        }
        auto stored = catalog::load_graph_name(store, kind, *id);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (*stored != name) return std::unexpected(Error::corrupt("graph name lookup mismatch"));
        uint32_t& count = counts[key[1]];
        if (count == MAX_GRAPH_NAMES) return std::unexpected(Error::corrupt("graph name count exceeds product limit"));
        ++count;
        return {};
      });
  if (!walked) return walked;
  if (counts[0] != header.edge_type_count || counts[1] != header.context_count) {
    return std::unexpected(Error::corrupt("graph name count mismatch"));
  }
  return {};
}

}  // namespace

Result<void> Database::load_graph_catalog(Store& store, const catalog::TypedCollectionHeader& header) {
  const uint64_t features = header.index_fields ? header.index_fields->features : 0;
  const bool graph = (features & catalog::FEATURE_GRAPH) != 0;
  if ((features & catalog::FEATURE_ENDPOINT_SETS) == 0) {
    auto present = prefix_present(store, std::array{catalog::tag::ENDPOINT_SET});
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) return std::unexpected(Error::corrupt("graph endpoint sets exist without the endpoint feature"));
  }
  if (auto r = check_edge_identity(store, graph, (features & catalog::FEATURE_EDGE_IDENTITY) != 0); !r) return r;
  if (!graph) {
    for (uint8_t t : {catalog::tag::GRAPH_HEADER, catalog::tag::GRAPH_NAME, catalog::tag::GRAPH_NAME_LOOKUP,
                      catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
      auto present = prefix_present(store, std::array{t});
      if (!present) return std::unexpected(std::move(present.error()));
      if (*present) return std::unexpected(Error::corrupt("graph metadata exists without graph feature"));
    }
    return {};
  }
  auto graph_header = catalog::load_graph_header(store);
  if (!graph_header) return std::unexpected(std::move(graph_header.error()));
  if (auto r =
          check_copy_keys(store, catalog::tag::GRAPH_HEADER, "graph header replica key", catalog::decode_graph_header);
      !r) {
    return r;
  }
  if (auto r = check_descriptors(store); !r) return r;
  return check_lookups(store, *graph_header);
}

}  // namespace dravino::engine::database
