/*
 * Fills in verdicts for a batch of candidates by reading their rows in sequence order rather than
 * batch order. A first pass collects the candidates without a row, a sort orders them for the
 * reader's forward cursor, and a second pass reads, tests and writes each result back through its
 * saved position.
 */
#include "core/engine/query/row_batch.h"

#include <algorithm>
#include <limits>

namespace dravino::engine::query {

using run::QueryError;
using run::QueryResult;

QueryResult<void> fill_row_batch(RowReader& reader, const RowTest& passes, bool keep_rows,
                                 std::span<DriverCandidate> candidates, RowReadOrder& order,
                                 run::BudgetMeter& meter) {
  order.clear();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].row) continue;
    if (i > std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(QueryError::database(Error::invalid_input("query batch overflow")));
    }
    order.emplace_back(candidates[i].entity.sequence, static_cast<uint32_t>(i));
  }
  std::ranges::sort(order);
  // Turning the mode on does not drop a cursor left from an earlier batch, so it is released first
  // and the next read opens a fresh one.
  reader.release();
  reader.set_cursor_mode(true);

  uint64_t kept = 0;
  for (const auto& [sequence, position] : order) {
    if (auto ok = meter.check(); !ok) return ok;
    if (auto ok = meter.charge(store::BudgetResource::PrimaryReads, 1); !ok) return ok;
    DriverCandidate& candidate = candidates[position];
    auto row = read_entity_row(reader, sequence, candidate.entity.collection.value);
    if (!row) return std::unexpected(QueryError::database(std::move(row.error())));
    if (!row->has_value()) {
      candidate.verdict = FilterVerdict::NoStoredRow;
      continue;
    }
    auto passed = passes(candidate, **row, meter);
    if (!passed) return std::unexpected(std::move(passed.error()));
    candidate.row_left_behind = false;
    if (*passed && keep_rows) {
      // The total is tested before this row is added: at exactly 4194303 bytes a 100-byte row is
      // still kept, and the next passing row is left behind.
      if (kept <= kKeptRowBytesBound) {
        const uint64_t size = (*row)->size();
        // Saturates instead of wrapping, since a wrapped total would fall back under the bound.
        kept = size > std::numeric_limits<uint64_t>::max() - kept ? std::numeric_limits<uint64_t>::max() : kept + size;
        candidate.row = std::move(**row);
      } else {
        candidate.row_left_behind = true;
      }
    }
    candidate.verdict = *passed ? FilterVerdict::Pass : FilterVerdict::Fail;
  }
  return {};
}

}  // namespace dravino::engine::query
