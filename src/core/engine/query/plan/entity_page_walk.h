// The write pass's walk of every row of one collection in entity order: the
// page the query's own Entities walk would give (the same candidates, rows,
// resume point, charges and failures) read straight off the row leaves,
// without the ranking a write has no use for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/run/candidate_pages.h"

namespace dravino::engine::query::plan {

// The leaf walk of `query`, positioned as its cursor's resume point says,
// when it serves the query: no filter, no projection, no limit, the Entities
// driver in its own order, and no resume point or an Entity one inside the
// collection. None otherwise, and the query is left as it was.
std::unique_ptr<run::CandidateWalk> entity_page_walk(PreparedQuery& query, bool with_rows);

}  // namespace dravino::engine::query::plan
