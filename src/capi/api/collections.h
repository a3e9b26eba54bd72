// The collection operations of a handle, all in schema `public`: finding a
// collection by name, creating one from a field list, listing the names and
// counting rows, from the kept live count or by scanning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/api/db.h"
#include "core/engine/store/layout.h"

namespace dravino::capi::api {

// The collection of that name, none when no such name is recorded; a
// collection being dropped fails with the engine's DROPPING refusal.
FfiResult<std::optional<uint32_t>> find_collection(Database& database, std::string_view name);
// The same, with a missing name failing "collection `{}` is not in the catalog".
FfiResult<uint32_t> resolve_collection_arg(Database& database, std::string_view name);

// True when the collection was created, false when the name was taken (the
// existing collection is left as it is). The plans are invalidated however
// the call ends.
FfiResult<bool> create_collection(Db& db, std::string_view name, std::vector<engine::store::Column> fields);

// True when the collection was dropped, false when no collection has that
// name. The drop removes the collection's rows, indexes and edges (CASCADE)
// in bounded steps, each committed, so no drop is one huge transaction; the
// collection whose drop is already in flight, left by a crash or a failed
// call, is finished. The plans are invalidated however the call ends.
FfiResult<bool> drop_collection(Db& db, std::string_view name);

FfiResult<std::vector<std::string>> collection_names(Db& db);

// The kept live row count, or a scan's count when none is kept.
FfiResult<uint64_t> count_rows(Db& db, std::string_view name);
// Always a scan's count, to check the kept one against the stored rows.
FfiResult<uint64_t> scan_count_rows(Db& db, std::string_view name);

}  // namespace dravino::capi::api
