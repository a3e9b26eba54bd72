// A collection a caller names by its id, as the planners take it: through
// the live gate, except that an id with no catalog record at all (never
// created, or dropped since) is NotFound "collection". Only a record that is
// there and cannot be read is damage.
#pragma once

#include <cstdint>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"

namespace dravino::engine::database {

// Database::collection_info of the collection, or NotFound as above.
Result<catalog::CollectionInfo> requested_collection_info(Database& db, uint32_t collection);

}  // namespace dravino::engine::database
