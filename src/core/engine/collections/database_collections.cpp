/*
 * Reads and writes collection descriptors, each stored as three copies, behind a cache that holds
 * a single descriptor, the last one read or written successfully. Reads come in two strengths: the
 * raw read also returns a collection whose drop is under way, while the live read refuses it.
 * Index lists and the collection summary go through the live read.
 */
#include <fmt/format.h>

#include "core/engine/collections/database.h"

namespace dravino::engine::collections {

Result<CollectionDescriptor> Database::read_collection_descriptor(uint32_t collection) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  if (descriptor_cache_ && descriptor_cache_->id == collection) return *descriptor_cache_;
  auto descriptor = read_three_copies<CollectionDescriptor>(
      *store_, collection_copy_keys(collection), [&](std::span<const uint8_t> slot) -> Result<CollectionDescriptor> {
        auto decoded = CollectionDescriptor::decode(slot);
        // Checked inside the decoder, so a well-formed record of another collection fails as a
        // copy and is not returned under this id.
        if (decoded && decoded->id != collection) return std::unexpected(Error::corrupt("catalog identity"));
        return decoded;
      });
  if (!descriptor) return descriptor;
  // All copies agree here, so a format the header never admitted is not a
  // damaged copy but a catalog that cannot be trusted.
  if (descriptor->drop_state && !has_feature(FEATURE_DROP_IN_FLIGHT)) {
    return std::unexpected(Error::corrupt("DROPPING catalog record without feature admission"));
  }
  if (descriptor->schema && !has_feature(FEATURE_SCHEMAS)) {
    return std::unexpected(Error::corrupt("schema-qualified catalog record without feature admission"));
  }
  // Cached only after the feature checks, which a cache hit skips.
  descriptor_cache_ = *descriptor;
  return descriptor;
}

Result<void> Database::write_collection_descriptor(const CollectionDescriptor& descriptor) {
  auto slot = descriptor.encode();
  if (!slot) return std::unexpected(std::move(slot.error()));
  if (auto r = put_copies(collection_copy_keys(descriptor.id), *slot); !r) return r;
  // Replaces whatever the cache held, so a read right after the write sees the new descriptor.
  descriptor_cache_ = descriptor;
  return {};
}

Result<CollectionDescriptor> Database::live_collection(uint32_t collection) {
  auto descriptor = read_collection_descriptor(collection);
  // A failed read and a live descriptor leave by the same return; only a drop in progress goes on
  // to the refusal.
  if (!descriptor || !descriptor->drop_state) return descriptor;
  const auto& drop = *descriptor->drop_state;
  return std::unexpected(Error::invalid_input_owned(
      fmt::format("collection `{}` is DROPPING (phase {}, {} entries removed): it holds no readable state and "
                  "accepts no writes; finish it with drop_collection_step",
                  descriptor->name, drop_phase_name(drop.phase), drop.entries_removed)));
}

Result<std::vector<IndexDescriptor>> Database::live_collection_indexes(uint32_t collection) {
  if (auto descriptor = live_collection(collection); !descriptor) return std::unexpected(std::move(descriptor.error()));
  return index_registry(collection);
}

Result<CollectionInfo> Database::collection_info(uint32_t collection) {
  auto descriptor = live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  auto layout = this->layout(descriptor->layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  CollectionInfo info;
  info.id = collection;
  // Moving out of the descriptor leaves the cache intact, because reads return a copy.
  info.name = std::move(descriptor->name);
  info.schema = descriptor->schema.value_or(std::string(PUBLIC_SCHEMA));
  info.layout_id = descriptor->layout_id;
  // The layout's first column is the key column and is left out: a layout of key, a, b gives a, b.
  // The layout must hold at least one column.
  info.columns.assign((*layout)->columns.begin() + 1, (*layout)->columns.end());
  info.declared_types = std::move(descriptor->declared_types);
  info.column_rules = std::move(descriptor->column_rules);
  info.managed_times = descriptor->managed_times;
  return info;
}

}  // namespace dravino::engine::collections
