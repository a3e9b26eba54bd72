// rank_candidates: one result page of a prepared query, from its driver's
// candidates to its ordered winners. It opens the driver at the page's
// resume point, charges and checks each candidate, keys the survivors
// under the query's order, drops what earlier pages returned, keeps the
// best in a Winners, stops an ordered walk as soon as the page is known,
// sorts and cuts the winners, has them assembled, and closes the page.
// The query's cursor changes only when the page succeeds.
#pragma once

#include "core/engine/query/rank/rank_request.h"

namespace dravino::engine::query::rank {

run::QueryResult<QueryPage> rank_candidates(RankRequest& request);

// Whether candidate rows are read a batch at a time: the driver and order
// allow it (no ordered walk), rows are needed, and every filter is one a
// stored row answers.
bool use_row_batches(const RankedQuery& query, uint32_t flags);

// Keeps a winner's row for page assembly when the page projects fields:
// the decoded slot's, else the raw slot's with its Layout; else the key
// keeps none. The layout lookup's error.
Result<void> attach_winner_row(bool projects_fields, database::Database& db, RankKey& key, RowSlots& slots);

}  // namespace dravino::engine::query::rank
