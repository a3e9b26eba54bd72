/*
 * Reads the catalog header's counters from the store and writes the header back whole, taking the
 * index fields and limits from memory; admitting a feature is one such read and rewrite.
 */
#include "core/engine/collections/database.h"

namespace dravino::engine::collections {

Result<HeaderCounters> Database::read_collection_header() {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto header = load_collection_header(*store_);
  if (!header) return std::unexpected(std::move(header.error()));
  return header->counters;
}

Result<void> Database::write_collection_header(uint32_t next_collection, uint32_t next_layout) {
  const TypedCollectionHeader header{{next_collection, next_layout}, index_fields_, limits_};
  return put_copies(header_copy_keys(), header.encode());
}

Result<void> Database::admit_feature(uint64_t bit) {
  if (has_feature(bit)) return {};
  // The first admission starts from the defaults: bit 0x2 gives features 0x3 and switches the
  // header to "ZQCOLL2".
  IndexFields fields = index_fields_.value_or(IndexFields{});
  auto counters = read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  fields.features |= bit;
  // Set before the write, which takes the fields from this member.
  index_fields_ = fields;
  return write_collection_header(counters->next_collection, counters->next_layout);
}

}  // namespace dravino::engine::collections
