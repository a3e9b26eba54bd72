// Opening a database directory for writing, the engine's side: the store's
// writer open (store/pagewal/store_open.h) with the catalog's hooks, then the
// Database over the opened store.
//
// A new database gets its typed-collection header ("ZQCOLL1", next
// collection and layout ids 1, the creation limits if any) in the same
// commit as its empty primary tree. An existing one opens only when its
// header reads and its index catalog passes the consistency check; the
// header's limits become the store's allowances.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/engine/collections/database.h"
#include "core/engine/collections/typed_collection_header.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/store_config.h"
#include "core/engine/store/pagewal/store_open.h"
#include "core/kernel/resource_limits.h"

namespace dravino::engine::collections {

// The hooks of the writer open; `header` receives the header the open wrote
// or read.
store::pagewal::OpenHooks catalog_hooks(std::optional<kernel::ResourceLimits> creation_limits,
                                        std::optional<TypedCollectionHeader>& header);

// `creation_limits` bound a database this open creates, and are kept in its
// header; an existing database keeps the limits it was created with.
// Limits the store cannot serve are refused before anything is created.
Result<std::unique_ptr<Database>> open_database(const std::filesystem::path& directory,
                                                const store::pagewal::StoreConfig& config,
                                                std::optional<kernel::ResourceLimits> creation_limits = std::nullopt);

}  // namespace dravino::engine::collections
