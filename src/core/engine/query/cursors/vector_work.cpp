/*
 * Tests sequences against membership sets and turns the work a vector search reports into budget
 * charges. Both callback makers return a lambda that picks counters by the kind of work, makes its
 * charges in order and stops at the first refusal. The outcome then goes through answer, which
 * splits a refusal in two: Cancelled for the search, the real error for the stash. The lambdas
 * hold the meter and the stash by reference, so both must outlive the search.
 */
#include "core/engine/query/cursors/vector_work.h"

#include <algorithm>

namespace dravino::engine::query::cursors {

using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

namespace {

constexpr uint8_t kScored = 1;

uint64_t lanes_of(uint64_t count, uint64_t lanes_per_vector) {
  uint64_t lanes = 0;
  // A wrapped product could pass as a small charge: 2^63 vectors of 2 lanes would come to 0, so an
  // overflow counts as UINT64_MAX.
  return __builtin_mul_overflow(count, lanes_per_vector, &lanes) ? UINT64_MAX : lanes;
}

QueryResult<void> checked_add(run::BudgetMeter& meter, BudgetResource resource, uint64_t amount) {
  if (auto ok = meter.check(); !ok) return ok;
  return meter.add(resource, amount);
}

// The search's answer to a charge's outcome.
Result<void> answer(QueryResult<void> charged, std::optional<QueryError>& stashed) {
  if (charged) return {};
  if (charged.error().kind() != QueryError::Kind::Cancelled) stashed = std::move(charged.error());
  return std::unexpected(Error::cancelled());
}

}  // namespace

bool passes_membership_sets(std::span<const membership::MembershipSet* const> sets, uint64_t sequence) {
  using membership::MembershipSet;
  return std::ranges::all_of(sets, [&](const MembershipSet* set) {
    if (const auto* bitmap = std::get_if<MembershipSet::Bitmap>(&set->value)) {
      // Bits start at sequence 1, lowest bit first: sequence 10 is bit 9, found in byte 1 under
      // shift 1.
      const uint64_t bit = sequence - 1;  // wraps for 0, past every buffer
      // The size test must come first, since a sequence past the end of the buffer is simply not a
      // member.
      return bit / 8 < bitmap->bytes->size() && ((*bitmap->bytes)[bit / 8] >> (bit % 8)) & 1;
    }
    if (const auto* list = std::get_if<MembershipSet::List>(&set->value)) {
      // The binary search relies on the list being in ascending order.
      return std::ranges::binary_search(*list->sequences, sequence);
    }
    return false;
  });
}

index::vector::RowTest membership_row_test(std::span<const membership::MembershipSet* const> sets) {
  return [sets](uint64_t sequence) { return passes_membership_sets(sets, sequence); };
}

index::vector::WorkCallback charge_filtered_scan_work(run::BudgetMeter& meter, std::optional<QueryError>& stashed,
                                                      uint64_t lanes_per_vector) {
  return [&meter, &stashed, lanes_per_vector](uint8_t kind, uint64_t count) -> Result<void> {
    const auto charged = [&]() -> QueryResult<void> {
      // Three vectors of 4 lanes each add 12 lanes here and leave Candidates alone.
      if (kind == kScored) return checked_add(meter, BudgetResource::VectorLanes, lanes_of(count, lanes_per_vector));
      if (auto ok = checked_add(meter, BudgetResource::Candidates, count); !ok) return ok;
      return checked_add(meter, BudgetResource::VectorLocators, count);
    };
    return answer(charged(), stashed);
  };
}

index::vector::WorkCallback charge_work_callback(run::BudgetMeter& meter, std::optional<QueryError>& stashed,
                                                 uint64_t lanes_per_vector, BudgetResource scored) {
  return [&meter, &stashed, lanes_per_vector, scored](uint8_t kind, uint64_t count) -> Result<void> {
    const auto charged = [&]() -> QueryResult<void> {
      if (kind != kScored) return checked_add(meter, BudgetResource::VectorLocators, count);
      if (auto ok = checked_add(meter, BudgetResource::Candidates, count); !ok) return ok;
      if (auto ok = meter.charge(scored, count); !ok) return ok;
      return checked_add(meter, BudgetResource::VectorLanes, lanes_of(count, lanes_per_vector));
    };
    return answer(charged(), stashed);
  };
}

}  // namespace dravino::engine::query::cursors
