// What one candidate gives an aggregate: its group key and the input of
// every accumulator. A carried input comes from the scalar posting the walk
// stood on; any other reads the candidate's stored row, at most once per
// candidate whatever the number of inputs (the slot keeps it).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/aggregate/aggregate_plan.h"
#include "core/engine/query/aggregate/scalar_value.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::aggregate {

// The inputs' fields read from rows, where each lies in the rows of each
// layout worked out once per input and layout.
class InputColumns {
 public:
  // The input's field in `row`, whose header names `layout`: a view into
  // the row, or into `held` where the field is read as JSON. One row decode
  // counted in `work`; the row reader's errors, scalar_value_from_field's.
  run::QueryResult<store::ScalarField> read(const CompiledInput& input, const store::Layout& layout,
                                            std::span<const uint8_t> row, ScalarValue& held, run::QueryWork& work);

 private:
  // Its declared column, none for a name the layout does not declare, and
  // the reader of a scalar column.
  struct Column {
    const CompiledInput* input = nullptr;
    uint64_t layout_id = 0;
    std::optional<size_t> column;
    std::optional<store::ColumnScalarReader> scalar;
  };
  const Column& column(const CompiledInput& input, const store::Layout& layout);

  std::vector<Column> known_;
};

// The reads of one aggregate walk. `row` holds the current candidate's row
// once read; the walk empties it before each candidate. Where the walk
// hands each candidate's row only so that it need not be read again
// (`charge_handed_rows`), the row is charged as the read it saves.
struct AggregateReads {
  database::Database& db;
  RowReader& reader;
  filters::RowSlot& row;
  run::BudgetMeter& meter;
  run::BudgetMeter::Step step = run::BudgetMeter::Step::Deadline;
  bool charge_handed_rows = false;
  InputColumns columns = {};
};

// Whether the group key or an accumulator reads its value from each row.
bool inputs_read_rows(const AggregatePlan& plan);

// One input's value. Carried: Corrupt "an index-side aggregate input names
// no index", "an aggregate lost its scalar posting key", the key decoder's
// errors. From the row: fetch_candidate_row's errors, one row decode
// counted, the row reader's, scalar_value_from_field's.
run::QueryResult<ScalarValue> read_aggregate_input(const CompiledInput& input, bool carried,
                                                   DriverCandidate& candidate, AggregateReads& reads);

// A value read from a scalar posting may be a zero whose sign the posting
// lost: the index writes -0.0 and +0.0 as one key. Where the sign shows (a
// group's value, a MIN or MAX kept), the value of the input in the row
// replaces such a zero, as read_aggregate_input reads it from the row;
// any other value is returned as it is.
run::QueryResult<ScalarValue> with_stored_sign(const CompiledInput& input, ScalarValue value,
                                               DriverCandidate& candidate, AggregateReads& reads);
// The same for a walk of postings without candidates: the row of `entity`
// read on its own.
run::QueryResult<ScalarValue> with_stored_sign(const CompiledInput& input, ScalarValue value,
                                               store::EntityId entity, database::Database& db,
                                               run::BudgetMeter& meter);

// The candidate's group key: none without one; a divided key truncates
// toward zero and keeps Null. Corrupt "a divided group key read a
// non-integer value".
run::QueryResult<std::optional<ScalarValue>> group_key_of(const AggregatePlan& plan, DriverCandidate& candidate,
                                                          AggregateReads& reads);

// Refills `values` with one input per accumulator, in order (none for
// count(*)); stops at the first error.
run::QueryResult<void> read_accumulator_inputs(std::span<const CompiledAccumulator> accumulators,
                                               DriverCandidate& candidate, AggregateReads& reads,
                                               std::vector<std::optional<ScalarValue>>& values);

}  // namespace dravino::engine::query::aggregate
