// The consistency rule of a collection's vector indexes, checked from the
// store alone, for any test that writes, builds, crashes or reopens them:
// each exact entry names its row's current layout and field, each quantized
// entry and graph node is the quantization of its row's sidecar, and every
// row holding a vector has both; the graph keeps its invariants (an
// adjacency record beside every sound node, each link listed at both ends
// with the same distance, the Euclidean distance of the two heads, at most
// 96 links and none to 0, itself or twice; a header whose count is the
// nodes' and whose entry is a node).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database.h"

namespace dravino::testing {

// Every inconsistency of every vector index of `collection`; empty when
// all is well.
std::vector<std::string> vector_index_faults(engine::database::Database& db, uint32_t collection);

// The graph's own invariants alone, whatever rows there are.
std::vector<std::string> vamana_graph_faults(engine::database::Database& db,
                                             const engine::catalog::IndexDescriptor& descriptor);

// Every (key, value) under `prefix`, in key order.
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> stored_entries(
    engine::store::pagewal::PageWalStore& store, const std::vector<uint8_t>& prefix);

// The sequence that ends `key` right after `prefix`; none for another shape.
std::optional<uint64_t> key_sequence(const std::vector<uint8_t>& key, const std::vector<uint8_t>& prefix);

}  // namespace dravino::testing
