// The typed-collection header as the Database reads and writes it: the
// counters always from the stored copies, the features it has admitted.
#include "core/engine/database/database.h"

namespace dravino::engine::database {

Result<catalog::HeaderCounters> Database::read_collection_header() {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto header = catalog::load_collection_header(*store_);
  if (!header) return std::unexpected(std::move(header.error()));
  return header->counters;
}

// Only the counters are passed in; the index fields and limits come from the members, so a caller
// changing those must set them first.
Result<void> Database::write_collection_header(uint32_t next_collection, uint32_t next_layout) {
  const catalog::TypedCollectionHeader header{{next_collection, next_layout}, index_fields_, limits_};
  const auto slot = header.encode();
  // The encoded bytes are decoded again before any copy is written, to catch a header that could
  // not be read back.
  catalog::check_readable(catalog::TypedCollectionHeader::decode(slot), "typed-collection header");
  return put_copies(catalog::header_copy_keys(), slot);
}

Result<void> Database::admit_feature(uint64_t bit) {
  if (has_feature(bit)) return {};
  catalog::IndexFields fields = index_fields_.value_or(catalog::IndexFields{});
  // Read before index_fields_ changes, so a failed read leaves the features as they were. The
  // member is then set before the write, which encodes it.
  auto counters = read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  fields.features |= bit;
  index_fields_ = fields;
  return write_collection_header(counters->next_collection, counters->next_layout);
}

}  // namespace dravino::engine::database
