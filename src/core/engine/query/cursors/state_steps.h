// The steps of the driver cursor's states and the pieces they share: the
// unit charge before a read and the roads an error takes to a QueryError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/query/cursors/driver_cursor.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::query::cursors {

using StepResult = run::QueryResult<std::optional<DriverCandidate>>;

// The meter's test, then one unit of `resource`.
inline run::QueryResult<void> charge_unit(run::BudgetMeter& meter, store::BudgetResource resource) {
  if (auto ok = meter.check(); !ok) return ok;
  return meter.add(resource, 1);
}

inline std::unexpected<run::QueryError> engine_failure(Error e) {
  return std::unexpected(run::QueryError::from_engine(std::move(e)));
}
inline std::unexpected<run::QueryError> kernel_failure(kernel::KernelError e) {
  return engine_failure(Error::from_kernel(std::move(e)));
}
inline std::unexpected<run::QueryError> damaged(std::string_view text) {
  return std::unexpected(run::QueryError::database(Error::corrupt(text)));
}

// Why `key` holds no sequence after `at`, for trailing_sequence's refusal.
[[gnu::cold]] run::QueryError sequence_fault(std::span<const uint8_t> key, size_t at, std::string_view text);

// The sequence that ends `key` after `at`; Corrupt `text` for 0 or trailing
// bytes, the integer key's own texts for a malformed one. Inline, the
// refusal out of line: every row a walk meets is read here.
inline run::QueryResult<uint64_t> trailing_sequence(std::span<const uint8_t> key, size_t at, std::string_view text) {
  size_t end = at;
  const auto sequence = store::decode_integer_key(key, end);
  if (sequence && *sequence != 0 && end == key.size()) return *sequence;
  return std::unexpected(sequence_fault(key, at, text));
}

StepResult step_spatial(SpatialState& state, run::BudgetMeter& meter);
StepResult step_nearest(NearestState& state, run::BudgetMeter& meter);
StepResult step_geometry(GeometryState& state, run::BudgetMeter& meter);
StepResult step_text(TextState& state, run::BudgetMeter& meter);
StepResult step_exact_locators(ExactVectorState& state, run::BudgetMeter& meter);
StepResult step_vector_entries(VectorEntriesState& state, run::BudgetMeter& meter);

}  // namespace dravino::engine::query::cursors
