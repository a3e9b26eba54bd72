/*
 * Runs a ranked query page by page and collects the entity sequences of each page.
 * `drive_rank_pages` serves winners carried in the query's cursor before it asks `rank_candidates`
 * for more, and both ways meet in one page result. The filters answer from the sequence alone,
 * while `fetch_row` really reads and decodes the row, so its charges go to the meter shared by the
 * whole run.
 */
#include "support/rank_pages.h"

#include <algorithm>
#include <utility>

namespace dravino::testing {

using engine::Error;
using engine::query::DriverCandidate;
using engine::query::rank::OutputRow;
using engine::query::rank::RankKey;
using engine::query::rank::RankValue;
using engine::run::BudgetMeter;
using engine::run::QueryResult;

QueryResult<bool> RankStubFilters::candidate_passes(engine::query::RowReader&, const DriverCandidate& c,
                                                    engine::query::rank::RowSlots&, BudgetMeter&) {
  return passes_(c.entity.sequence);
}

QueryResult<bool> RankStubFilters::row_passes(const DriverCandidate& c, std::span<const uint8_t>, BudgetMeter&) {
  return passes_(c.entity.sequence);
}

QueryResult<void> RankStubFilters::fetch_row(engine::query::RowReader& reader, const DriverCandidate& c,
                                             engine::query::rank::RowSlots& slots, BudgetMeter& meter) {
  // Counts calls, not reads: a call that finds the row already decoded is counted too.
  ++fetches;
  if (slots.decoded) return {};
  if (!slots.raw) {
    // The charge comes before the read, so an exhausted budget stops the fetch with the slots
    // unchanged.
    if (auto charged = meter.charge(engine::store::BudgetResource::PrimaryReads, 1); !charged) {
      return std::unexpected(charged.error());
    }
    auto row = engine::query::read_entity_row(reader, c.entity.sequence, c.entity.collection.value);
    if (!row) return engine::run::query_failure(row.error());
    // The outer result carries a failed read and the inner optional a missing row. A candidate
    // without its row is reported as corruption, not skipped.
    if (!*row) return engine::run::query_failure(Error::corrupt("query candidate points to a missing entity"));
    slots.raw = std::move(**row);
  }
  // Takes the bytes out and leaves `raw` empty. If the layout then fails to resolve, neither slot
  // is filled, and another fetch would charge and read again.
  std::vector<uint8_t> bytes = *std::exchange(slots.raw, std::nullopt);
  auto layout = engine::query::filters::resolve_row_layout(db_, bytes);
  if (!layout) return engine::run::query_failure(layout.error());
  slots.decoded = engine::query::rank::StoredRow{std::move(bytes), std::move(*layout)};
  return {};
}

engine::query::rank::PageAssembly listing_assembly() {
  return [](std::span<RankKey> winners, BudgetMeter&) -> QueryResult<std::vector<OutputRow>> {
    std::vector<OutputRow> rows;
    for (const RankKey& k : winners) {
      // `Entity` stands for a key ranked by neither a score nor an edge value.
      OutputRow::RowRank rank = OutputRow::Entity{};
      if (const auto* s = std::get_if<RankValue::Score>(&k.value.value)) rank = OutputRow::Score{s->value};
      if (const auto* e = std::get_if<RankValue::Edge>(&k.value.value)) rank = OutputRow::Edge{e->value};
      rows.push_back(OutputRow{k.entity, {}, std::move(rank)});
    }
    return rows;
  };
}

std::expected<std::vector<std::vector<uint64_t>>, std::string> drive_rank_pages(
    engine::query::rank::RankedQuery& q, BudgetMeter& meter, uint64_t page_size, const RankPagePlan& plan,
    engine::query::rank::CandidateFilters& filters, const engine::query::rank::PageAssembly& assemble,
    int max_pages) {
  namespace rank = engine::query::rank;
  rank::PageCursor& cursor = q.cursor;
  std::vector<std::vector<uint64_t>> pages;
  for (int page = 0; page < max_pages; ++page) {
    // Both branches below overwrite this starting value.
    QueryResult<rank::QueryPage> result = std::unexpected(engine::run::QueryError::cancelled());
    if (!cursor.winners.empty()) {
      std::vector<RankKey> keys;
      // Winners are taken from the back, so the next one to serve is the last element. With a page
      // size of 10, 25 carried winners and 7 remaining for the run, 7 are taken.
      const uint64_t take = std::min<uint64_t>({page_size, cursor.winners.size(), cursor.remaining()});
      for (uint64_t i = 0; i < take; ++i) {
        keys.push_back(std::move(cursor.winners.back()));
        cursor.winners.pop_back();
      }
      auto rows = assemble(keys, meter);
      if (!rows) return std::unexpected(rows.error().display());
      // Must be computed after the winners are popped: the run goes on if some are still carried
      // or the cursor already knew of more.
      const bool more = !cursor.winners.empty() || cursor.more;
      auto closed = rank::advance_page_cursor(cursor, q.driver.summary(), std::move(*rows), keys, more,
                                              std::nullopt, meter.used());
      if (!closed) return std::unexpected(closed.error().display());
      result = std::move(*closed);
    } else {
      rank::RankRequest r = rank::RankRequest::for_page(q, meter, page_size, plan.walk, plan.flags,
                                                        plan.reverse_walk, plan.traversals, filters, assemble);
      result = rank_candidates(r);
    }
    if (!result) return std::unexpected(result.error().display());
    // A page without rows is recorded as an empty list, so the result also shows where the page
    // breaks fell.
    std::vector<uint64_t>& sequences = pages.emplace_back();
    for (const OutputRow& row : result->rows) sequences.push_back(row.entity.sequence);
    if (result->done) return pages;
  }
  // Reaching `max_pages` is an error, and the pages gathered so far are dropped, so a run that
  // never ends cannot pass as a short one.
  return std::unexpected("not done after the last page");
}

}  // namespace dravino::testing
