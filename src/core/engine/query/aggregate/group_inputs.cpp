/*
 * Takes the group key and accumulator inputs out of one candidate, either by decoding the scalar
 * posting it came from or by reading a field of its stored row. group_key_of and
 * read_accumulator_inputs both go through read_aggregate_input, so the key and the inputs share
 * one row slot and one column cache. with_stored_sign sends a value decoded from a posting back to
 * the row when it is a real zero. Errors of the reads are passed up unchanged, and a posting that
 * does not fit the plan is reported as corruption.
 */
#include "core/engine/query/aggregate/group_inputs.h"

#include <algorithm>

#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::aggregate {
namespace {

std::unexpected<run::QueryError> aggregate_corrupt(std::string_view text) {
  return std::unexpected(run::QueryError::database(Error::corrupt(text)));
}

bool scalar_kind(const store::Kind& kind) {
  return kind == store::Kind::Bool || kind == store::Kind::Int || kind == store::Kind::Real ||
         kind == store::Kind::Text;
}

}  // namespace

// Inputs are matched by address, so a CompiledInput must stay where it is for as long as this
// cache is used. The returned reference points into known_ and may dangle once another call
// appends an entry; read is done with it before that can happen.
const InputColumns::Column& InputColumns::column(const CompiledInput& input, const store::Layout& layout) {
  for (const Column& known : known_) {
    if (known.input == &input && known.layout_id == layout.id) return known;
  }
  Column found{&input, layout.id, layout.column_index(input.field), std::nullopt};
  // A column of another kind, or a field the layout does not declare, keeps an empty scalar, which
  // sends read down its JSON path.
  if (found.column && scalar_kind(layout.columns[*found.column].kind)) found.scalar.emplace(layout, *found.column);
  known_.push_back(std::move(found));
  return known_.back();
}

run::QueryResult<ScalarValue> read_aggregate_input(const CompiledInput& input, bool carried,
                                                   DriverCandidate& candidate, AggregateReads& reads) {
  if (carried) {
    if (!input.index) return aggregate_corrupt("an index-side aggregate input names no index");
    const auto* posting =
        candidate.posting ? std::get_if<DriverPosting::Scalar>(&candidate.posting->value) : nullptr;
    // The key bytes can be decoded only by the index that wrote them, so a posting of another
    // index is refused rather than misread.
    if (posting == nullptr || posting->index != input.index->id) {
      return aggregate_corrupt("an aggregate lost its scalar posting key");
    }
    return rank::decode_scalar_order_key(*input.index, posting->key);
  }
  // The slot is still empty only at the candidate's first row read, so several inputs over one
  // handed row are charged once. The charge comes before the fetch, so an exhausted budget stops
  // the read.
  if (reads.charge_handed_rows && !reads.row && candidate.row) {
    if (auto ok = reads.meter.check(reads.step); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = reads.meter.add(store::BudgetResource::PrimaryReads, 1); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = filters::fetch_candidate_row(reads.db, reads.reader, candidate.entity.sequence,
                                             candidate.entity.collection.value, reads.row, candidate.row,
                                             reads.meter, reads.step);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Stays Null unless the field is read as JSON. A JSON field that is itself null also leaves Null
  // here and is converted from the returned view below, with the same result.
  ScalarValue held;
  auto field = reads.columns.read(input, *reads.row->layout, reads.row->bytes, held, reads.meter.used());
  if (!field) return std::unexpected(std::move(field.error()));
  // A field read as JSON is already made: it is taken as it is.
  if (!std::holds_alternative<ScalarValue::Null>(held.value)) return held;
  return scalar_value_of(*field);
}

run::QueryResult<store::ScalarField> InputColumns::read(const CompiledInput& input, const store::Layout& layout,
                                                        std::span<const uint8_t> row, ScalarValue& held,
                                                        run::QueryWork& work) {
  // Counted before the read, so a row that fails to decode is counted too.
  work.count_row_decode();
  // A scalar column is read as itself, with the checks and messages of the
  // field read, and no JSON made of it; the reader that knows the layout
  // leaves only a row it does not read cleanly to the full read.
  if (const Column& found = column(input, layout); found.scalar) {
    if (auto field = found.scalar->read(row)) return *field;
    auto field = store::read_row_scalar(layout, row, *found.column);
    if (!field) return run::query_failure(std::move(field.error()));
    return *field;
  }
  auto field = store::read_row_field(layout, row, input.field);
  if (!field) return run::query_failure(std::move(field.error()));
  auto value = scalar_value_from_field(*field);
  if (!value) return run::query_failure(std::move(value.error()));
  // The returned field is a view of held, so the caller must keep held alive and unchanged while
  // using it.
  held = std::move(*value);
  return scalar_field_of(held);
}

// A count(*) has no input and needs no row. Carried inputs are left out as well, although a zero
// among them may still cost a row read through with_stored_sign.
bool inputs_read_rows(const AggregatePlan& plan) {
  const GroupKey& key = plan.group_key;
  if (key.mode != GroupKey::Mode::None && key.input && !key.key_carried) return true;
  return std::ranges::any_of(plan.accumulators,
                             [](const CompiledAccumulator& a) { return a.input.has_value() && !a.carried; });
}

run::QueryResult<ScalarValue> with_stored_sign(const CompiledInput& input, ScalarValue value,
                                               DriverCandidate& candidate, AggregateReads& reads) {
  if (!is_real_zero(value)) return value;
  // Passing false for carried forces the row read; the posting would only give the same signless
  // zero again.
  return read_aggregate_input(input, false, candidate, reads);
}

run::QueryResult<ScalarValue> with_stored_sign(const CompiledInput& input, ScalarValue value,
                                               store::EntityId entity, database::Database& db,
                                               run::BudgetMeter& meter) {
  RowReader reader(db);
  filters::RowSlot row;
  AggregateReads reads{db, reader, row, meter};
  // Only the entity is filled in: the uncarried read needs no posting and fetches the row by
  // collection and sequence.
  DriverCandidate candidate;
  candidate.entity = entity;
  return with_stored_sign(input, std::move(value), candidate, reads);
}

run::QueryResult<std::optional<ScalarValue>> group_key_of(const AggregatePlan& plan, DriverCandidate& candidate,
                                                          AggregateReads& reads) {
  const GroupKey& key = plan.group_key;
  // An empty optional means there is no group key at all, while a key that read Null is returned
  // as a present value and forms a group of its own.
  if (key.mode == GroupKey::Mode::None || !key.input) return std::optional<ScalarValue>{};
  auto value = read_aggregate_input(*key.input, key.key_carried, candidate, reads);
  if (!value) return std::unexpected(std::move(value.error()));
  if (key.mode == GroupKey::Mode::Plain || std::holds_alternative<ScalarValue::Null>(value->value)) {
    return std::optional<ScalarValue>{std::move(*value)};
  }
  const auto* i = std::get_if<int64_t>(&value->value);
  if (i == nullptr) return aggregate_corrupt("a divided group key read a non-integer value");
  // Admission holds the divisor at 1 or more, so INT64_MIN / divisor cannot
  // overflow; C++ division truncates toward zero.
  return std::optional<ScalarValue>{ScalarValue{*i / key.divisor}};
}

run::QueryResult<void> read_accumulator_inputs(std::span<const CompiledAccumulator> accumulators,
                                               DriverCandidate& candidate, AggregateReads& reads,
                                               std::vector<std::optional<ScalarValue>>& values) {
  values.clear();
  for (const CompiledAccumulator& acc : accumulators) {
    if (!acc.input) {
      // The empty entry keeps values[i] lined up with accumulators[i], which the fold relies on
      // when it walks both by one index. It differs from an input that read Null, which is a
      // present value.
      values.emplace_back();
      continue;
    }
    auto value = read_aggregate_input(*acc.input, acc.carried, candidate, reads);
    if (!value) return std::unexpected(std::move(value.error()));
    values.emplace_back(std::move(*value));
  }
  return {};
}

}  // namespace dravino::engine::query::aggregate
