// The names by which EXPLAIN prints a node type: its labels' collection
// names, read from the catalog.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// The collection name of each label, in the set's order; the first failed
// lookup (a collection dropped since the plan was made, a damaged catalog)
// ends the walk with its error.
LangResult<std::vector<std::string>> label_names(std::span<const engine::store::CollectionId> labels,
                                                 engine::database::Database& db);

}  // namespace dravino::lang::gql
