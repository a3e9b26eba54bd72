// The Groups accounting of an aggregate walk, and the one decoder of the
// scalar postings the index-side strategies walk. Groups counts
// accumulator sets held at once: opening a group costs 1 + L / S units (L
// the byte length of a Text key, S the accumulator-set size), and every S
// bytes that the accumulator states grow cost one more.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/query/aggregate/accumulator.h"
#include "core/engine/query/aggregate/group_row.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/kind.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::query::aggregate {

// The meter of one aggregate page and the test each of its steps runs.
struct AggregateMeter {
  run::BudgetMeter& meter;
  run::BudgetMeter::Step step;

  run::QueryResult<void> check() { return meter.check(step); }
  // The step test, then one unit of `resource`.
  run::QueryResult<void> count(store::BudgetResource resource);
};

class GroupCharges {
 public:
  GroupCharges(AggregateMeter& meter, uint64_t set_bytes) : meter_(meter), set_bytes_(set_bytes) {}

  // 1 + (Text length) / S: what opening a group with `key` costs.
  uint64_t opening_cost(const std::optional<ScalarValue>& key) const;
  // The step test, then `units` to Groups: BudgetExceeded past the cap.
  run::QueryResult<void> charge(uint64_t units);
  // Adds grown accumulator bytes; every full S is charged as one unit.
  run::QueryResult<void> grew(uint64_t bytes);
  // Folds one input per state (a missing input as none) and charges what
  // the states grew.
  run::QueryResult<void> fold(std::vector<AccumulatorState>& states,
                              std::span<const std::optional<ScalarValue>> inputs);
  // The units charged through this object so far.
  uint64_t charged() const { return charged_; }

 private:
  AggregateMeter& meter_;
  uint64_t set_bytes_;
  uint64_t grown_ = 0;
  uint64_t charged_ = 0;
};

// One posting of a scalar index: 70 I(index) ScalarKey(value) I(sequence)
// with an empty value.
struct ScalarPostingEntry {
  std::span<const uint8_t> value;  // the encoded ScalarKey, borrowed from the entry
  uint64_t sequence = 0;
};

// The decoder's errors; Corrupt "truncated scalar value key" for a value
// longer than the key, "scalar index entry" for a non-empty value, an id of
// 0 or bytes after the id.
run::QueryResult<ScalarPostingEntry> decode_scalar_posting(const store::Kind& kind, size_t prefix_size,
                                                           const kernel::EntryView& entry);

// Corrupt with `text`, as a query error.
std::unexpected<run::QueryError> aggregate_damage(std::string_view text);

}  // namespace dravino::engine::query::aggregate
