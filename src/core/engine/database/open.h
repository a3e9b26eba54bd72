// Opening a database directory for writing, the engine's side: the store's
// writer open (store/pagewal/store_open.h) with the catalog's hooks, then the
// Database over the opened store.
//
// A new database gets its typed-collection header ("ZQCOLL1", next
// collection and layout ids 1, the creation limits if any) in the same
// commit as its empty primary tree. An existing one opens only when its
// whole catalog passes the check of Database::open_catalog and a drop the
// header declares in flight is found; both run before the open writes
// anything, so a refused database is left as it was. The header's limits
// become the store's allowances.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/store_config.h"
#include "core/engine/store/pagewal/store_open.h"
#include "core/kernel/resource_limits.h"

namespace dravino::engine::database {

// What the open found of the catalog: the header it wrote or read, and the
// collection whose drop is in flight.
struct OpenedCatalog {
  catalog::TypedCollectionHeader header;
  std::optional<uint32_t> drop_in_flight;
};

// The hooks of the writer open; `opened` receives what the open found.
store::pagewal::OpenHooks catalog_hooks(std::optional<kernel::ResourceLimits> creation_limits,
                                        std::optional<OpenedCatalog>& opened);

// `creation_limits` bound a database this open creates, and are kept in its
// header; an existing database keeps the limits it was created with.
// Limits the store cannot serve are refused before anything is created.
Result<std::unique_ptr<Database>> open_database(const std::filesystem::path& directory,
                                                const store::pagewal::StoreConfig& config,
                                                std::optional<kernel::ResourceLimits> creation_limits = std::nullopt);

}  // namespace dravino::engine::database
