/*
 * Folds a whole collection by reading each row's bytes where they lie in the tree. Before the walk
 * it lays out a list of reads, the key's first and then one per accumulator input, with repeats of
 * a field pointing at the earlier read. For each row it then counts the charges, fills the reads,
 * finds or opens the group of the key's class and folds the fields into that group's states.
 * fold_row_leaves relies on the plan shape that folds_row_leaves tests, so the test has to come
 * first.
 */
#include "core/engine/query/aggregate/hashed_walks.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/query/aggregate/group_inputs.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/cursors/state_steps.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/plan/row_leaf_run.h"

namespace dravino::engine::query::aggregate {

using run::QueryResult;
using store::BudgetResource;

namespace {

// One read of a row: the key's input first, then each accumulator's, in
// order; an input of the same field as an earlier one takes its value.
struct RowRead {
  const CompiledInput* input = nullptr;
  // An index into the list of reads, pointing at the first read of the field. That one is a real
  // read and stands earlier, so its value is ready when this one is reached.
  std::optional<size_t> same_as;
  store::ScalarField field;
  ScalarValue held;
};

}  // namespace

bool folds_row_leaves(const AggregatePlan& plan) {
  const plan::PreparedQuery& q = plan.query;
  const GroupKey& key = plan.group_key;
  // Each condition rules out something the loop below has no step for: it tests no filter, and it
  // has only the row's bytes to take a key or an input from, so carried ones cannot be served.
  return q.filters.empty() && std::holds_alternative<cursors::PreparedDriver::Entities>(q.driver.value) &&
         (key.mode == GroupKey::Mode::None || (key.mode == GroupKey::Mode::Plain && key.input && !key.key_carried)) &&
         std::ranges::none_of(plan.accumulators, [](const CompiledAccumulator& a) { return a.carried; }) &&
         inputs_read_rows(plan);
}

QueryResult<void> fold_row_leaves(AggregatePlan& plan, AggregateMeter& meter, GroupCharges& charges,
                                  HashedGroups& groups) {
  plan::PreparedQuery& q = plan.query;
  database::Database& db = *q.db;
  // The driver walk is made to hand over each row it stands on, which is
  // charged as the read it saves, unless the query keeps its rows anyway.
  const bool charge_handed_rows = (q.execution_flags() & cursors::execution_flag::KEEP_ROWS) == 0;

  std::vector<RowRead> reads;
  const bool keyed = plan.group_key.mode == GroupKey::Mode::Plain;
  if (keyed) reads.emplace_back().input = &*plan.group_key.input;
  std::vector<std::optional<size_t>> read_of;  // per accumulator
  for (const CompiledAccumulator& acc : plan.accumulators) {
    if (!acc.input) {
      // The empty entry keeps `read_of` in step with the accumulators. For key a with SUM(b), an
      // accumulator without input and MIN(b), the reads are a, b, b; `read_of` is 1, none, 2; and
      // the third read has `same_as` 1.
      read_of.emplace_back();
      continue;
    }
    RowRead read;
    read.input = &*acc.input;
    const auto same = std::ranges::find_if(reads, [&](const RowRead& r) { return r.input->field == acc.input->field; });
    if (same != reads.end()) read.same_as = static_cast<size_t>(same - reads.begin());
    read_of.emplace_back(reads.size());
    reads.push_back(std::move(read));
  }

  const std::vector<uint8_t> prefix = catalog::keyspace_prefix(catalog::tag::ROW, plan.collection);
  auto opened = database::open_tree_cursor(db, std::nullopt, prefix);
  if (!opened) return cursors::engine_failure(std::move(opened.error()));
  kernel::TreeCursor& cursor = **opened;
  plan::RowLeafRun leaves(cursor, prefix);
  filters::RowLayouts layouts(db);
  InputColumns columns;
  static const std::optional<ScalarValue> kNoInput;

  for (;;) {
    auto row = leaves.next(meter.meter);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    if (auto ok = meter.count(BudgetResource::Candidates); !ok) return ok;
    const std::span<const uint8_t> bytes = (*row)->entry.value;
    if (charge_handed_rows) {
      if (auto ok = meter.count(BudgetResource::PrimaryReads); !ok) return ok;
    }
    auto layout = layouts.of(bytes);
    if (!layout) return run::query_failure(std::move(layout.error()));
    for (RowRead& read : reads) {
      if (read.same_as) {
        // The shared value is still counted as a decode, so the count does not depend on whether
        // two inputs name the same field.
        meter.meter.used().count_row_decode();
        read.field = reads[*read.same_as].field;
        continue;
      }
      auto field = columns.read(*read.input, **layout, bytes, read.held, meter.meter.used());
      if (!field) return std::unexpected(std::move(field.error()));
      read.field = *field;
    }

    std::vector<AccumulatorState>* states = nullptr;
    if (!keyed) {
      auto keyless = groups.keyless_group(charges, plan.accumulators);
      if (!keyless) return std::unexpected(std::move(keyless.error()));
      states = *keyless;
    } else if (states = groups.table.find(GroupKeyClass::of(reads[0].field)); states == nullptr) {
      // Makes an owned copy of the key, since a text field only borrows its bytes and the group
      // outlives this row.
      ScalarValue key = scalar_value_of(reads[0].field);
      // Charged before the insert, so a refused group never enters the table.
      if (auto ok = charges.charge(charges.opening_cost(key)); !ok) return ok;
      states = &groups.table.insert(std::move(key), new_accumulator_set(plan.accumulators));
      ++groups.opened;
    }
    for (size_t i = 0; i < states->size(); ++i) {
      // An accumulator without input still folds once per row, with an empty optional. This
      // differs from a Null field, which is passed on as a value.
      auto grown = read_of[i] ? accumulate((*states)[i], reads[*read_of[i]].field) : accumulate((*states)[i], kNoInput);
      if (!grown) return run::query_failure(std::move(grown.error()));
      if (auto ok = charges.grew(*grown); !ok) return ok;
    }
  }
}

}  // namespace dravino::engine::query::aggregate
