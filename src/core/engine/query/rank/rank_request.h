// What the driver loop hands the ranked executor for one page: the parts of
// the prepared query that ranking reads and the cursor fields it writes
// (RankedQuery), the page's bounds and walk (RankRequest), and the two
// seams through which the executor calls the filter tests (CandidateFilters:
// CompiledFilters in a run, a scripted predicate in the executor's tests)
// and page assembly (PageAssembly).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/cursors/nearest_walk.h"
#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/rank/output_row.h"
#include "core/engine/query/rank/page_cursor.h"
#include "core/engine/query/rank/rank_key.h"
#include "core/engine/query/rank/rank_order.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/candidate_pages.h"

namespace dravino::engine::query::rank {

// A candidate's row, read at most once on its way through the page: the
// row with its Layout, and the bytes as read. Every step that needs the
// row fills one slot and every later one reuses it.
struct RowSlots {
  std::optional<StoredRow> decoded;
  std::optional<Bytes> raw;
};

// The filter tests of one query, over its compiled filters, membership
// sets, graph results and text scratch, which the caller binds.
class CandidateFilters {
 public:
  virtual ~CandidateFilters() = default;
  // Whether the candidate passes every filter but the one its driver
  // proved; may read the row into `slots`.
  virtual run::QueryResult<bool> candidate_passes(RowReader& reader, const DriverCandidate& candidate,
                                                  RowSlots& slots, run::BudgetMeter& meter) = 0;
  // The same test of a row already read.
  virtual run::QueryResult<bool> row_passes(const DriverCandidate& candidate, std::span<const uint8_t> row,
                                            run::BudgetMeter& meter) = 0;
  // Leaves the candidate's row in slots.decoded: from the slot itself, from
  // slots.raw at no charge, else read under a check and one PrimaryReads;
  // Corrupt "query candidate points to a missing entity".
  virtual run::QueryResult<void> fetch_row(RowReader& reader, const DriverCandidate& candidate, RowSlots& slots,
                                           run::BudgetMeter& meter) = 0;
};

// Page assembly: the output rows of the page's winners, in page order,
// each counted against OutputBytes.
using PageAssembly =
    std::function<run::QueryResult<std::vector<OutputRow>>(std::span<RankKey> winners, run::BudgetMeter& meter)>;

// The prepared query as ranking sees it. The cursor is the only part a
// page writes, and only when it succeeds.
struct RankedQuery {
  database::Database& db;
  uint32_t collection = 0;
  const cursors::PreparedDriver& driver;
  std::span<const cursors::PreparedFilter> filters;
  std::span<const membership::MembershipSet> memberships;  // one per filter
  const RankOrder& order;
  bool projects_fields = false;
  bool streams_in_driver_order = false;  // surplus winners are carried to later pages
  PageCursor& cursor;
};

// The most winners a page that streams in driver order keeps.
inline constexpr uint64_t kMaxCarriedWinners = 116'508;

struct RankRequest {
  RankedQuery& query;
  // The most winners the page keeps: want, or when the query streams in
  // driver order the greater of want and min(remaining, 116508).
  uint64_t heap_bound = 0;
  run::BudgetMeter& meter;
  bool descending = false;  // RankOrder::descending()
  uint64_t page_rows = 0;   // min(remaining, page size)
  WalkRelation walk_relation = WalkRelation::Unordered;
  std::span<const std::optional<GraphResult>> traversals;  // by filter position
  uint32_t flags = 0;                                      // the execution flags
  // The cursor's resume point unless the walk is Unordered: where the
  // driver's walk opens.
  const run::ResumePoint* seek_key = nullptr;
  bool reverse_walk = false;  // a descending Scalar order over the driver's own index
  uint64_t want = 0;          // min(remaining, page size + 1)
  CandidateFilters& filters;
  const PageAssembly& assemble;
  // The page's working copy of a Nearest driver's walk.
  cursors::NearestWalk* nearest = nullptr;

  // The request of a page of `page_size` rows, by the rules above.
  static RankRequest for_page(RankedQuery& query, run::BudgetMeter& meter, uint64_t page_size,
                              WalkRelation walk_relation, uint32_t flags, bool reverse_walk,
                              std::span<const std::optional<GraphResult>> traversals, CandidateFilters& filters,
                              const PageAssembly& assemble);
};

}  // namespace dravino::engine::query::rank
