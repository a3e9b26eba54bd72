/*
 * Checks a store's catalog and builds a Database over the store. open_database passes two hooks to
 * the store's writer open; the one that runs fills the shared `opened` slot, either by writing a
 * fresh header or by reading the existing one, and the Database is then made from that slot. The
 * two catalog checks run in order, open_catalog first and then find_dropping_collection on the
 * header it returned. Rollback runs the same pair, so they work from the store alone.
 */
#include "core/engine/database/open.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/engine/store/pagewal/resource_limits.h"
#include "core/kernel/fault.h"

namespace dravino::engine::database {

using store::pagewal::PageWalStore;
using store::pagewal::Walk;

Result<catalog::TypedCollectionHeader> Database::open_catalog(Store& store) {
  auto header = catalog::load_collection_header(store);
  if (!header) return header;
  // A failure in the index or graph catalog refuses the whole catalog, even though the header
  // itself was read.
  if (auto r = load_index_catalog(store, *header); !r) return std::unexpected(std::move(r.error()));
  if (auto r = load_graph_catalog(store, *header); !r) return std::unexpected(std::move(r.error()));
  return header;
}

Result<std::optional<uint32_t>> Database::find_dropping_collection(Store& store,
                                                                   const catalog::TypedCollectionHeader& header) {
  // The header's flag spares the walk: without index fields, or with the bit clear, no descriptor
  // is read and the answer is none.
  if (!header.index_fields || (header.index_fields->features & catalog::FEATURE_DROP_IN_FLIGHT) == 0)
    return std::nullopt;
  // The first copies of the collection descriptors, 01 00 I(collection), in
  // ascending collection order.
  const uint8_t first_copies[] = {catalog::tag::COLLECTION, 0};
  std::optional<uint32_t> dropping;
  auto walked = store::pagewal::walk_prefix(store, first_copies, [&](const kernel::EntryView& entry) -> Result<Walk> {
    size_t position = sizeof first_copies;
    auto collection = catalog::decode_key_collection(entry.key, position);
    if (!collection) return std::unexpected(std::move(collection.error()));
    // A key must be exactly the two prefix bytes and one nonzero collection id; an id of 0 or any
    // byte left over is corruption.
    if (*collection == 0 || position != entry.key.size()) return std::unexpected(Error::corrupt("catalog replica key"));
    // The walked entry supplies only the id. The descriptor comes from the catalog's loader, not
    // from this one copy's value.
    auto descriptor = catalog::load_collection_descriptor(store, *collection);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    if (!descriptor->drop_state) return Walk::Continue;
    dropping = *collection;
    return Walk::Stop;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (dropping) return dropping;
  return std::unexpected(Error::corrupt("collection header declares a drop in flight and no collection is DROPPING"));
}

// The hooks capture `opened` by reference, so it must outlive them; the limits are captured by
// value.
store::pagewal::OpenHooks catalog_hooks(std::optional<kernel::ResourceLimits> creation_limits,
                                        std::optional<OpenedCatalog>& opened) {
  store::pagewal::OpenHooks hooks;
  hooks.create_catalog = [creation_limits, &opened](PageWalStore& store) -> Result<void> {
    const catalog::TypedCollectionHeader fresh{{1, 1}, std::nullopt, creation_limits};
    const auto slot = fresh.encode();
    for (const auto& key : catalog::header_copy_keys()) {
      if (auto r = store::lift(store.put(key, slot)); !r) return r;
    }
    if (creation_limits) {
      // Storing the limits in the header does not apply them to the running store, so they are set
      // here as well.
      const auto& l = *creation_limits;
      if (auto r = store::lift(store.set_allowances(l.data_bytes, l.wal_bytes, l.tracked_pages)); !r) return r;
    }
    opened = OpenedCatalog{fresh, std::nullopt};
    return {};
  };
  hooks.open_catalog = [&opened](PageWalStore& store) -> Result<std::optional<kernel::ResourceLimits>> {
    auto header = Database::open_catalog(store);
    if (!header) return std::unexpected(std::move(header.error()));
    auto dropping = Database::find_dropping_collection(store, *header);
    if (!dropping) return std::unexpected(std::move(dropping.error()));
    opened = OpenedCatalog{*header, *dropping};
    // These are the stored header's limits, or none if it has none; creation_limits plays no part
    // on this path.
    return header->limits;
  };
  return hooks;
}

Result<std::unique_ptr<Database>> open_database(const std::filesystem::path& directory,
                                                const store::pagewal::StoreConfig& config,
                                                std::optional<kernel::ResourceLimits> creation_limits) {
  if (creation_limits) {
    if (auto valid = store::pagewal::validate_resource_limits(*creation_limits); !valid) {
      return std::unexpected(Error::from_kernel(std::move(valid.error())));
    }
  }
  std::optional<OpenedCatalog> opened;
  auto store = store::pagewal::open_writer_store(directory, config, catalog_hooks(creation_limits, opened));
  if (!store) return std::unexpected(std::move(store.error()));
  kernel::check(opened.has_value(), "a writer open runs one of the catalog hooks");
  const catalog::TypedCollectionHeader& header = opened->header;
  auto db = Database::create(std::move(*store), AccessMode::Writer, header.limits, header.index_fields);
  db->set_drop_in_flight(opened->drop_in_flight);
  return db;
}

}  // namespace dravino::engine::database
