// The approximate vector order: an approximate index chooses a shortlist of
// at most `ef` rows, each is scored again exactly against its sidecar, and
// the page ranks by that exact distance. A page takes one of three routes,
// chosen afresh each time: one search of the order's own index (no
// filters), one quantized search narrowed by the filters' built membership
// sets, or a walk of the query's driver that filters each candidate, keeps
// the `ef` best by approximate distance and reranks them.
#pragma once

#include <cstdint>

#include "core/engine/query/rank/page_cursor.h"
#include "core/engine/query/rank/rank_request.h"
#include "core/engine/query/rank/winners.h"

namespace dravino::engine::query::rank {

enum class ApproximateRoute : uint8_t { IndexSearch, FilteredSearch, ShortlistWalk };

ApproximateRoute approximate_route(const RankedQuery& query);

struct ApproximatePage {
  Winners winners;  // Score keys by exact distance, unsorted
  ApproximationReport report;
};

// The page's winners after the resume point (a Score key or none; Corrupt
// "vector page cursor is not a score" otherwise) and the search's report.
// A refusal of the charge callbacks ends the page with that refusal; the
// searches' own errors as engine errors. A vamana index is served by its
// own search alone: reached by the walk (a filter, or another driver) it is
// refused with InvalidInput, since the walk shortlists quantized entries.
run::QueryResult<ApproximatePage> approximate_winners(const RankRequest& request,
                                                      const RankOrder::ApproximateVector& order);

}  // namespace dravino::engine::query::rank
