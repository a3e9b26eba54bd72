// Keeping a Vamana graph in step with its rows. An insert searches the graph
// for the new node's neighbours, prunes them to at most 48 links and links
// back from each, re-pruning a neighbour at once when it passes 96 links;
// a removal unlinks the node and repairs its former neighbours by linking
// each to its nearest other former neighbour that has room. The entry node
// is re-chosen as a sampled medoid whenever the graph has doubled (from 64
// nodes on). Every operation reads through the Database's kept nodes, edits
// its nodes in a fresh cache, writes each changed record once at the end,
// inside the caller's transaction, and then hands the written nodes back to
// the kept ones.
// All graph distances are Euclidean between dequantized int8 lanes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// Adds the node of `sequence`, which must have none yet, with its record
// (the row's quantized entry). Corrupt "vamana graph descriptor
// family/kind", "vamana node head length", "vamana graph neighbour record
// is missing" when a node to link or re-prune is missing.
Result<void> vamana_insert(database::Database& db, const catalog::IndexDescriptor& descriptor, uint64_t sequence,
                           std::vector<uint8_t> record);

// A graph an index build links in memory: its header and its node
// sequences, ascending; the nodes themselves are the Database's kept nodes
// of the index, and nothing is written until the build writes them out.
struct MemoryVamanaGraph {
  VamanaHeader header;
  std::vector<uint64_t> sequences;
};

// vamana_insert into `graph`, of a sequence above all of its nodes: the
// same links, entry choices and failures, with no write; false when the
// kept nodes could not keep every node it changed, and the graph is then
// to be abandoned.
Result<bool> vamana_insert_in_memory(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                     uint64_t sequence, std::vector<uint8_t> record, MemoryVamanaGraph& graph);

// Removes the node of `sequence` and repairs its neighbours; nothing for a
// sequence without a node. A neighbour without a record is skipped.
Result<void> vamana_remove(database::Database& db, const catalog::IndexDescriptor& descriptor, uint64_t sequence);

// The medoid of at most 64 stored nodes sampled evenly over the sequences;
// none for an empty graph. Corrupt "vamana node key" for a malformed key.
Result<std::optional<uint64_t>> choose_vamana_entry(database::Database& db, uint64_t index, size_t dimension);

// The lowest node sequence other than `excluded`, 0 when there is none.
Result<uint64_t> first_other_vamana_node(database::Database& db, uint64_t index, uint64_t excluded);

// The node record of one stored row of an index build (perhaps written
// under an older layout), none when it holds no value for the field; fails
// as build_quantized_entries with "vamana graph descriptor family/kind".
// Writes nothing.
Result<std::optional<std::vector<uint8_t>>> build_vamana_nodes(database::Database& db,
                                                               const catalog::IndexDescriptor& descriptor,
                                                               uint64_t sequence, uint32_t collection,
                                                               std::span<const uint8_t> row);

// Makes `record` the node of `sequence`: an insert when it has no node, a
// removal then an insert when its record differs, nothing when it is the
// same. An index build applies each row's build_vamana_nodes this way, in
// row order.
Result<void> replace_vamana_node(database::Database& db, const catalog::IndexDescriptor& descriptor, uint64_t sequence,
                                 std::vector<uint8_t> record);

// The upkeep step of one row change, called by Database::maintain_indexes;
// it may record a new per-index tree root in `descriptor`. Nothing while
// the index is building at cursor 0: its build links every row, after
// clearing what an interrupted build left.
Result<void> maintain_vamana_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                   const database::RowChange& change);

}  // namespace dravino::engine::index::vector
