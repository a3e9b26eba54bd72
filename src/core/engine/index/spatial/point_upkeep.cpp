/*
 * Derives point postings from rows, for single row changes and for index builds. Both paths check
 * the descriptor first and end in point_posting_for_row, so the same point gives the same key and
 * value either way.
 */
#include "core/engine/index/spatial/point_upkeep.h"

#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/spatial/spatial_descriptors.h"
#include "core/engine/index/spatial/stored_entries.h"

namespace dravino::engine::index::spatial {

Result<void> maintain_point_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                  const database::RowChange& change) {
  if (auto ok = check_point_descriptor(descriptor); !ok) return ok;
  // point_entries_of_row is passed as the function that turns a row into entries; the shared
  // upkeep does the rest.
  return maintain_row_entries(db, descriptor, change, point_entries_of_row);
}

Result<std::optional<IndexEntry>> build_point_postings(database::Database& db,
                                                       const catalog::IndexDescriptor& descriptor, uint64_t sequence,
                                                       std::span<const uint8_t> row) {
  if (auto ok = check_point_descriptor(descriptor); !ok) return std::unexpected(std::move(ok.error()));
  auto document = stored_row_document(db, row, descriptor.field, store::Kind::Point,
                                      "historical indexed point field changed kind");
  if (!document) return std::unexpected(std::move(document.error()));
  // The stored row is first turned into a JSON document so that the reader used by upkeep, with
  // its refusals, applies here too.
  auto point = indexed_point_from_geojson(*document, descriptor.field);
  if (!point) return std::unexpected(std::move(point.error()));
  if (!*point) return std::nullopt;
  return point_posting_for_row(descriptor.id, sequence, **point);
}

}  // namespace dravino::engine::index::spatial
