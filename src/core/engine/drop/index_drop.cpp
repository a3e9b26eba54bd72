// The index drop. begin_drop_index marks the index dropping; each
// drop_index_step then removes at most 256 of its entries, emptying its
// family's keyspaces in a fixed order, until a step finds fewer than that:
// this last step also gives up the per-index tree's last page (emptying the
// tree key by key let its rebalancing retire the others) and deletes the
// index's catalog records. Progress is kept nowhere: a step after a crash
// simply collects what is left.
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::database {

namespace {

using Key = std::vector<uint8_t>;

// The keyspaces that hold the index's entries, in the order they are emptied.
std::vector<Key> entry_prefixes(const catalog::IndexDescriptor& descriptor) {
  const uint64_t id = descriptor.id;
  switch (descriptor.family) {
    case catalog::IndexFamily::Scalar: return {catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, id)};
    case catalog::IndexFamily::ExactVector: return {index::vector::exact_vector_prefix(id)};
    case catalog::IndexFamily::SpatialPoint: return {index::spatial::index_posting_prefix(id)};
    case catalog::IndexFamily::Text: {
      std::vector<Key> prefixes;
      for (const uint8_t t :
           {catalog::tag::TEXT_POSTING, catalog::tag::TEXT_NORM, catalog::tag::TEXT_TERM_STATS,
            catalog::tag::TEXT_CORPUS_STATS, catalog::tag::TEXT_SEGMENT, catalog::tag::TEXT_NORM_BLOCK}) {
        prefixes.push_back(index::text::text_key_prefix(t, id));
      }
      return prefixes;
    }
    case catalog::IndexFamily::QuantizedVector: return {index::vector::quantized_vector_prefix(id)};
    case catalog::IndexFamily::SpatialGeometry: return {index::spatial::geometry_posting_prefix(id)};
    case catalog::IndexFamily::VamanaGraph:
      return {index::vector::vamana_node_prefix(id), index::vector::vamana_adjacency_prefix(id)};
  }
  return {};
}

}  // namespace

Result<void> Database::begin_drop_index(uint64_t index) {
  if (auto r = start_write(); !r) return r;
  auto descriptor = index_descriptor(index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  descriptor->lifecycle = catalog::IndexLifecycle{catalog::IndexState::Dropping, 0};
  if (auto r = write_index_descriptor(*descriptor); !r) return poison_with<void>(std::move(r.error()));
  return {};
}

Result<bool> Database::drop_index_step(uint64_t index) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  auto descriptor = index_descriptor(index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (descriptor->lifecycle.state != catalog::IndexState::Dropping) {
    return std::unexpected(Error::invalid_input("call begin_drop_index first"));
  }
  // Text entries always live in the primary tree.
  const std::optional<catalog::PerIndexTree> tree =
      descriptor->family == catalog::IndexFamily::Text ? std::nullopt : descriptor->tree;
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

Result<void> Database::remove_index(uint64_t index) {
  if (auto r = begin_drop_index(index); !r) return r;
  while (true) {
    auto gone = drop_index_step(index);
    if (!gone) return std::unexpected(std::move(gone.error()));
    if (auto r = commit(); !r) return r;
    if (*gone) return {};
  }
}

Result<void> Database::remove_dropped_index(const catalog::IndexDescriptor& descriptor) {
  if (descriptor.tree && descriptor.tree->root != 0) {
    auto store = begin_store_write();
    if (!store) return std::unexpected(std::move(store.error()));
    if (auto r = store::lift((*store)->free_empty_tree(descriptor.tree->tree_id, descriptor.tree->root)); !r) return r;
  }
  invalidate_index_cache();
  const catalog::CopyKeys copies = catalog::index_copy_keys(descriptor.id);
  std::vector<Key> records(copies.begin(), copies.end());
  records.push_back(catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, descriptor.id));
  records.push_back(catalog::index_registry_key(descriptor.collection, descriptor.id));
  records.push_back(catalog::index_name_key(descriptor.collection, descriptor.name));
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

}  // namespace dravino::engine::database
