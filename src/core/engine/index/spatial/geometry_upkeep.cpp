/*
 * Produces geometry index entries along two paths, a live row change and a stored row read during
 * a build. Both check the descriptor first and both use geometry_cover_of_row, so equal field
 * values give equal entries whichever path filed them.
 */
#include "core/engine/index/spatial/geometry_upkeep.h"

#include "core/engine/index/spatial/indexed_geometry.h"
#include "core/engine/index/spatial/spatial_descriptors.h"
#include "core/engine/index/spatial/stored_entries.h"

namespace dravino::engine::index::spatial {

// A changed box rewrites every entry, kept cells included: each carries it.
Result<void> maintain_geometry_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                     const database::RowChange& change) {
  if (auto ok = check_geometry_descriptor(descriptor); !ok) return ok;
  return maintain_row_entries(db, descriptor, change, geometry_cover_of_row);
}

Result<GeometryCover> geometry_entries_of_row(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                              uint64_t sequence, std::span<const uint8_t> row) {
  if (auto ok = check_geometry_descriptor(descriptor); !ok) return std::unexpected(std::move(ok.error()));
  // The row bytes become a document before the cover is computed; a failure here is returned as an
  // error, not as an empty cover, which would mean a row without geometry.
  auto document = stored_row_document(db, row, descriptor.field, store::Kind::Geo,
                                      "historical indexed geometry field changed kind");
  if (!document) return std::unexpected(std::move(document.error()));
  return geometry_cover_of_row(descriptor.id, sequence, *document, descriptor.field);
}

}  // namespace dravino::engine::index::spatial
