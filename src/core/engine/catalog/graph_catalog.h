// The graph's three-copy records read on the store alone, by the reading
// rule of three_copies.h: for the catalog checks of open and rollback, and
// behind the Database's cached readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/engine/catalog/graph_records.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"

namespace dravino::engine::catalog {

Result<GraphHeader> load_graph_header(store::pagewal::PageWalStore& store);

// One copy filed under dictionary entry `id` of `kind`: Corrupt "graph name
// descriptor identity" when it names another kind or id.
Result<GraphNameDescriptor> decode_graph_name_copy(GraphNameKind kind, uint64_t id, std::span<const uint8_t> slot);

// The name of dictionary entry `id` of `kind`; a copy naming another kind or
// id counts as damaged.
Result<std::string> load_graph_name(store::pagewal::PageWalStore& store, GraphNameKind kind, uint64_t id);

}  // namespace dravino::engine::catalog
