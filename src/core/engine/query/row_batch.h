// The row batch of the ranked executor: reads the stored rows of a batch of
// candidates in ascending entity order through one RowReader, tests each
// against the query's filters and writes its verdict, keeping the rows of
// passing candidates for the page while their total stays within a bound.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query {

// Whether a candidate's stored row passes the query's compiled filters,
// skipping the one its driver proved (the filters, their membership sets
// and the run's context are the test's own).
using RowTest =
    std::function<run::QueryResult<bool>(const DriverCandidate& candidate, std::span<const uint8_t> row,
                                         run::BudgetMeter& meter)>;

// A passing row is kept while the bytes kept before it in the call are at
// most this, so the row that carries the total past it is the last kept.
inline constexpr uint64_t kKeptRowBytesBound = 4'194'303;

// The read order of a batch: (sequence, position in the batch).
using RowReadOrder = std::vector<std::pair<uint64_t, uint32_t>>;

// Reads the row of every candidate that carries none, in ascending
// (sequence, position) order, after resetting the reader to cursor mode;
// each read costs a budget check and one PrimaryReads. A candidate without
// a stored row gets NoStoredRow; the others Pass or Fail, and with
// `keep_rows` a passing row is attached within the bound, or the candidate
// is marked row_left_behind. Candidates that carry a row are not read,
// charged or changed. InvalidInput "query batch overflow" for a row-less
// candidate at position 2^32 or beyond; verdicts written before a failure
// stay. `order` is scratch, cleared and refilled.
run::QueryResult<void> fill_row_batch(RowReader& reader, const RowTest& passes, bool keep_rows,
                                      std::span<DriverCandidate> candidates, RowReadOrder& order,
                                      run::BudgetMeter& meter);

}  // namespace dravino::engine::query
