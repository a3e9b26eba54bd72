// Ranked pages driven as the driver loop drives them, for the tests and
// checks of the ranked executor until the loop itself is built: carried
// winners served first, then rank_candidates, until a page says the run is
// done. The filter tests are a predicate over sequences; page assembly
// lists the winners without fields.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/query/rank/ranked_executor.h"

namespace dravino::testing {

class RankStubFilters : public engine::query::rank::CandidateFilters {
 public:
  RankStubFilters(engine::database::Database& db, std::function<bool(uint64_t)> passes)
      : db_(db), passes_(std::move(passes)) {}

  engine::run::QueryResult<bool> candidate_passes(engine::query::RowReader&, const engine::query::DriverCandidate& c,
                                                  engine::query::rank::RowSlots&,
                                                  engine::run::BudgetMeter&) override;
  engine::run::QueryResult<bool> row_passes(const engine::query::DriverCandidate& c, std::span<const uint8_t>,
                                            engine::run::BudgetMeter&) override;
  // One check and one PrimaryReads unless a slot holds the row, then the
  // row with its Layout.
  engine::run::QueryResult<void> fetch_row(engine::query::RowReader& reader, const engine::query::DriverCandidate& c,
                                           engine::query::rank::RowSlots& slots,
                                           engine::run::BudgetMeter& meter) override;

  int fetches = 0;

 private:
  engine::database::Database& db_;
  std::function<bool(uint64_t)> passes_;
};

// An assembly that lists the winners, in page order, without fields, each
// with the score or edge value it was ranked by.
engine::query::rank::PageAssembly listing_assembly();

// What a run's pages need beside the query.
struct RankPagePlan {
  engine::query::rank::WalkRelation walk = engine::query::rank::WalkRelation::Unordered;
  uint32_t flags = 0;
  bool reverse_walk = false;
  std::span<const std::optional<engine::query::GraphResult>> traversals = {};
};

// The sequences of every page, up to `max_pages`, or the first error's
// display text.
std::expected<std::vector<std::vector<uint64_t>>, std::string> drive_rank_pages(
    engine::query::rank::RankedQuery& query, engine::run::BudgetMeter& meter, uint64_t page_size,
    const RankPagePlan& plan, engine::query::rank::CandidateFilters& filters,
    const engine::query::rank::PageAssembly& assemble, int max_pages = 1'000'000);

}  // namespace dravino::testing
