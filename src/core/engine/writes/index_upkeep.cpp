// Index upkeep on one row change: every index of the collection that is not
// being dropped, building ones included, in index-id order. Each family's
// step lives in its family's folder. Each step
// writes only the difference between what the two images contribute.
#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_upkeep.h"
#include "core/engine/index/spatial/geometry_upkeep.h"
#include "core/engine/index/spatial/point_upkeep.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/vector/exact_upkeep.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_upkeep.h"

namespace dravino::engine::database {

namespace {

Result<void> maintain_index(Database& db, catalog::IndexDescriptor& descriptor, const RowChange& change) {
  switch (descriptor.family) {
    case catalog::IndexFamily::Scalar: return index::scalar::maintain_scalar_index(db, descriptor, change);
    case catalog::IndexFamily::Text: return index::text::maintain_text_index(db, descriptor, change);
    case catalog::IndexFamily::ExactVector: return index::vector::maintain_exact_vector_index(db, descriptor, change);
    case catalog::IndexFamily::QuantizedVector:
      return index::vector::maintain_quantized_vector_index(db, descriptor, change);
    case catalog::IndexFamily::VamanaGraph: return index::vector::maintain_vamana_index(db, descriptor, change);
    case catalog::IndexFamily::SpatialPoint: return index::spatial::maintain_point_index(db, descriptor, change);
    case catalog::IndexFamily::SpatialGeometry: return index::spatial::maintain_geometry_index(db, descriptor, change);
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
    if (descriptor.lifecycle.state == catalog::IndexState::Dropping) continue;
    if (auto r = maintain_index(*this, descriptor, change); !r) return r;
  }
  if (cached->generation == catalog_generation_) put_index_registry_cache(std::move(*cached));
  return {};
}

}  // namespace dravino::engine::database
