// Index upkeep on one row change: every index of the collection that is not
// being dropped, building ones included, in index-id order. Each family's
// step lives in its family's folder. Each step
// writes only the difference between what the two images contribute.
//
// A row image an index cannot file is refused before the row's first write,
// by the same reader of the indexed value that the family's upkeep uses, so
// the rule is stated once and the refusal costs no rollback. A unique clash
// is the one refusal left to the upkeep: only the postings already filed can
// show it.
#include "core/engine/writes/index_checks.h"

#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/index/scalar/scalar_upkeep.h"
#include "core/engine/index/spatial/geometry_upkeep.h"
#include "core/engine/index/spatial/indexed_geometry.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/spatial/point_upkeep.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/vector/exact_upkeep.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_upkeep.h"

namespace dravino::engine::writes {

namespace {

using database::Database;
using database::RowChange;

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

template <typename T>
Result<void> refusal_of(const Result<T>& read) {
  if (!read) return std::unexpected(read.error());
  return {};
}

// The family's own reading of the value the row files in the index. The
// vector families read only what the row encoder has already checked (the
// lanes' count and finiteness), so a caller's value meets no refusal there.
Result<void> check_index_entry(const catalog::IndexDescriptor& descriptor, const JsonValue& document) {
  switch (descriptor.family) {
    case catalog::IndexFamily::Scalar: return refusal_of(index::scalar::scalar_index_value(descriptor, document));
    case catalog::IndexFamily::Text: return refusal_of(index::text::indexed_text_of(document, descriptor.field));
    case catalog::IndexFamily::SpatialPoint:
      return refusal_of(index::spatial::indexed_point_from_geojson(document, descriptor.field));
    case catalog::IndexFamily::SpatialGeometry:
      return refusal_of(index::spatial::indexed_geometry_of_row(document, descriptor.field));
    case catalog::IndexFamily::ExactVector:
    case catalog::IndexFamily::QuantizedVector:
    case catalog::IndexFamily::VamanaGraph: return {};
  }
  return std::unexpected(Error::corrupt("index family"));
}

// Calls `on_index` on each index of the collection that is not being
// dropped, in index-id order, until one fails. The list of the collection
// written last is reused while the catalog generation stands; a descriptor
// rewrite (a moved root) moves it on.
template <typename OnIndex>
Result<void> for_each_live_index(Database& db, uint32_t collection, OnIndex on_index) {
  auto cached = db.take_index_registry_cache();
  if (!cached || cached->collection != collection || cached->generation != db.catalog_generation()) {
    auto indexes = db.live_collection_indexes(collection);
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    cached = database::IndexRegistryCache{collection, db.catalog_generation(), std::move(*indexes)};
  }
  for (auto& descriptor : cached->indexes) {
    if (descriptor.lifecycle.state == catalog::IndexState::Dropping) continue;
    if (auto r = on_index(descriptor); !r) return r;
  }
  if (cached->generation == db.catalog_generation()) db.put_index_registry_cache(std::move(*cached));
  return {};
}

}  // namespace

Result<void> check_index_entries(Database& db, uint32_t collection, const JsonValue& document) {
  return for_each_live_index(db, collection, [&](const catalog::IndexDescriptor& descriptor) {
    return check_index_entry(descriptor, document);
  });
}

}  // namespace dravino::engine::writes

namespace dravino::engine::database {

Result<void> Database::maintain_indexes(const RowChange& change) {
  return writes::for_each_live_index(*this, change.entity.collection.value, [&](catalog::IndexDescriptor& descriptor) {
    return writes::maintain_index(*this, descriptor, change);
  });
}

}  // namespace dravino::engine::database
