/*
 * Derives a row's entry in the exact index, the locator of its vector, for a changed row and for a
 * stored one. Both paths refuse a wrong descriptor first, then fetch the vector, and take the
 * locator only once the sidecar check has passed the lanes. Maintenance writes the outcome itself,
 * while the build returns it to its caller.
 */
#include "core/engine/index/vector/exact_upkeep.h"

#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/metric.h"

namespace dravino::engine::index::vector {

namespace {


}  // namespace

Result<void> maintain_exact_vector_index(Database& db, IndexDescriptor& descriptor,
                                         const database::RowChange& change) {
  // Stays empty when the change has no new document or the new one holds no vector. The write
  // below still runs then, so that an entry of the old image can go.
  std::optional<std::vector<uint8_t>> desired;
  if (change.new_document != nullptr) {
    auto dimension = vector_index_dimension(descriptor, IndexFamily::ExactVector, kExactDescriptorRefusal);
    if (!dimension) return std::unexpected(std::move(dimension.error()));
    auto vector = new_image_vector(descriptor, change);
    if (!vector) return std::unexpected(std::move(vector.error()));
    if (*vector) {
      if (auto checked = check_exact_vector_sidecar((*vector)->lanes, *dimension); !checked) return checked;
      desired.emplace((*vector)->locator.begin(), (*vector)->locator.end());
    }
  }
  // Reached only after the checks, so a refused vector leaves the entry as it was.
  return write_entry_difference(db, exact_vector_key(descriptor.id, change.entity.sequence), desired, change.fresh());
}

Result<std::optional<LocatorBytes>> build_exact_vector_entries(Database& db, const IndexDescriptor& descriptor,
                                                               uint64_t sequence, uint32_t collection,
                                                               std::span<const uint8_t> row) {
  auto dimension = vector_index_dimension(descriptor, IndexFamily::ExactVector, kExactDescriptorRefusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  auto vector = stored_row_vector(db, descriptor, sequence, collection, row);
  if (!vector) return std::unexpected(std::move(vector.error()));
  if (!*vector) return std::nullopt;
  if (auto checked = check_exact_vector_sidecar((*vector)->lanes, *dimension); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return (*vector)->locator;
}

}  // namespace dravino::engine::index::vector
