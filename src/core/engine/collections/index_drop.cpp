// The index drop. begin_drop_index marks the index dropping; each
// drop_index_step then removes at most 256 of its entries, emptying its
// family's keyspaces in a fixed order, until a step finds fewer than that:
// this last step also gives up the per-index tree's last page (emptying the
// tree key by key let its rebalancing retire the others) and deletes the
// index's catalog records. Progress is kept nowhere: a step after a crash
// simply collects what is left.
#include "core/engine/collections/catalog_bytes.h"
#include "core/engine/collections/database.h"
#include "core/engine/collections/key_space.h"
#include "core/engine/collections/tree_iter.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::collections {

namespace {

using Key = std::vector<uint8_t>;

// The keyspaces that hold the index's entries, in the order they are emptied.
std::vector<Key> entry_prefixes(const IndexDescriptor& descriptor) {
  const uint64_t id = descriptor.id;
  switch (descriptor.family) {
    case IndexFamily::Scalar: return {index_key_prefix(tag::SCALAR_INDEX, id)};
    case IndexFamily::ExactVector: return {index::vector::exact_vector_prefix(id)};
    case IndexFamily::SpatialPoint: return {index::spatial::index_posting_prefix(id)};
    case IndexFamily::Text: {
      std::vector<Key> prefixes;
      for (const uint8_t t : {tag::TEXT_POSTING, tag::TEXT_NORM, tag::TEXT_TERM_STATS, tag::TEXT_CORPUS_STATS,
                              tag::TEXT_SEGMENT, tag::TEXT_NORM_BLOCK}) {
        prefixes.push_back(index::text::text_key_prefix(t, id));
      }
      return prefixes;
    }
    case IndexFamily::QuantizedVector: return {index::vector::quantized_vector_prefix(id)};
    case IndexFamily::SpatialGeometry: return {index::spatial::geometry_posting_prefix(id)};
    case IndexFamily::VamanaGraph:
      return {index::vector::vamana_node_prefix(id), index::vector::vamana_adjacency_prefix(id)};
  }
  return {};
}

}  // namespace

Result<void> Database::begin_drop_index(uint64_t index) {
  if (auto r = start_write(); !r) return r;
  auto descriptor = index_descriptor(index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  descriptor->lifecycle = IndexLifecycle{IndexState::Dropping, 0};
  if (auto r = write_index_descriptor(*descriptor); !r) return poison_with<void>(std::move(r.error()));
  return {};
}

Result<bool> Database::drop_index_step(uint64_t index) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  auto descriptor = index_descriptor(index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (descriptor->lifecycle.state != IndexState::Dropping) {
    return std::unexpected(Error::invalid_input("call begin_drop_index first"));
  }
  // Text entries always live in the primary tree.
  const std::optional<PerIndexTree> tree =
      descriptor->family == IndexFamily::Text ? std::nullopt : descriptor->tree;
  std::vector<Key> keys;
  for (const auto& prefix : entry_prefixes(*descriptor)) {
    if (auto r = collect_prefix_keys(*this, tree, prefix, DROP_STEP_KEYS, keys); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  const bool last = keys.size() < DROP_STEP_KEYS;
  auto removed = [&]() -> Result<void> {
    // A delete that moves the tree's root records the new one in
    // `descriptor`: every later delete, and the last page's check, start
    // from the current root, never from a page the tree has given up.
    for (const auto& key : keys) {
      if (auto r = delete_index_entry(*descriptor, key); !r) return std::unexpected(std::move(r.error()));
    }
    if (last) return remove_dropped_index(*descriptor);
    return {};
  }();
  if (!removed) return poison_with<bool>(std::move(removed.error()));
  return last;
}

Result<void> Database::remove_dropped_index(const IndexDescriptor& descriptor) {
  if (descriptor.tree && descriptor.tree->root != 0) {
    auto store = begin_store_write();
    if (!store) return std::unexpected(std::move(store.error()));
    if (auto r = lift((*store)->free_empty_tree(descriptor.tree->tree_id, descriptor.tree->root)); !r) return r;
  }
  invalidate_index_cache();
  const CopyKeys copies = index_copy_keys(descriptor.id);
  std::vector<Key> records(copies.begin(), copies.end());
  records.push_back(index_key_prefix(tag::INDEX_OWNER, descriptor.id));
  records.push_back(index_registry_key(descriptor.collection, descriptor.id));
  records.push_back(index_name_key(descriptor.collection, descriptor.name));
  for (const auto& key : records) {
    if (auto r = gated_remove(key); !r) return std::unexpected(std::move(r.error()));
  }
  if (!index_fields_) return std::unexpected(Error::corrupt("missing index header"));
  if (index_fields_->count == 0) return std::unexpected(Error::corrupt("index count underflow"));
  auto counters = read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  // The allocator stays: index ids are never reused.
  --index_fields_->count;
  return write_collection_header(counters->next_collection, counters->next_layout);
}

}  // namespace dravino::engine::collections
