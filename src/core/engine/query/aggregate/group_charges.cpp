/*
 * Charges the groups budget as accumulator sets are opened and grow, and decodes the index
 * postings that feed them. Folding passes each state's reported growth on to the charging code,
 * which tests interrupt or deadline before it touches the meter. The set size must be above zero,
 * because costs are divided by it and growth is counted down in steps of it.
 */
#include "core/engine/query/aggregate/group_charges.h"

#include <limits>

#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::query::aggregate {

using run::QueryResult;
using store::BudgetResource;

std::unexpected<run::QueryError> aggregate_damage(std::string_view text) {
  return std::unexpected(run::QueryError::database(Error::corrupt(text)));
}

QueryResult<void> AggregateMeter::count(BudgetResource resource) {
  if (auto ok = check(); !ok) return ok;
  return meter.add(resource, 1);
}

uint64_t GroupCharges::opening_cost(const std::optional<ScalarValue>& key) const {
  const auto* text = key ? std::get_if<std::string>(&key->value) : nullptr;
  // With 96-byte sets, a 200-byte Text key costs 1 + 2 = 3 units; any other key, or none, costs 1.
  return 1 + (text ? text->size() / set_bytes_ : 0);
}

QueryResult<void> GroupCharges::charge(uint64_t units) {
  if (auto ok = meter_.check(); !ok) return ok;
  if (auto ok = meter_.meter.add(BudgetResource::Groups, units); !ok) return ok;
  // Reached only once the meter has accepted the units, so refused units are not counted. The
  // total stops at the maximum instead of wrapping.
  charged_ = charged_ > std::numeric_limits<uint64_t>::max() - units ? std::numeric_limits<uint64_t>::max()
                                                                      : charged_ + units;
  return {};
}

QueryResult<void> GroupCharges::grew(uint64_t bytes) {
  grown_ += bytes;
  // The remainder carries over between calls: with 96-byte sets, growths of 60 and 60 charge one
  // unit and leave 24.
  while (grown_ >= set_bytes_) {
    if (auto ok = charge(1); !ok) return ok;
    grown_ -= set_bytes_;
  }
  return {};
}

QueryResult<void> GroupCharges::fold(std::vector<AccumulatorState>& states,
                                     std::span<const std::optional<ScalarValue>> inputs) {
  static const std::optional<ScalarValue> kNoInput;
  for (size_t i = 0; i < states.size(); ++i) {
    auto grown = accumulate(states[i], i < inputs.size() ? inputs[i] : kNoInput);
    if (!grown) return run::query_failure(std::move(grown.error()));
    if (auto ok = grew(*grown); !ok) return ok;
  }
  return {};
}

QueryResult<ScalarPostingEntry> decode_scalar_posting(const store::Kind& kind, size_t prefix_size,
                                                      const kernel::EntryView& entry) {
  const auto behind = entry.key.subspan(prefix_size);
  auto decoded = store::ScalarKey::decode(kind, behind);
  if (!decoded) return run::query_failure(std::move(decoded.error()));
  // Must precede the first() below, which requires the length to lie within the span.
  if (decoded->length > behind.size()) return aggregate_damage("truncated scalar value key");
  size_t at = prefix_size + decoded->length;
  auto sequence = store::decode_integer_key(entry.key, at);
  if (!sequence) return run::query_failure(std::move(sequence.error()));
  // Decoding the id moves `at` past it, so `at` has to equal the key size here; anything left over
  // is corruption.
  if (!entry.value.empty() || *sequence == 0 || at != entry.key.size()) return aggregate_damage("scalar index entry");
  return ScalarPostingEntry{behind.first(decoded->length), *sequence};
}

}  // namespace dravino::engine::query::aggregate
