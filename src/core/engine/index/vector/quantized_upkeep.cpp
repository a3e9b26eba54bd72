/*
 * Turns row vectors into int8 records and keeps a quantized index in step with its rows. A changed
 * row goes through new_image_record and its result to write_entry_difference under the row's key,
 * while a stored row goes through build_quantized_record, which hands the record back unwritten.
 * Both paths check the descriptor's dimension, fetch the vector with its locator and end in
 * quantize_vector, so the same vector and locator give the same record either way.
 */
#include "core/engine/index/vector/quantized_upkeep.h"

#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::index::vector {

namespace {


}  // namespace

Result<std::optional<std::vector<uint8_t>>> new_image_record(const IndexDescriptor& descriptor,
                                                             const database::RowChange& change, size_t dimension) {
  auto vector = new_image_vector(descriptor, change);
  if (!vector) return std::unexpected(std::move(vector.error()));
  // No value for the field is a success with an empty optional, kept apart from an error so that
  // the caller can go on to a row without an entry.
  if (!*vector) return std::nullopt;
  auto record = quantize_vector((*vector)->locator, (*vector)->lanes, dimension);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::move(*record);
}

Result<void> maintain_quantized_vector_index(Database& db, IndexDescriptor& descriptor,
                                             const database::RowChange& change) {
  // Stays empty when the change has no new document or the new image has no vector; both mean the
  // row should have no entry.
  std::optional<std::vector<uint8_t>> desired;
  if (change.new_document != nullptr) {
    auto dimension = vector_index_dimension(descriptor, IndexFamily::QuantizedVector, kQuantizedDescriptorRefusal);
    if (!dimension) return std::unexpected(std::move(dimension.error()));
    auto record = new_image_record(descriptor, change, *dimension);
    if (!record) return std::unexpected(std::move(record.error()));
    desired = std::move(*record);
  }
  // Reached only once the record is complete, so a refused descriptor or a failed quantization
  // returns before this write.
  return write_entry_difference(db, quantized_vector_key(descriptor.id, change.entity.sequence), desired,
                                change.fresh());
}

Result<std::optional<std::vector<uint8_t>>> build_quantized_record(Database& db, const IndexDescriptor& descriptor,
                                                                   IndexFamily family, std::string_view refusal,
                                                                   uint64_t sequence, uint32_t collection,
                                                                   std::span<const uint8_t> row) {
  // The descriptor is checked before the row is read, so a wrong family fails with the caller's
  // refusal even for a row without a vector.
  auto dimension = vector_index_dimension(descriptor, family, refusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  auto vector = stored_row_vector(db, descriptor, sequence, collection, row);
  if (!vector) return std::unexpected(std::move(vector.error()));
  if (!*vector) return std::nullopt;
  auto record = quantize_vector((*vector)->locator, (*vector)->lanes, *dimension);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::move(*record);
}

Result<std::optional<std::vector<uint8_t>>> build_quantized_entries(Database& db, const IndexDescriptor& descriptor,
                                                                    uint64_t sequence, uint32_t collection,
                                                                    std::span<const uint8_t> row) {
  return build_quantized_record(db, descriptor, IndexFamily::QuantizedVector, kQuantizedDescriptorRefusal, sequence,
                                collection, row);
}

Result<uint16_t> check_quantized_locator(Database& db, const IndexDescriptor& descriptor, uint32_t layout,
                                         uint16_t ordinal) {
  // Only the check matters here and the dimension itself is dropped: a descriptor of another
  // family is refused before its locator is looked at.
  if (auto dimension = vector_index_dimension(descriptor, IndexFamily::QuantizedVector, kQuantizedDescriptorRefusal);
      !dimension) {
    return std::unexpected(std::move(dimension.error()));
  }
  return check_vector_locator(db, descriptor, layout, ordinal, "quantized vector locator field/layout mismatch");
}

}  // namespace dravino::engine::index::vector
