/*
 * Loads a candidate's stored row and finds the layout needed to decode it. The layout id comes
 * from the row's header and is looked up in the database, or in RowLayouts' own list first.
 */
#include "core/engine/query/filters/candidate_row.h"

#include "core/engine/database/database.h"
#include "core/engine/store/dense_row.h"

namespace dravino::engine::query::filters {

Result<std::shared_ptr<const store::Layout>> resolve_row_layout(database::Database& db, std::span<const uint8_t> row) {
  auto layout_id = store::read_row_header(row);
  if (!layout_id) return std::unexpected(std::move(layout_id.error()));
  return db.layout(*layout_id);
}

Result<const store::Layout*> RowLayouts::of(std::span<const uint8_t> row) {
  auto id = store::read_row_header(row);
  if (!id) return std::unexpected(std::move(id.error()));
  // A linear scan is enough because the list holds one entry per distinct layout id.
  for (const auto& known : known_) {
    if (known->id == *id) return known.get();
  }
  auto layout = db_.layout(*id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  known_.push_back(std::move(*layout));
  // Growing the vector moves the shared pointers, not the layouts, so addresses returned earlier
  // stay valid.
  return known_.back().get();
}

run::QueryResult<void> charge_one(run::BudgetMeter& meter, run::BudgetMeter::Step step,
                                  store::BudgetResource resource) {
  // The check comes first, so a stopped run is not charged.
  if (auto ok = meter.check(step); !ok) return ok;
  return meter.add(resource, 1);
}

run::QueryResult<void> fetch_candidate_row(database::Database& db, RowReader& reader, uint64_t sequence,
                                           uint32_t collection, RowSlot& row,
                                           std::optional<std::vector<uint8_t>>& handed, run::BudgetMeter& meter,
                                           run::BudgetMeter::Step step) {
  if (row) return {};
  // The exchange empties `handed`; a plain move would leave it engaged with moved-from bytes that
  // the next call would take for a row.
  std::optional<std::vector<uint8_t>> bytes = std::exchange(handed, std::nullopt);
  if (!bytes) {
    if (auto ok = charge_one(meter, step, store::BudgetResource::PrimaryReads); !ok) return ok;
    auto read = read_entity_row(reader, sequence, collection);
    if (!read) return std::unexpected(run::QueryError::database(std::move(read.error())));
    if (!*read) return std::unexpected(run::QueryError::database(Error::corrupt("query candidate points to a missing entity")));
    bytes = std::move(*read);
  }
  auto layout = resolve_row_layout(db, *bytes);
  if (!layout) return run::query_failure(std::move(layout.error()));
  // Filled last, so a failed read or layout lookup leaves the slot empty.
  row = CandidateRow{std::move(*bytes), std::move(*layout)};
  return {};
}

}  // namespace dravino::engine::query::filters
