/*
 * Opens a database for writing by handing the store two callbacks, one that writes a first catalog
 * header and one that reads an existing one. Whichever runs leaves its header in a variable of
 * `open_database`, which then builds the Database from that header's limits and index fields.
 * Creation limits are validated before the store is opened.
 */
#include "core/engine/collections/database_open.h"

#include "core/engine/store/pagewal/resource_limits.h"
#include "core/kernel/fault.h"

namespace dravino::engine::collections {

using store::pagewal::PageWalStore;

store::pagewal::OpenHooks catalog_hooks(std::optional<kernel::ResourceLimits> creation_limits,
                                        std::optional<TypedCollectionHeader>& header) {
  store::pagewal::OpenHooks hooks;
  // The limits are captured by value but the header by reference, so the caller's variable must
  // outlive the hooks.
  hooks.create_catalog = [creation_limits, &header](PageWalStore& store) -> Result<void> {
    // Without index fields the header takes the "ZQCOLL1" encoding; they are added when a feature
    // is first admitted.
    const TypedCollectionHeader fresh{{1, 1}, std::nullopt, creation_limits};
    const auto slot = fresh.encode();
    for (const auto& key : header_copy_keys()) {
      if (auto r = lift(store.put(key, slot)); !r) return r;
    }
    if (creation_limits) {
      const auto& l = *creation_limits;
      if (auto r = lift(store.set_allowances(l.data_bytes, l.wal_bytes, l.tracked_pages)); !r) return r;
    }
    header = fresh;
    return {};
  };
  hooks.open_catalog = [&header](PageWalStore& store) -> Result<std::optional<kernel::ResourceLimits>> {
    auto loaded = load_collection_header(store);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // The index catalog is checked first, so `header` is not assigned when the check fails.
    if (auto r = Database::load_index_catalog(store, *loaded); !r) return std::unexpected(std::move(r.error()));
    header = *loaded;
    return loaded->limits;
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
  std::optional<TypedCollectionHeader> header;
  auto store = store::pagewal::open_writer_store(directory, config, catalog_hooks(creation_limits, header));
  if (!store) return std::unexpected(std::move(store.error()));
  kernel::check(header.has_value(), "a writer open runs one of the catalog hooks");
  // For an existing database these are the limits from its stored header, not `creation_limits`.
  return Database::create(std::move(*store), AccessMode::Writer, header->limits, header->index_fields);
}

}  // namespace dravino::engine::collections
