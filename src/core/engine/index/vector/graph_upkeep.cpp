#include "core/engine/index/vector/graph_upkeep.h"

#include <algorithm>
#include <utility>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/graph_node_cache.h"
#include "core/engine/index/vector/graph_prune.h"
#include "core/engine/index/vector/graph_search.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/quantized_upkeep.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::index::vector {

namespace {

using store::pagewal::Walk;
using store::pagewal::walk_prefix;

// The examined nodes an insert's search keeps as link candidates.
constexpr size_t kInsertExamined = 200;
// The entry is first chosen at this many nodes, then each time they double.
constexpr uint64_t kEntryChoiceStart = 64;
constexpr uint64_t kEntrySample = 64;
// How many neighbours ahead an insert fetches the nodes it links back from.
constexpr size_t kNeighboursAhead = 3;

Error missing_neighbour() { return Error::corrupt("vamana graph neighbour record is missing"); }
Error bad_node_key() { return Error::corrupt("vamana node key"); }

bool lists(const VamanaNode& node, uint64_t sequence) {
  auto is = [&](const VamanaNeighbour& n) { return n.sequence == sequence; };
  return std::any_of(node.pruned.begin(), node.pruned.end(), is) ||
         std::any_of(node.added.begin(), node.added.end(), is);
}

void unlink(VamanaNode& node, uint64_t sequence) {
  auto is = [&](const VamanaNeighbour& n) { return n.sequence == sequence; };
  std::erase_if(node.pruned, is);
  std::erase_if(node.added, is);
}

// The sequence a node key holds after `prefix`; none for a key with bytes
// after it. Corrupt "vamana node key" when no integer key follows.
Result<std::optional<uint64_t>> node_key_sequence(std::span<const uint8_t> key, std::span<const uint8_t> prefix) {
  size_t position = prefix.size();
  auto sequence = store::decode_integer_key(key, position);
  if (!sequence) return std::unexpected(bad_node_key());
  if (position != key.size()) return std::nullopt;
  return *sequence;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The sample's medoid: the node whose Euclidean distances to the others
// sum least, the first in sample order on ties; none for an empty sample.
std::optional<uint64_t> sample_medoid(std::span<const std::pair<uint64_t, std::span<const uint8_t>>> sample) {
  std::optional<uint64_t> medoid;
  double least = 0;
  for (const auto& [sequence, record] : sample) {
    const QuantizedEntry a = view_quantized_record(record);
    const DequantizedVector av = dequantize_lanes(a.lanes, a.scale);
    double sum = 0;
    for (const auto& [other, other_record] : sample) {
      if (other == sequence) continue;
      const QuantizedEntry b = view_quantized_record(other_record);
      sum += int8_l2_distance(b.lanes, b.scale, av.lanes);
    }
    if (!medoid || sum < least) {
      medoid = sequence;
      least = sum;
    }
  }
  return medoid;
}

// choose_vamana_entry over a graph held in memory, whose nodes are all kept:
// the same targets, each taking the first node at or after it.
Result<std::optional<uint64_t>> choose_memory_entry(const MemoryVamanaGraph& graph, const KeptVamanaNodes& kept,
                                                    size_t dimension) {
  if (graph.sequences.empty()) return std::nullopt;
  const uint64_t largest = graph.sequences.back();
  std::vector<std::pair<uint64_t, std::span<const uint8_t>>> sample;
  for (uint64_t i = 0; i < kEntrySample; ++i) {
    const uint64_t target = saturating_mul(largest - 1, i) / kEntrySample + 1;
    const auto found = std::lower_bound(graph.sequences.begin(), graph.sequences.end(), target);
    if (found == graph.sequences.end()) continue;
    if (std::any_of(sample.begin(), sample.end(), [&](const auto& s) { return s.first == *found; })) continue;
    const ReadVamanaNode* node = kept.find(*found);
    if (node == nullptr) return std::unexpected(missing_neighbour());
    if (auto r = decode_vamana_node(node->record(), dimension); !r) return std::unexpected(std::move(r.error()));
    sample.emplace_back(*found, node->record());
  }
  return sample_medoid(sample);
}

// The cached node of a sequence that must exist.
Result<VamanaNode*> load_linked(VamanaNodeCache& cache, Database& db, uint64_t index, size_t dimension,
                                uint64_t sequence) {
  auto exists = load_vamana_node(cache, db, index, dimension, sequence);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(missing_neighbour());
  return find_cached_vamana_node(cache, sequence);
}

// The record of a node that must exist, from the cache, else the kept
// nodes, else the store (loaded into the cache).
Result<std::span<const uint8_t>> linked_record(VamanaNodeCache& cache, Database& db, uint64_t index,
                                               size_t dimension, uint64_t sequence) {
  if (const VamanaNode* cached = find_cached_vamana_node(cache, sequence)) return cached->record;
  if (cache.kept != nullptr) {
    if (const ReadVamanaNode* kept = cache.kept->find(sequence)) return kept->record();
  }
  auto linked = load_linked(cache, db, index, dimension, sequence);
  if (!linked) return std::unexpected(std::move(linked.error()));
  return (*linked)->record;
}

// Prunes an overfull node afresh from all its links, and unlinks it from
// every node the prune leaves out.
Result<void> reprune(VamanaNodeCache& cache, Database& db, uint64_t index, size_t dimension, uint64_t sequence,
                     VamanaNode& node) {
  std::vector<VamanaNeighbour> links = node.pruned;
  links.insert(links.end(), node.added.begin(), node.added.end());
  // The prune reads the links' records where they are, in the cache or
  // among the kept nodes, whose places hold until the operation's end; only
  // the links it drops are edited, and loaded into the cache for that.
  std::vector<PruneCandidate> candidates;
  candidates.reserve(links.size());
  for (const VamanaNeighbour& link : links) {
    auto record = linked_record(cache, db, index, dimension, link.sequence);
    if (!record) return std::unexpected(std::move(record.error()));
    candidates.push_back({view_quantized_record(*record), link.sequence, double{link.distance}});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const PruneCandidate& a, const PruneCandidate& b) {
    return std::pair(distance_key(a.distance), a.sequence) < std::pair(distance_key(b.distance), b.sequence);
  });
  std::vector<VamanaNeighbour> kept = vamana_robust_prune(candidates, dimension);
  for (const VamanaNeighbour& link : links) {
    if (std::any_of(kept.begin(), kept.end(), [&](const VamanaNeighbour& k) { return k.sequence == link.sequence; })) {
      continue;
    }
    auto dropped = load_linked(cache, db, index, dimension, link.sequence);
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    cache.dirty.insert(link.sequence);
    unlink(**dropped, sequence);
  }
  cache.dirty.insert(sequence);
  node.pruned = std::move(kept);
  node.added.clear();
  return {};
}

// The header after the node count grew to `count`: the entry is chosen
// again once the graph has doubled since the last choice.
Result<void> maybe_choose_entry(Database& db, uint64_t index, size_t dimension, const MemoryVamanaGraph* memory,
                                const KeptVamanaNodes& kept, VamanaHeader& header) {
  if (header.node_count < kEntryChoiceStart || header.node_count < saturating_mul(header.entry_chosen_at, 2)) {
    return {};
  }
  auto chosen = memory ? choose_memory_entry(*memory, kept, dimension) : choose_vamana_entry(db, index, dimension);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (*chosen) {
    header.entry = **chosen;
    header.entry_chosen_at = header.node_count;
  }
  return {};
}

// The header after removing `sequence` and its `node`.
Result<void> header_after_removal(Database& db, uint64_t index, uint64_t sequence, const VamanaNode& node,
                                  VamanaHeader& header) {
  const uint64_t old_count = header.node_count;
  header.node_count = old_count == 0 ? 0 : old_count - 1;
  if (old_count < 2) {
    header.entry = 0;
    header.entry_chosen_at = 0;
  } else if (header.entry == sequence) {
    header.entry = !node.pruned.empty() ? node.pruned.front().sequence
                   : !node.added.empty() ? node.added.front().sequence
                                         : 0;
    if (header.entry == 0) {
      auto other = first_other_vamana_node(db, index, sequence);
      if (!other) return std::unexpected(std::move(other.error()));
      header.entry = *other;
    }
    header.entry_chosen_at = header.node_count;
  } else {
    header.entry_chosen_at = std::min(header.entry_chosen_at, header.node_count);
  }
  return {};
}

}  // namespace

namespace {

// vamana_insert, or with `memory` its insert into a graph held in memory:
// the header comes from there and nothing is written; false when the kept
// nodes could not keep every node it changed.
Result<bool> insert_node(Database& db, const IndexDescriptor& descriptor, uint64_t sequence,
                         std::vector<uint8_t> record, MemoryVamanaGraph* memory) {
  auto dimension = vector_index_dimension(descriptor, IndexFamily::VamanaGraph, kVamanaDescriptorRefusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  if (record.size() != kQuantizedHeaderSize + *dimension) {
    return std::unexpected(Error::corrupt("vamana node head length"));
  }
  const uint64_t index = descriptor.id;
  // The nodes the search reads stay kept, or in the cache, for the links
  // made next.
  VamanaNodeCache cache;
  // The node, its links' nodes and those their re-prunes drop, edited
  // here, find their places without the map growing step by step.
  cache.nodes.reserve(2 * kVamanaDegree);
  cache.kept = &KeptVamanaNodes::of(db, index);
  const uint64_t before = cache.kept->generation();
  auto header = memory ? Result<VamanaHeader>(memory->header) : read_vamana_header(db, index);
  if (!header) return std::unexpected(std::move(header.error()));
  // The nodes the operation changed, handed to the kept nodes; a graph in
  // memory also takes its new header and node.
  auto finish = [&]() -> bool {
    cache.kept->take_written(db, before, cache, std::nullopt);
    if (memory == nullptr) return true;
    memory->header = *header;
    memory->sequences.push_back(sequence);
    return std::all_of(cache.dirty.begin(), cache.dirty.end(),
                       [&](uint64_t changed) { return cache.kept->find(changed) != nullptr; });
  };
  if (header->node_count == 0) {
    if (memory == nullptr) {
      if (auto r = write_vamana_node(db, index, sequence, record); !r) return std::unexpected(r.error());
      if (auto r = write_vamana_adjacency(db, index, sequence, {}, {}); !r) return std::unexpected(r.error());
      if (auto r = write_vamana_header(db, index, {sequence, 1, 1}); !r) return std::unexpected(r.error());
    }
    *header = {sequence, 1, 1};
    cache.nodes.emplace(sequence, VamanaNode{std::move(record), {}, {}});
    cache.dirty.insert(sequence);
    return finish();
  }

  const QuantizedEntry head = view_quantized_record(record);
  const DequantizedVector vector = dequantize_lanes(head.lanes, head.scale);
  const WorkCallback unbounded = accept_all_work();
  const GreedySearchParams params{VectorMetric::L2, header->entry, kVamanaSearchList, sequence, UINT64_MAX,
                                  kInsertExamined,  &unbounded,         false,    &cache};
  auto searched = vamana_greedy_search(db, descriptor, *dimension, vector.lanes, vector.squared_norm, params);
  if (!searched) return std::unexpected(std::move(searched.error()));
  std::vector<VamanaNeighbour> links = vamana_robust_prune(searched->candidates, *dimension);

  cache.nodes.insert_or_assign(sequence, VamanaNode{std::move(record), links, {}});
  cache.dirty.insert(sequence);
  // Each neighbour's kept node is read whole into the cache, where its walk
  // read only its head: the next few nodes' fetch starts ahead.
  const size_t node_bytes = ReadVamanaNode::size(kQuantizedHeaderSize + *dimension, kVamanaDegree);
  for (size_t i = 0; i < std::min(kNeighboursAhead, links.size()); ++i) {
    cache.kept->prefetch_node(links[i].sequence, node_bytes);
  }
  for (size_t i = 0; i < links.size(); ++i) {
    const VamanaNeighbour& link = links[i];
    if (i + kNeighboursAhead < links.size()) cache.kept->prefetch_node(links[i + kNeighboursAhead].sequence, node_bytes);
    auto neighbour = load_linked(cache, db, index, *dimension, link.sequence);
    if (!neighbour) return std::unexpected(std::move(neighbour.error()));
    cache.dirty.insert(link.sequence);
    (*neighbour)->added.push_back({sequence, link.distance});
    if (link_count(**neighbour) > kVamanaMaxLinks) {
      if (auto r = reprune(cache, db, index, *dimension, link.sequence, **neighbour); !r) {
        return std::unexpected(r.error());
      }
    }
  }

  ++header->node_count;
  if (auto r = maybe_choose_entry(db, index, *dimension, memory, *cache.kept, *header); !r) {
    return std::unexpected(r.error());
  }
  if (memory == nullptr) {
    const auto& node_record = find_cached_vamana_node(cache, sequence)->record;
    if (auto r = write_vamana_node(db, index, sequence, node_record); !r) return std::unexpected(r.error());
    if (auto r = write_dirty_adjacency(cache, db, index); !r) return std::unexpected(r.error());
    if (auto r = write_vamana_header(db, index, *header); !r) return std::unexpected(r.error());
  }
  return finish();
}

}  // namespace

Result<void> vamana_insert(Database& db, const IndexDescriptor& descriptor, uint64_t sequence,
                           std::vector<uint8_t> record) {
  auto inserted = insert_node(db, descriptor, sequence, std::move(record), nullptr);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

Result<bool> vamana_insert_in_memory(Database& db, const IndexDescriptor& descriptor, uint64_t sequence,
                                     std::vector<uint8_t> record, MemoryVamanaGraph& graph) {
  return insert_node(db, descriptor, sequence, std::move(record), &graph);
}

Result<void> vamana_remove(Database& db, const IndexDescriptor& descriptor, uint64_t sequence) {
  auto dimension = vector_index_dimension(descriptor, IndexFamily::VamanaGraph, kVamanaDescriptorRefusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  const uint64_t index = descriptor.id;
  VamanaNodeCache cache;
  cache.kept = &KeptVamanaNodes::of(db, index);
  const uint64_t before = cache.kept->generation();
  auto present = load_vamana_node(cache, db, index, *dimension, sequence);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return {};
  const VamanaNode removed = std::move(cache.nodes.extract(sequence).mapped());
  auto header = read_vamana_header(db, index);
  if (!header) return std::unexpected(std::move(header.error()));

  std::vector<uint64_t> former;
  for (const auto* links : {&removed.pruned, &removed.added}) {
    for (const VamanaNeighbour& link : *links) {
      auto exists = load_vamana_node(cache, db, index, *dimension, link.sequence);
      if (!exists) return std::unexpected(std::move(exists.error()));
      if (!*exists) continue;
      cache.dirty.insert(link.sequence);
      unlink(*find_cached_vamana_node(cache, link.sequence), sequence);
      former.push_back(link.sequence);
    }
  }
  // Each former neighbour with room is linked to its nearest other former
  // neighbour with room that it does not list yet.
  for (uint64_t b : former) {
    VamanaNode& bn = *find_cached_vamana_node(cache, b);
    const QuantizedEntry bh = view_quantized_record(bn.record);
    const DequantizedVector bv = dequantize_lanes(bh.lanes, bh.scale);
    std::optional<std::pair<uint64_t, double>> nearest;
    for (uint64_t e : former) {
      if (e == b || lists(bn, e)) continue;
      VamanaNode& en = *find_cached_vamana_node(cache, e);
      if (link_count(bn) >= kVamanaMaxLinks || link_count(en) >= kVamanaMaxLinks) continue;
      const QuantizedEntry eh = view_quantized_record(en.record);
      const double d = int8_l2_distance(eh.lanes, eh.scale, bv.lanes);
      if (!nearest || d < nearest->second) nearest.emplace(e, d);
    }
    if (!nearest) continue;
    const float d = static_cast<float>(nearest->second);
    cache.dirty.insert(b);
    bn.added.push_back({nearest->first, d});
    cache.dirty.insert(nearest->first);
    find_cached_vamana_node(cache, nearest->first)->added.push_back({b, d});
  }

  if (auto r = header_after_removal(db, index, sequence, removed, *header); !r) return r;
  if (auto r = delete_store_key(db, vamana_node_key(index, sequence)); !r) return r;
  if (auto r = delete_store_key(db, vamana_adjacency_key(index, sequence)); !r) return r;
  if (auto r = write_dirty_adjacency(cache, db, index); !r) return r;
  if (auto r = write_vamana_header(db, index, *header); !r) return r;
  cache.kept->take_written(db, before, cache, sequence);
  return {};
}

Result<std::optional<uint64_t>> choose_vamana_entry(Database& db, uint64_t index, size_t dimension) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  const auto prefix = vamana_node_prefix(index);
  uint64_t largest = 0;
  auto walked = walk_prefix(db.store(), prefix, [&](const kernel::EntryView& entry) -> Result<void> {
    auto sequence = node_key_sequence(entry.key, prefix);
    if (!sequence || !*sequence) return std::unexpected(bad_node_key());
    largest = std::max(largest, **sequence);
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (largest == 0) return std::nullopt;

  // Up to 64 nodes spread evenly over the sequences, each the first node at
  // or after its target.
  std::vector<std::pair<uint64_t, std::span<const uint8_t>>> sample;
  std::vector<std::vector<uint8_t>> records;
  records.reserve(kEntrySample);
  for (uint64_t i = 0; i < kEntrySample; ++i) {
    const uint64_t target = saturating_mul(largest - 1, i) / kEntrySample + 1;
    const auto start = vamana_node_key(index, target);
    walked = walk_prefix(db.store(), prefix, start, [&](const kernel::EntryView& entry) -> Result<Walk> {
      auto sequence = node_key_sequence(entry.key, prefix);
      if (!sequence) return std::unexpected(std::move(sequence.error()));
      if (!*sequence || **sequence == 0) return Walk::Continue;
      const bool taken =
          std::any_of(sample.begin(), sample.end(), [&](const auto& s) { return s.first == **sequence; });
      if (!taken) {
        if (auto r = decode_vamana_node(entry.value, dimension); !r) return std::unexpected(std::move(r.error()));
        records.emplace_back(entry.value.begin(), entry.value.end());
        sample.emplace_back(**sequence, records.back());
      }
      return Walk::Stop;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }

  return sample_medoid(sample);
}

Result<uint64_t> first_other_vamana_node(Database& db, uint64_t index, uint64_t excluded) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  const auto prefix = vamana_node_prefix(index);
  uint64_t found = 0;
  auto walked = walk_prefix(db.store(), prefix, [&](const kernel::EntryView& entry) -> Result<Walk> {
    auto sequence = node_key_sequence(entry.key, prefix);
    if (!sequence || !*sequence) return std::unexpected(bad_node_key());
    if (**sequence == 0 || **sequence == excluded) return Walk::Continue;
    found = **sequence;
    return Walk::Stop;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return found;
}

Result<std::optional<std::vector<uint8_t>>> build_vamana_nodes(Database& db, const IndexDescriptor& descriptor,
                                                               uint64_t sequence, uint32_t collection,
                                                               std::span<const uint8_t> row) {
  return build_quantized_record(db, descriptor, IndexFamily::VamanaGraph, kVamanaDescriptorRefusal, sequence, collection,
                                row);
}

Result<void> replace_vamana_node(Database& db, const IndexDescriptor& descriptor, uint64_t sequence,
                                 std::vector<uint8_t> record) {
  auto dimension = vector_index_dimension(descriptor, IndexFamily::VamanaGraph, kVamanaDescriptorRefusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  auto node = read_vamana_node(db, descriptor.id, *dimension, sequence);
  if (!node) return std::unexpected(std::move(node.error()));
  if (*node) {
    if ((*node)->record == record) return {};
    if (auto r = vamana_remove(db, descriptor, sequence); !r) return r;
  }
  return vamana_insert(db, descriptor, sequence, std::move(record));
}

}  // namespace dravino::engine::index::vector
