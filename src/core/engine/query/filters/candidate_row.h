// The row a filter test reads for one candidate, at most once: the stored
// bytes paired with the Layout their header names. The caller owns the
// slot, empties it before each candidate and reuses what the test left in
// it for scoring and projection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::query::filters {

struct CandidateRow {
  std::vector<uint8_t> bytes;
  std::shared_ptr<const store::Layout> layout;
};
using RowSlot = std::optional<CandidateRow>;

// The Layout that a stored row's header names; the header's and the
// catalog's errors.
Result<std::shared_ptr<const store::Layout>> resolve_row_layout(database::Database& db, std::span<const uint8_t> row);

// The layouts of the rows a walk meets, by the id each row's header names:
// most walks meet one. A layout lives as long as the cache.
class RowLayouts {
 public:
  explicit RowLayouts(database::Database& db) : db_(db) {}
  // resolve_row_layout of `row`.
  Result<const store::Layout*> of(std::span<const uint8_t> row);

 private:
  database::Database& db_;
  std::vector<std::shared_ptr<const store::Layout>> known_;
};

// Fills an empty slot: from the handed row when there is one (taken, no
// charge), else by one read charged to PrimaryReads after the holder's
// test. A filled slot is left as it is. Corrupt "query candidate points to
// a missing entity" when the entity has no row; the read's and the
// layout's errors.
run::QueryResult<void> fetch_candidate_row(database::Database& db, RowReader& reader, uint64_t sequence,
                                           uint32_t collection, RowSlot& row,
                                           std::optional<std::vector<uint8_t>>& handed, run::BudgetMeter& meter,
                                           run::BudgetMeter::Step step);

// The holder's test, then one unit of `resource`.
run::QueryResult<void> charge_one(run::BudgetMeter& meter, run::BudgetMeter::Step step,
                                  store::BudgetResource resource);

}  // namespace dravino::engine::query::filters
