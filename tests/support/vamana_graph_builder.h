// A Vamana graph laid down record by record, for tests that need a shape
// the upkeep would not produce on its own (a full node, an isolated entry,
// a link to a node that is gone). Heads are the quantization of the given
// lanes under layout 1, ordinal 2; link distances are the heads' Euclidean
// distance, as upkeep stores them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/index/vector/graph_records.h"

namespace dravino::testing {

class VamanaGraphBuilder {
 public:
  explicit VamanaGraphBuilder(size_t dimension) : dimension_(dimension) {}

  static std::vector<uint8_t> head(std::span<const float> lanes);

  void node(uint64_t sequence, std::span<const float> lanes);
  // Lists b in a's pruned list and a in b's added list.
  void link(uint64_t a, uint64_t b);
  // Every node and adjacency record, and the header.
  void write(engine::database::Database& db, uint64_t index, const engine::index::vector::VamanaHeader& header);

  const engine::index::vector::VamanaNode& at(uint64_t sequence) const { return nodes_.at(sequence); }

 private:
  size_t dimension_;
  std::map<uint64_t, engine::index::vector::VamanaNode> nodes_;
};

}  // namespace dravino::testing
