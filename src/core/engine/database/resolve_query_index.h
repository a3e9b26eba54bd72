// Index resolution for a query: a query names its indexes by id only, and
// before anything walks one the query side checks that the index belongs to
// the query's collection, is of the family the predicate needs and is ready.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::database {

// A copy of the index's descriptor, through the Database's descriptor cache.
// Checked in this order, each InvalidInput: "query index belongs to another
// collection", "query requires a {family_word} index", "query index is not
// ready". A failure to read the descriptor comes back through
// QueryError::from_engine.
run::QueryResult<catalog::IndexDescriptor> resolve_query_index(Database& db, uint32_t collection, uint64_t index,
                                                               catalog::IndexFamily family,
                                                               std::string_view family_word);

}  // namespace dravino::engine::database
