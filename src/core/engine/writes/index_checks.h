// The check a row write makes of its new image against the collection's
// indexes before its first store write (writes/index_upkeep.cpp).
#pragma once

#include <cstdint>

#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::writes {

// Whether every index of the collection that is not being dropped can file
// the row image `document`: the refusal of the first that cannot, with its
// family's own text. Reads only, so a refused row leaves the Database
// usable. A unique clash is not looked for: only the upkeep, with the
// postings filed before it, can show it.
Result<void> check_index_entries(database::Database& db, uint32_t collection, const JsonValue& document);

}  // namespace dravino::engine::writes
