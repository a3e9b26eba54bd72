// The Database's core: construction, the poisoned mark and the write gate
// with the writes that pass it, the prefix probe, the index registry cache
// and the layouts.
#include "core/engine/database/database.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/kernel/fault.h"

namespace dravino::engine::database {

// Uses `new` because the constructor is private and `std::make_unique` could not reach it. `store`
// must not be null, since the constructor dereferences it at once.
std::unique_ptr<Database> Database::create(std::unique_ptr<Store> store, AccessMode mode,
                                           std::optional<kernel::ResourceLimits> limits,
                                           std::optional<catalog::IndexFields> index_fields) {
  return std::unique_ptr<Database>(new Database(std::move(store), mode, limits, index_fields));
}

Database::Database(std::unique_ptr<Store> store, AccessMode mode, std::optional<kernel::ResourceLimits> limits,
                   std::optional<catalog::IndexFields> index_fields)
    : store_(std::move(store)),
      directory_(store_->directory()),
      mode_(mode),
      clock_(system_clock()),
      limits_(limits),
      index_fields_(index_fields) {
  // Both graph tags count into one group, so a write to either a node or an adjacency record moves
  // `graph_generation()` on.
  store_->watch_first_byte(catalog::tag::VAMANA_NODE, GRAPH_KEYS);
  store_->watch_first_byte(catalog::tag::VAMANA_ADJACENCY, GRAPH_KEYS);
  store_->watch_first_byte(catalog::tag::LIVE_ROW_COUNT, LIVE_COUNT_KEYS);
  store_->watch_first_byte(catalog::tag::COLLECTION_NAME, NAME_KEYS);
  for (uint8_t tag : {catalog::tag::HEADER_OR_LAYOUT, catalog::tag::COLLECTION, catalog::tag::INDEX_DESCRIPTOR,
                      catalog::tag::INDEX_OWNER, catalog::tag::INDEX_REGISTRY, catalog::tag::GRAPH_HEADER,
                      catalog::tag::GRAPH_NAME, catalog::tag::EARLIER_LAYOUT, catalog::tag::INDEX_NAME,
                      catalog::tag::GRAPH_NAME_LOOKUP}) {
    store_->watch_first_byte(tag, CATALOG_KEYS);
  }
}

Database::~Database() = default;

Result<void> Database::check_not_poisoned() const {
  if (poisoned_) return std::unexpected(Error::failed());
  return {};
}

// A refused call returns before the cache and the generation are touched. A passed one changes
// both before the caller's write, so even a write that then fails leaves no descriptor cached from
// before it.
Result<Database::Store*> Database::begin_store_write() {
  if (poisoned_) return std::unexpected(Error::failed());
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  index_descriptor_cache_.clear();
  ++store_generation_;
  return store_.get();
}

Result<void> Database::gated_put(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  auto store = begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  return store::lift((*store)->put(key, value));
}

// Stops at the first failure, which can leave earlier copies written. It does not set the poisoned
// mark itself; that is left to the caller.
Result<void> Database::put_copies(const catalog::CopyKeys& keys, std::span<const uint8_t> bytes) {
  for (const auto& key : keys) {
    if (auto r = gated_put(key, bytes); !r) return r;
  }
  return {};
}

Result<bool> Database::prefix_has_keys(std::span<const uint8_t> prefix) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  return store::pagewal::prefix_present(*store_, prefix);
}

// Emptying the cache is not enough: a list taken out earlier can be put back afterwards, and only
// its older generation number then shows that it is stale.
void Database::invalidate_index_cache() {
  ++catalog_generation_;
  registry_cache_.reset();
}

// Leaves the cache empty, so a second take before the put finds nothing.
std::optional<IndexRegistryCache> Database::take_index_registry_cache() {
  return std::exchange(registry_cache_, std::nullopt);
}

void Database::put_index_registry_cache(IndexRegistryCache cache) { registry_cache_ = std::move(cache); }

Result<std::shared_ptr<const store::Layout>> Database::layout(uint32_t layout_id) {
  // Checked before the cache, so a poisoned Database refuses even a layout it still holds.
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  if (layout_cache_ && layout_cache_->id == layout_id) return layout_cache_;
  auto layout = catalog::read_three_copies<store::Layout>(
      *store_, catalog::layout_copy_keys(layout_id),
      [&](std::span<const uint8_t> bytes) { return catalog::decode_layout_copy(layout_id, bytes); });
  if (!layout) return std::unexpected(std::move(layout.error()));
  // The cache holds one layout. Replacing it leaves earlier callers' pointers valid, because they
  // share ownership.
  layout_cache_ = std::make_shared<const store::Layout>(std::move(*layout));
  return layout_cache_;
}

Result<void> Database::write_layout(const store::Layout& layout) {
  // The upper bound keeps the narrowing below lossless: id 4294967297 would otherwise become 1 and
  // be written under layout 1's keys.
  kernel::check(layout.id != 0 && layout.id <= UINT32_MAX, "layout ids are nonzero 32-bit numbers");
  auto descriptor = layout.encode_descriptor();
  if (!descriptor) return std::unexpected(descriptor.error().invalid_input());
  const auto id = static_cast<uint32_t>(layout.id);
  // Decodes the fresh bytes as `layout()` would, before the first put, so the check comes while
  // nothing is written yet.
  catalog::check_readable(catalog::decode_layout_copy(id, *descriptor), "layout");
  if (auto r = put_copies(catalog::layout_copy_keys(id), *descriptor); !r) return r;
  // Makes the next `layout(id)` read the new copies instead of returning the cached old
  // descriptor.
  if (layout_cache_ && layout_cache_->id == id) layout_cache_.reset();
  return {};
}

// Only marks the transaction; each store write that follows must still pass `begin_store_write`.
Result<void> Database::start_write() {
  if (poisoned_) return std::unexpected(Error::failed());
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  pending_writes_ = true;
  return {};
}

Result<bool> Database::gated_remove(std::span<const uint8_t> key) {
  auto store = begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  return store::lift((*store)->remove(key));
}

// The generation moves on once for the whole batch: three keys add 1 here, but 3 through
// `gated_remove`.
Result<void> Database::gated_remove_each(std::span<const std::span<const uint8_t>> keys) {
  auto store = begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  return store::lift((*store)->remove_each(keys));
}

}  // namespace dravino::engine::database
