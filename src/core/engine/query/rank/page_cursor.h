// The page cursor of a query run: the cursor fields of a prepared query
// (limit, resume point, rows returned, the winners carried to later pages,
// the Geometry walk's seen set), the QueryPage a page closes with, and
// advance_page_cursor, which closes it. Only a page that succeeded moves
// the cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/engine/index/vector/candidate.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/rank/output_row.h"
#include "core/engine/query/rank/rank_key.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/candidate_driver.h"
#include "core/engine/run/candidate_pages.h"

namespace dravino::engine::query::rank {

struct PageCursor {
  std::optional<uint64_t> limit;  // over all pages; none: no limit
  run::ResumePoint resume;        // the last winner of the last page with winners; kind 255 before
  uint64_t rows_emitted = 0;
  // Winners ranked beyond the pages so far, the next one last, and whether
  // the page that ranked them had reached its heap bound.
  std::vector<RankKey> winners;
  bool more = false;
  std::unordered_set<uint64_t> seen;  // the Geometry walk's entities, across InOrder pages

  // The rows the run may still return: the limit less the rows returned
  // (never below 0), or u64::MAX without a limit.
  uint64_t remaining() const;
};

// An approximate vector ranking's report of its search.
struct ApproximationReport {
  index::vector::VectorScanKind method = index::vector::VectorScanKind::SymmetricInt8ScanV1;
  uint64_t ef = 0;
  uint64_t examined = 0;
  uint64_t reranked = 0;
};

struct QueryPage {
  std::vector<OutputRow> rows;
  std::optional<ApproximationReport> approximation;
  run::CandidateDriver driver;
  run::QueryWork work;  // the run's counters when the page closed
  bool done = false;    // the limit is reached, or nothing more is to come
};

// Closes a page: the last winner becomes the resume point (a page without
// winners keeps it), the rows join the total, done = (limit reached) or not
// `more`. InvalidInput "query total output overflow" leaves the cursor
// unchanged.
Result<QueryPage> advance_page_cursor(PageCursor& cursor, const run::CandidateDriver& driver,
                                      std::vector<OutputRow> rows, std::span<const RankKey> winners, bool more,
                                      const std::optional<ApproximationReport>& approximation,
                                      const run::QueryWork& work);

// Whether the candidate is in the built set of every membership-backed
// (boolean) filter but the one its driver proved; false at the first set
// that lacks it. The set's Corrupt when a tested set is not built.
run::QueryResult<bool> candidate_in_membership_sets(std::span<const cursors::PreparedFilter> filters,
                                                    std::span<const membership::MembershipSet> memberships,
                                                    const DriverCandidate& candidate);

}  // namespace dravino::engine::query::rank
