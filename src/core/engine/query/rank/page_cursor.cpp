/*
 * Keeps a query's position between pages and tests candidates against built membership sets.
 * Advancing the cursor records where the next page resumes, adds the emitted rows and decides
 * whether the query is done.
 */
#include "core/engine/query/rank/page_cursor.h"

#include "core/kernel/fault.h"

namespace dravino::engine::query::rank {

uint64_t PageCursor::remaining() const {
  if (!limit) return UINT64_MAX;
  // A limit of 10 with 7 rows emitted leaves 3; the comparison keeps the unsigned subtraction from
  // wrapping.
  return *limit > rows_emitted ? *limit - rows_emitted : 0;
}

Result<QueryPage> advance_page_cursor(PageCursor& cursor, const run::CandidateDriver& driver,
                                      std::vector<OutputRow> rows, std::span<const RankKey> winners, bool more,
                                      const std::optional<ApproximationReport>& approximation,
                                      const run::QueryWork& work) {
  // Checked before the cursor changes, so a failure leaves it as it was.
  if (rows.size() > UINT64_MAX - cursor.rows_emitted) {
    return std::unexpected(Error::invalid_input("query total output overflow"));
  }
  // The last winner becomes the resume point, so winners must come in page order. An empty page
  // keeps the earlier point.
  if (!winners.empty()) cursor.resume = resume_point_of(winners.back());
  cursor.rows_emitted += rows.size();
  const bool done = (cursor.limit && cursor.rows_emitted >= *cursor.limit) || !more;
  return QueryPage{std::move(rows), approximation, driver, work, done};
}

run::QueryResult<bool> candidate_in_membership_sets(std::span<const cursors::PreparedFilter> filters,
                                                    std::span<const membership::MembershipSet> memberships,
                                                    const DriverCandidate& candidate) {
  kernel::check(memberships.size() >= filters.size(), "every compiled filter has its membership slot");
  for (size_t position = 0; position < filters.size(); ++position) {
    // Filters of other kinds are passed over, so true says nothing about them.
    if (!std::holds_alternative<cursors::PreparedFilter::Boolean>(filters[position].value)) continue;
    // An empty proved_filter equals no position, so then every Boolean filter is tested.
    if (candidate.proved_filter == position) continue;
    auto member = memberships[position].contains(candidate.entity.sequence);
    if (!member) return run::query_failure(std::move(member.error()));
    if (!*member) return false;
  }
  return true;
}

}  // namespace dravino::engine::query::rank
