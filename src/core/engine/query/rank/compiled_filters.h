// The filter tests of a ranked page over the query's compiled filters: the
// CandidateFilters the driver loop hands the ranked executor, answering
// from the filter floor's tests with the page's membership sets and graph
// results.
#pragma once

#include <optional>
#include <span>

#include "core/engine/query/filters/candidate_filters.h"
#include "core/engine/query/rank/rank_request.h"

namespace dravino::engine::query::rank {

class CompiledFilters final : public CandidateFilters {
 public:
  // Borrows everything for the page. A filter is skipped only for the
  // candidates whose posting proves it: a driver's null posting proves
  // nothing, since NULL and missing share it and neither lies in a range.
  CompiledFilters(database::Database& db, uint32_t collection, std::span<const cursors::PreparedFilter> filters,
                  std::span<const membership::MembershipSet> memberships,
                  std::span<const std::optional<GraphResult>> reach)
      : db_(db), collection_(collection), filters_(filters), memberships_(memberships), reach_(reach) {}

  run::QueryResult<bool> candidate_passes(RowReader& reader, const DriverCandidate& candidate, RowSlots& slots,
                                          run::BudgetMeter& meter) override;
  run::QueryResult<bool> row_passes(const DriverCandidate& candidate, std::span<const uint8_t> row,
                                    run::BudgetMeter& meter) override;
  run::QueryResult<void> fetch_row(RowReader& reader, const DriverCandidate& candidate, RowSlots& slots,
                                   run::BudgetMeter& meter) override;

 private:
  filters::FilterRun run(run::BudgetMeter& meter);

  database::Database& db_;
  uint32_t collection_;
  std::span<const cursors::PreparedFilter> filters_;
  std::span<const membership::MembershipSet> memberships_;
  std::span<const std::optional<GraphResult>> reach_;
  filters::FilterScratch scratch_;
};

}  // namespace dravino::engine::query::rank
