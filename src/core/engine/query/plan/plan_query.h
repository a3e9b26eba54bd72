// plan_query: the one entry from a typed query to a prepared one. It checks
// the query against the live collection and its indexes, compiles every
// filter and the order, folds scalar ranges on one index, applies the
// projection and chooses the driver; it reads the catalog and at most a few
// bounded index prefixes and writes nothing. The first failure is the
// result and nothing compiled survives it.
#pragma once

#include <cstdint>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/typed_query.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::plan {

// The caller's database must outlive the prepared query.
run::QueryResult<PreparedQuery> plan_query(database::Database& db, const TypedQuery& query);


}  // namespace dravino::engine::query::plan
