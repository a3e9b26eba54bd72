/*
 * Checks vector indexes by working out again what they should hold and comparing it with the
 * stored bytes. vector_index_faults derives each row's expected locator and quantized record from
 * the row and its sidecar, then compares them with the entries of each index in both directions.
 * For a graph it also calls vamana_graph_faults, which looks only at nodes, adjacency records and
 * header. Inconsistencies are collected as text so that one run can report several, while store
 * and catalog reads wrapped in must() are not turned into entries of the list.
 */
#include "support/vector_index_check.h"

#include <bit>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "support/catalog_fixture.h"

namespace dravino::testing {

using namespace engine::catalog;
using namespace engine::database;
namespace vector = engine::index::vector;
using Bytes = std::vector<uint8_t>;
using Store = engine::store::pagewal::PageWalStore;

// Copies keys and values out of the walk's views, so callers can change the store while going
// through the result.
std::vector<std::pair<Bytes, Bytes>> stored_entries(Store& store, const Bytes& prefix) {
  std::vector<std::pair<Bytes, Bytes>> out;
  must(engine::store::pagewal::walk_prefix(store, prefix, [&](const kernel::EntryView& entry) -> engine::Result<void> {
    out.emplace_back(Bytes(entry.key.begin(), entry.key.end()), Bytes(entry.value.begin(), entry.value.end()));
    return {};
  }));
  return out;
}

std::optional<uint64_t> key_sequence(const Bytes& key, const Bytes& prefix) {
  size_t position = prefix.size();
  auto sequence = engine::store::decode_integer_key(key, position);
  // Decoding moves `position` past the integer. Unless it ends exactly at the end of the key,
  // there are extra bytes and the key is of another shape.
  if (!sequence || position != key.size()) return std::nullopt;
  return *sequence;
}

namespace {

// What a row holds for one vector index: its locator and the quantization
// of its sidecar, or a fault.
struct ExpectedVector {
  Bytes locator;
  Bytes quantized;
};

}  // namespace

// Gathers the sound nodes first, then their links, then checks links against nodes, and the header
// last. Later steps rely on earlier ones: heads are viewed only for sequences in `nodes`, whose
// records have already decoded.
std::vector<std::string> vamana_graph_faults(Database& db, const IndexDescriptor& d) {
  std::vector<std::string> faults;
  Store& store = db.store();
  const Bytes node_prefix = vector::vamana_node_prefix(d.id);
  const Bytes adjacency_prefix = vector::vamana_adjacency_prefix(d.id);
  const size_t dimension = d.kind.dimension();
  std::map<uint64_t, Bytes> nodes;
  for (auto& [key, value] : stored_entries(store, node_prefix)) {
    const auto sequence = key_sequence(key, node_prefix);
    if (!sequence) {
      faults.push_back(fmt::format("node key of {} bytes holds no sequence", key.size()));
    } else if (*sequence != 0) {
      // Sequence 0 is the header's key and is read at the end. A record that fails to decode stays
      // out of `nodes`, so its adjacency record and the links leading to it are reported as well.
      if (auto decoded = vector::decode_vamana_node(value, dimension); !decoded) {
        faults.push_back(fmt::format("node {}: {}", *sequence, decoded.error().display()));
      } else {
        nodes[*sequence] = value;
      }
    }
  }
  // Node to neighbour to the bits of the stored distance. Comparing bits asks for the identical
  // float, so 0.0 and -0.0 count as different.
  std::map<uint64_t, std::map<uint64_t, uint32_t>> links;
  for (const auto& [key, value] : stored_entries(store, adjacency_prefix)) {
    const auto sequence = key_sequence(key, adjacency_prefix);
    if (!sequence || !nodes.contains(*sequence)) {
      faults.push_back(sequence ? fmt::format("adjacency record {} without a sound node", *sequence)
                                : fmt::format("adjacency key of {} bytes holds no sequence", key.size()));
      continue;
    }
    auto adjacency = vector::decode_vamana_adjacency(value, *sequence);
    if (!adjacency) {
      faults.push_back(fmt::format("node {}: {}", *sequence, adjacency.error().display()));
      continue;
    }
    // This creates the entry even when both lists are empty, which is how an isolated node still
    // counts as having an adjacency record below.
    auto& mine = links[*sequence];
    // The two lists are merged because a link may sit in the pruned list at one end and in the
    // added list at the other.
    for (const auto* list : {&adjacency->pruned, &adjacency->added}) {
      for (const auto& n : *list) mine[n.sequence] = std::bit_cast<uint32_t>(n.distance);
    }
  }
  for (const auto& [sequence, record] : nodes) {
    if (!links.contains(sequence)) faults.push_back(fmt::format("node {} has no adjacency record", sequence));
  }
  for (const auto& [a, neighbours] : links) {
    for (const auto& [b, bits] : neighbours) {
      if (!nodes.contains(b)) {
        faults.push_back(fmt::format("node {} links to {}, which is no node", a, b));
        continue;
      }
      const auto theirs = links.find(b);
      // Three ways to fail: b has no readable adjacency record, b does not list a, or b lists it
      // with other bits. Every link is visited from each end that lists it, so if 3 and 7 store
      // different distances for each other, both 3-7 and 7-3 are reported.
      const auto back = theirs == links.end() ? std::nullopt : std::optional(theirs->second.find(a));
      if (!back || *back == theirs->second.end() || (*back)->second != bits) {
        faults.push_back(fmt::format("link {}-{} is not listed alike at both ends", a, b));
      }
      const auto ha = vector::view_quantized_record(nodes[a]);
      const auto hb = vector::view_quantized_record(nodes[b]);
      const auto va = vector::dequantize_lanes(ha.lanes, ha.scale);
      // Here a is the dequantized side, and when the link is visited from b the roles swap. The
      // stored bits must match in both directions.
      const float distance = static_cast<float>(vector::int8_l2_distance(hb.lanes, hb.scale, va.lanes));
      if (std::bit_cast<uint32_t>(distance) != bits) {
        faults.push_back(fmt::format("link {}-{} stores a distance other than its heads'", a, b));
      }
    }
  }
  auto header_bytes = must(engine::store::lift(store.get(vector::vamana_node_key(d.id, 0))));
  vector::VamanaHeader header;
  // Without a stored header the default one is checked against the nodes in the same way. One that
  // does not decode ends the check, since its count and entry cannot be read.
  if (header_bytes) {
    auto decoded = vector::decode_vamana_header(*header_bytes);
    if (!decoded) {
      faults.push_back("header: " + decoded.error().display());
      return faults;
    }
    header = *decoded;
  }
  if (header.node_count != nodes.size()) {
    faults.push_back(fmt::format("header counts {} nodes of {}", header.node_count, nodes.size()));
  }
  // The entry is looked up only when the header counts some nodes; an empty graph has none to
  // name.
  if (header.node_count > 0 && !nodes.contains(header.entry)) {
    faults.push_back(fmt::format("entry {} is no node", header.entry));
  }
  return faults;
}

std::vector<std::string> vector_index_faults(Database& db, uint32_t collection) {
  std::vector<std::string> faults;
  Store& store = db.store();
  const auto indexes = must(db.index_registry(collection));
  const auto rows = stored_entries(store, keyspace_prefix(tag::ROW, collection));
  const Bytes row_prefix = keyspace_prefix(tag::ROW, collection);
  for (const IndexDescriptor& d : indexes) {
    const size_t dimension = d.kind.dimension();
    // What every row holding the field should have in the index.
    std::map<uint64_t, ExpectedVector> expected;
    // Builds the expectation for this index row by row. A row that fails on the way is reported
    // and left out of `expected`, so an index entry it still has is reported too, as one without a
    // vector.
    for (const auto& [key, row] : rows) {
      const uint64_t sequence = *key_sequence(key, row_prefix);
      const uint32_t layout_id = must(engine::store::read_row_header(row));
      auto layout = must(db.layout(layout_id));
      auto ordinal = engine::store::find_row_vector_field(*layout, row, d.field, dimension);
      if (!ordinal) {
        faults.push_back(fmt::format("row {}: {}", sequence, ordinal.error().message));
        continue;
      }
      // No ordinal and no error means the row has no vector for this field, so the index should
      // have no entry for it.
      if (!*ordinal) continue;
      auto sidecar = must(engine::store::lift(store.get(vector_sidecar_key(collection, sequence, **ordinal))));
      if (!sidecar) {
        faults.push_back(fmt::format("row {} has no sidecar", sequence));
        continue;
      }
      const auto locator = must(vector::exact_vector_locator(layout_id, **ordinal));
      auto quantized = vector::quantize_vector(locator, *sidecar, dimension);
      if (!quantized) {
        faults.push_back(fmt::format("row {}: {}", sequence, quantized.error().display()));
        continue;
      }
      expected[sequence] = {{locator.begin(), locator.end()}, std::move(*quantized)};
    }

    const char* name = d.family == IndexFamily::ExactVector       ? "exact"
                       : d.family == IndexFamily::QuantizedVector ? "quantized"
                                                                  : "graph";
    // Compares both ways. With vectors in rows 1, 2 and 3 but entries for 2, 3 and 4, entry 4 is
    // reported as having no vector and row 1 as lacking its entry. A stale entry still counts as
    // seen, so it is not reported a second time as lacking.
    auto compare = [&](const Bytes& prefix, bool exact) {
      std::set<uint64_t> seen;
      for (const auto& [key, value] : stored_entries(store, prefix)) {
        const auto sequence = key_sequence(key, prefix);
        // Sequence 0 under the node prefix is the graph's header, not a row's entry. Keys of
        // another shape are passed over here; for a graph, vamana_graph_faults reports them.
        if (!sequence || *sequence == 0) continue;
        seen.insert(*sequence);
        const auto want = expected.find(*sequence);
        if (want == expected.end()) {
          faults.push_back(fmt::format("{} entry of row {} without a vector", name, *sequence));
        } else if (value != (exact ? want->second.locator : want->second.quantized)) {
          faults.push_back(fmt::format("{} entry of row {} is stale", name, *sequence));
        }
      }
      for (const auto& [sequence, want] : expected) {
        if (!seen.contains(sequence)) faults.push_back(fmt::format("row {} lacks its {} entry", sequence, name));
      }
    };
    if (d.family == IndexFamily::ExactVector) {
      compare(vector::exact_vector_prefix(d.id), true);
      continue;
    }
    if (d.family == IndexFamily::QuantizedVector) {
      compare(vector::quantized_vector_prefix(d.id), false);
      continue;
    }
    if (d.family != IndexFamily::VamanaGraph) continue;

    // A graph node's record is compared with the same quantized bytes as a quantized entry; its
    // links and header are left to the graph check that follows.
    compare(vector::vamana_node_prefix(d.id), false);
    for (auto& fault : vamana_graph_faults(db, d)) faults.push_back(std::move(fault));
  }
  return faults;
}

}  // namespace dravino::testing
