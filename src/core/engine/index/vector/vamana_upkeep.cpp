#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/quantized_upkeep.h"

namespace dravino::engine::index::vector {

Result<void> maintain_vamana_index(Database& db, IndexDescriptor& descriptor, const database::RowChange& change) {
  auto dimension = vector_index_dimension(descriptor, IndexFamily::VamanaGraph, "vamana graph descriptor family/kind");
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  // A graph building from its first row is linked from every row by its
  // build, which first clears what an interrupted one left.
  if (descriptor.lifecycle.state == catalog::IndexState::Building && descriptor.lifecycle.cursor == 0) return {};
  std::optional<std::vector<uint8_t>> record;
  if (change.new_document != nullptr) {
    auto image = new_image_record(descriptor, change, *dimension);
    if (!image) return std::unexpected(std::move(image.error()));
    record = std::move(*image);
  }
  const uint64_t sequence = change.entity.sequence;
  if (!record) return change.fresh() ? Result<void>{} : vamana_remove(db, descriptor, sequence);
  if (change.fresh()) return vamana_insert(db, descriptor, sequence, std::move(*record));
  return replace_vamana_node(db, descriptor, sequence, std::move(*record));
}

}  // namespace dravino::engine::index::vector
