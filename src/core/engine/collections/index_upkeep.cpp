// Index upkeep on one row change: every index of the collection that is not
// being dropped, building ones included, in index-id order. The scalar step
// is here; each other family's step lives in its own folder. Each step
// writes only the difference between what the two images contribute.
#include "core/engine/collections/index_upkeep.h"

#include "core/engine/collections/database.h"
#include "core/engine/collections/scalar_postings.h"

namespace dravino::engine::collections {

namespace {

// The unique check runs before this index is touched; the indexes before it
// in the list may already be written, so the caller poisons on any failure.
Result<void> maintain_scalar_index(Database& db, IndexDescriptor& descriptor, const RowChange& change) {
  std::optional<std::vector<uint8_t>> old_key;
  std::optional<std::vector<uint8_t>> new_key;
  if (change.old_document) {
    auto key = scalar_index_value(descriptor, *change.old_document);
    if (!key) return std::unexpected(std::move(key.error()));
    old_key = std::move(*key);
  }
  if (change.new_document) {
    auto key = scalar_index_value(descriptor, *change.new_document);
    if (!key) return std::unexpected(std::move(key.error()));
    new_key = std::move(*key);
  }
  if (old_key == new_key) return {};
  const uint64_t sequence = change.entity.sequence;
  if (new_key) {
    if (auto r = db.check_unique_entry(descriptor, *new_key, sequence); !r) return r;
  }
  if (old_key) {
    auto removed = db.delete_index_entry(descriptor, scalar_posting_key(descriptor.id, *old_key, sequence));
    if (!removed) return std::unexpected(std::move(removed.error()));
  }
  if (!new_key) return {};
  return db.put_index_entry(descriptor, scalar_posting_key(descriptor.id, *new_key, sequence), {});
}

Result<void> maintain_index(Database& db, IndexDescriptor& descriptor, const RowChange& change) {
  switch (descriptor.family) {
    case IndexFamily::Scalar: return maintain_scalar_index(db, descriptor, change);
    case IndexFamily::Text: return index::text::maintain_text_index(db, descriptor, change);
    case IndexFamily::ExactVector: return index::vector::maintain_exact_vector_index(db, descriptor, change);
    case IndexFamily::QuantizedVector: return index::vector::maintain_quantized_vector_index(db, descriptor, change);
    case IndexFamily::VamanaGraph: return index::vector::maintain_vamana_index(db, descriptor, change);
    case IndexFamily::SpatialPoint: return index::spatial::maintain_point_index(db, descriptor, change);
    case IndexFamily::SpatialGeometry: return index::spatial::maintain_geometry_index(db, descriptor, change);
  }
  return std::unexpected(Error::corrupt("index family"));
}

}  // namespace

Result<void> Database::maintain_indexes(const RowChange& change) {
  const uint32_t collection = change.entity.collection.value;
  // The list of the collection written last is reused while the catalog
  // generation stands; a descriptor rewrite (a moved root) moves it on.
  auto cached = take_index_registry_cache();
  if (!cached || cached->collection != collection || cached->generation != catalog_generation_) {
    auto indexes = live_collection_indexes(collection);
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    cached = IndexRegistryCache{collection, catalog_generation_, std::move(*indexes)};
  }
  for (auto& descriptor : cached->indexes) {
    if (descriptor.lifecycle.state == IndexState::Dropping) continue;
    if (auto r = maintain_index(*this, descriptor, change); !r) return r;
  }
  if (cached->generation == catalog_generation_) put_index_registry_cache(std::move(*cached));
  return {};
}

}  // namespace dravino::engine::collections
