/*
 * Assembles graph nodes in memory and then stores them. node() quantizes lanes into a record with
 * empty neighbour lists, link() adds one edge between two nodes, and write() stores records,
 * adjacency and header. Both nodes must exist before link(), whose at() lookups throw for an
 * unknown sequence.
 */
#include "support/vamana_graph_builder.h"

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "support/catalog_fixture.h"
#include "support/vector_lanes.h"

namespace dravino::testing {

namespace vector = engine::index::vector;

std::vector<uint8_t> VamanaGraphBuilder::head(std::span<const float> lanes) {
  return must(vector::quantize_vector(must(vector::exact_vector_locator(1, 2)), sidecar_bytes(lanes), lanes.size()));
}

void VamanaGraphBuilder::node(uint64_t sequence, std::span<const float> lanes) {
  EXPECT_EQ(lanes.size(), dimension_);
  nodes_[sequence] = {head(lanes), {}, {}};
}

void VamanaGraphBuilder::link(uint64_t a, uint64_t b) {
  const auto ha = vector::view_quantized_record(nodes_.at(a).record);
  const auto hb = vector::view_quantized_record(nodes_.at(b).record);
  const auto va = vector::dequantize_lanes(ha.lanes, ha.scale);
  // One value goes into both lists, so the two ends agree bit for bit.
  const float d = static_cast<float>(vector::int8_l2_distance(hb.lanes, hb.scale, va.lanes));
  nodes_.at(a).pruned.push_back({b, d});
  nodes_.at(b).added.push_back({a, d});
}

void VamanaGraphBuilder::write(engine::database::Database& db, uint64_t index, const vector::VamanaHeader& header) {
  for (const auto& [sequence, node] : nodes_) {
    must(vector::write_vamana_node(db, index, sequence, node.record));
    must(vector::write_vamana_adjacency(db, index, sequence, node.pruned, node.added));
  }
  // Stored as given: nothing here derives the count or entry from the nodes.
  must(vector::write_vamana_header(db, index, header));
}

}  // namespace dravino::testing
