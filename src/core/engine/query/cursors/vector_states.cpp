// The vector states: the exact locators (then, with the walk added, the rows
// without a locator), the quantized entries and the Vamana node records, in
// ascending sequence. They hand the stored record on undecoded; scoring and
// the records' own checks belong to the rank stage and the vector index.
#include "core/engine/query/cursors/state_steps.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::cursors {

using store::BudgetResource;

namespace {

// The next entry under `prefix`: none at the end of the tree or outside it.
run::QueryResult<std::optional<kernel::TreeEntry>> next_under(kernel::TreeCursor& cursor,
                                                              std::span<const uint8_t> prefix) {
  auto entry = cursor.next();
  if (!entry) return kernel_failure(std::move(entry.error()));
  if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return std::nullopt;
  return std::move(*entry);
}

// The locator the row walk has not passed: the integer key after the
// prefix, taken as it stands (the locator walk itself vouches for the keys).
run::QueryResult<void> advance_skip(MissingRowWalk& w) {
  auto entry = next_under(w.skip_cursor, w.skip_prefix);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry) {
    w.skip_head.reset();
    return {};
  }
  size_t at = w.skip_prefix.size();
  auto sequence = store::decode_integer_key((*entry)->key, at);
  if (!sequence) return engine_failure(std::move(sequence.error()));
  w.skip_head = *sequence;
  return {};
}

DriverCandidate vector_candidate(const catalog::IndexDescriptor& index, uint64_t sequence) {
  DriverCandidate candidate;
  candidate.entity = {sequence, {index.collection}};
  return candidate;
}

StepResult step_missing_rows(ExactVectorState& s, MissingRowWalk& w, run::BudgetMeter& meter) {
  if (!w.primed) {
    if (auto r = advance_skip(w); !r) return std::unexpected(std::move(r.error()));
    w.primed = true;
  }
  for (;;) {
    if (auto ok = charge_unit(meter, BudgetResource::PrimaryReads); !ok) return std::unexpected(std::move(ok.error()));
    auto row = next_under(w.row_cursor, w.row_prefix);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) {
      w.done = true;
      return std::nullopt;
    }
    auto sequence = trailing_sequence((*row)->key, w.row_prefix.size(), "entity identity");
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    while (w.skip_head && *w.skip_head < *sequence) {
      if (auto ok = charge_unit(meter, BudgetResource::VectorLocators); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      if (auto r = advance_skip(w); !r) return std::unexpected(std::move(r.error()));
    }
    if (w.skip_head != *sequence) return vector_candidate(s.index, *sequence);
  }
}

}  // namespace

StepResult step_exact_locators(ExactVectorState& s, run::BudgetMeter& meter) {
  if (!s.locators_done) {
    if (auto ok = charge_unit(meter, BudgetResource::VectorLocators); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto entry = next_under(s.locator_cursor, s.locator_prefix);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry) {
      auto sequence = trailing_sequence((*entry)->key, s.locator_prefix.size(), "exact vector locator key");
      if (!sequence) return std::unexpected(std::move(sequence.error()));
      DriverCandidate candidate = vector_candidate(s.index, *sequence);
      candidate.posting = DriverPosting{DriverPosting::ExactVector{s.index.id, std::move((*entry)->value)}};
      return candidate;
    }
    s.locators_done = true;
  }
  // The rows end once: a step after their end is no read and no charge.
  if (!s.missing_rows || s.missing_rows->done) return std::nullopt;
  return step_missing_rows(s, *s.missing_rows, meter);
}

StepResult step_vector_entries(VectorEntriesState& s, run::BudgetMeter& meter) {
  for (;;) {
    if (auto ok = charge_unit(meter, BudgetResource::VectorLocators); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto entry = next_under(s.cursor, s.prefix);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) {
      s.done = true;
      return std::nullopt;
    }
    std::vector<uint8_t>& value = (*entry)->value;
    if (!s.record_length) {
      auto sequence = trailing_sequence((*entry)->key, s.prefix.size(), "quantized vector entry key");
      if (!sequence) return std::unexpected(std::move(sequence.error()));
      DriverCandidate candidate = vector_candidate(s.index, *sequence);
      candidate.posting = DriverPosting{DriverPosting::Vector{s.index.id, std::move(value)}};
      return candidate;
    }
    size_t at = s.prefix.size();
    auto sequence = store::decode_integer_key((*entry)->key, at);
    if (!sequence) return engine_failure(std::move(sequence.error()));
    if (at != (*entry)->key.size()) return damaged("vamana node key");
    if (*sequence == 0) continue;  // the graph header
    if (value.size() < *s.record_length) return damaged("vamana node record length");
    DriverCandidate candidate = vector_candidate(s.index, *sequence);
    candidate.posting =
        DriverPosting{DriverPosting::Vector{s.index.id, Bytes(value.begin(), value.begin() + *s.record_length)}};
    return candidate;
  }
}

}  // namespace dravino::engine::query::cursors
