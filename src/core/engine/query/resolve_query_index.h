// Index resolution for a query: a query names its indexes by id only, and
// before anything walks one the query side checks that the index belongs to
// the query's collection, is of the family the predicate needs and is ready.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/collections/database.h"
#include "core/engine/collections/index_descriptor.h"
#include "core/engine/query/query_error.h"

namespace dravino::engine::query {

// A copy of the index's descriptor, through the Database's descriptor cache.
// Checked in this order, each InvalidInput: "query index belongs to another
// collection", "query requires a {family_word} index", "query index is not
// ready". A failure to read the descriptor comes back through
// QueryError::from_engine.
QueryResult<collections::IndexDescriptor> resolve_query_index(collections::Database& db, uint32_t collection,
                                                              uint64_t index, collections::IndexFamily family,
                                                              std::string_view family_word);

}  // namespace dravino::engine::query
