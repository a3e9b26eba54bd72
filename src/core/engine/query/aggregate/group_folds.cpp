#include <algorithm>

#include "core/engine/database/database.h"
#include "core/engine/query/aggregate/finish_group.h"
#include "core/engine/query/aggregate/group_inputs.h"
#include "core/engine/query/aggregate/group_table.h"
#include "core/engine/query/aggregate/hashed_walks.h"
#include "core/engine/query/aggregate/strategies.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/filters/aggregate_inputs.h"
#include "core/engine/query/filters/candidate_filters.h"
#include "core/engine/query/rank/scalar_order.h"

namespace dravino::engine::query::aggregate {

using cursors::PreparedDriver;
using run::QueryResult;
using store::BudgetResource;

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Whether the driver hands out candidates in ascending entity order, so
// that the row reader may keep one forward cursor.
bool walks_in_entity_order(const PreparedDriver& driver) {
  if (const auto* scalar = std::get_if<PreparedDriver::Scalar>(&driver.value)) {
    return std::holds_alternative<ScalarKeyRange::Exact>(scalar->range.span());
  }
  return std::holds_alternative<PreparedDriver::Entities>(driver.value) ||
         std::holds_alternative<PreparedDriver::Graph>(driver.value) ||
         std::holds_alternative<PreparedDriver::Text>(driver.value) ||
         std::holds_alternative<PreparedDriver::Membership>(driver.value);
}

// The walk of one fold: the opened driver, the filter tests and the reads
// of each candidate's key and inputs.
class FoldWalk {
 public:
  FoldWalk(AggregatePlan& plan, AggregateMeter& meter)
      : plan_(plan),
        meter_(meter),
        reader_(*plan.query.db),
        reads_{*plan.query.db, reader_, row_, meter.meter, meter.step} {}

  QueryResult<void> open(const run::ResumePoint* resume, bool ascending) {
    plan::PreparedQuery& q = plan_.query;
    auto reach = filters::drive_aggregate_inputs(*q.db, q.filters, meter_.meter);
    if (!reach) return std::unexpected(std::move(reach.error()));
    reach_ = std::move(*reach);
    cursors::DriverOpening opening;
    opening.collection = plan_.collection;
    opening.graph_results = reach_;
    opening.execution_flags = q.execution_flags();
    // A walk of the rows that reads each one's inputs hands the row it
    // stands on instead of reading it again, charged as that read.
    if (std::holds_alternative<PreparedDriver::Entities>(q.driver.value) && inputs_read_rows(plan_) &&
        (opening.execution_flags & cursors::execution_flag::KEEP_ROWS) == 0) {
      opening.execution_flags |= cursors::execution_flag::KEEP_ROWS;
      reads_.charge_handed_rows = true;
    }
    opening.resume = resume;
    opening.memberships = q.memberships;
    auto cursor = cursors::open_candidate_driver(*q.db, q.driver, std::move(opening));
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    cursor_.emplace(std::move(*cursor));
    reader_.set_cursor_mode(ascending || walks_in_entity_order(q.driver));
    return {};
  }

  // The next candidate of the plan's collection, counted; none at the end.
  QueryResult<std::optional<DriverCandidate>> next() {
    auto candidate = cursor_->step(meter_.meter);
    if (!candidate || !*candidate) return candidate;
    if (auto ok = admit(**candidate); !ok) return std::unexpected(std::move(ok.error()));
    return candidate;
  }

  // Counts a candidate the driver handed out as one of the plan's.
  QueryResult<void> admit(const DriverCandidate& candidate) {
    if (auto ok = meter_.count(BudgetResource::Candidates); !ok) return ok;
    if (candidate.entity.collection.value != plan_.collection) {
      return aggregate_damage("an aggregate driver crossed collection boundary");
    }
    row_.reset();
    return {};
  }

  // The driver's walk when it is a scalar index's.
  cursors::ScalarState* scalar_walk() { return std::get_if<cursors::ScalarState>(&cursor_->state()); }

  QueryResult<bool> passes(DriverCandidate& candidate) {
    plan::PreparedQuery& q = plan_.query;
    if (q.filters.empty()) return true;
    filters::FilterRun run{*q.db, q.filters, q.memberships, reach_, scratch_, meter_.meter, meter_.step};
    return filters::candidate_passes_filters(run, reader_, candidate, row_, candidate.row);
  }

  QueryResult<std::optional<ScalarValue>> key(DriverCandidate& candidate) {
    return group_key_of(plan_, candidate, reads_);
  }

  QueryResult<void> inputs(DriverCandidate& candidate) {
    return read_accumulator_inputs(plan_.accumulators, candidate, reads_, inputs_);
  }

  // A group value taken from the candidate's posting, with the sign of a
  // zero as its row stores it.
  QueryResult<ScalarValue> signed_key(DriverCandidate& candidate, ScalarValue value) {
    return with_stored_sign(*plan_.group_key.input, std::move(value), candidate, reads_);
  }

  // Folds the inputs into `states`. A carried zero that a MIN or MAX would
  // keep (the later of two zeros) takes its sign from the row first. Such
  // an input is over the group key's own index, so only the zero group
  // reads rows.
  QueryResult<void> fold(DriverCandidate& candidate, std::vector<AccumulatorState>& states, GroupCharges& charges) {
    for (size_t i = 0; i < inputs_.size(); ++i) {
      const CompiledAccumulator& acc = plan_.accumulators[i];
      if (!acc.carried || !inputs_[i] || !would_keep(states[i], *inputs_[i])) continue;
      auto value = with_stored_sign(*acc.input, std::move(*inputs_[i]), candidate, reads_);
      if (!value) return std::unexpected(std::move(value.error()));
      inputs_[i] = std::move(*value);
    }
    return charges.fold(states, inputs_);
  }

 private:
  AggregatePlan& plan_;
  AggregateMeter& meter_;
  RowReader reader_;
  filters::RowSlot row_;
  AggregateReads reads_;
  filters::FilterScratch scratch_;
  std::vector<std::optional<GraphResult>> reach_;
  std::optional<cursors::DriverCursor> cursor_;
  std::vector<std::optional<ScalarValue>> inputs_;
};

// (key bytes, collection, sequence) after the resume point's.
bool past_resume(std::span<const uint8_t> key, const store::EntityId& entity, const run::ResumePoint& resume) {
  const auto order = std::lexicographical_compare_three_way(key.begin(), key.end(), resume.payload.begin(),
                                                            resume.payload.end());
  if (order != 0) return order > 0;
  if (entity.collection.value != resume.last.collection.value) {
    return entity.collection.value > resume.last.collection.value;
  }
  return entity.sequence > resume.last.sequence;
}

// Whether a keyless count(*) needs no more of each candidate than that the
// walk proves it: a scalar walk proving the one filter, every accumulator a
// count(*), and no limit on postings or candidates, so that charging a
// leaf's postings before its candidates meets no limit out of turn.
bool counts_proved_postings(const AggregatePlan& plan, const cursors::ScalarState* walk,
                            const run::BudgetMeter& meter) {
  if (walk == nullptr || walk->proved_filter != 0 || plan.query.filters.size() != 1) return false;
  if (plan.group_key.mode != GroupKey::Mode::None || plan.accumulators.empty()) return false;
  const bool counts = std::ranges::all_of(plan.accumulators, [](const CompiledAccumulator& a) {
    return a.function == AggregateFunction::CountStar;
  });
  return counts && meter.limit(BudgetResource::ScalarPostings) == run::kUnlimited &&
         meter.limit(BudgetResource::Candidates) == run::kUnlimited;
}

QueryResult<void> keep_finished(OpenGroup group, const AggregatePlan& plan, std::vector<GroupRow>& rows) {
  auto row = finish_group(std::move(group), plan.having);
  if (!row) return run::query_failure(std::move(row.error()));
  if (*row) rows.push_back(std::move(**row));
  return {};
}

}  // namespace

QueryResult<void> streaming_fold(AggregatePlan& plan, AggregateMeter& meter, uint64_t page_size,
                                 std::vector<GroupRow>& rows) {
  const GroupKey& key = plan.group_key;
  const bool carries = key.mode != GroupKey::Mode::None && key.key_carried;
  if (carries && (!key.input || !key.input->index)) return aggregate_damage("a carried group key names no index");
  const bool by_bytes = carries && key.mode == GroupKey::Mode::Plain;
  FoldWalk walk(plan, meter);
  if (auto ok = walk.open(plan.resume ? &*plan.resume : nullptr, by_bytes); !ok) return ok;

  GroupCharges charges(meter, accumulator_set_bytes(plan.accumulators.size()));
  std::optional<OpenGroup> open;
  std::vector<uint8_t> open_bytes;
  std::optional<run::ResumePoint> last_folded;
  bool skipping = plan.resume.has_value();
  uint64_t opened = 0;
  // The first group is charged when its first candidate opens it.
  auto open_keyless = [&]() -> QueryResult<void> {
    if (open) return {};
    if (opened == 0) {
      if (auto ok = charges.charge(1); !ok) return ok;
    }
    open = open_group(plan.accumulators, std::nullopt);
    ++opened;
    return {};
  };
  // One candidate folded: false when it closed a group that filled the page.
  auto fold = [&](DriverCandidate& candidate) -> QueryResult<bool> {
    const DriverPosting::Scalar* posting = nullptr;
    if (carries) {
      posting = candidate.posting ? std::get_if<DriverPosting::Scalar>(&candidate.posting->value) : nullptr;
      if (posting == nullptr || posting->index != key.input->index->id) {
        return aggregate_damage("a streaming aggregate lost its scalar posting key");
      }
      if (skipping) {
        if (!past_resume(posting->key, candidate.entity, *plan.resume)) return true;
        skipping = false;
      }
    }
    auto passes = walk.passes(candidate);
    if (!passes) return std::unexpected(std::move(passes.error()));
    if (!*passes) return true;

    std::optional<ScalarValue> group_key;
    if (!by_bytes) {
      auto read = walk.key(candidate);
      if (!read) return std::unexpected(std::move(read.error()));
      group_key = std::move(*read);
    }
    if (open) {
      bool same = false;
      if (by_bytes) {
        same = posting->key == open_bytes;
      } else if (open->key.has_value() != group_key.has_value()) {
        return aggregate_damage("an aggregate group key changed shape");
      } else {
        same = !group_key || compare_scalar_values(*open->key, *group_key) == 0;
      }
      if (!same) {
        std::optional<run::ResumePoint> closed_at = last_folded;
        if (auto ok = keep_finished(std::move(*open), plan, rows); !ok) return std::unexpected(std::move(ok.error()));
        open.reset();
        if (rows.size() >= page_size) {
          plan.resume = std::move(closed_at);
          plan.groups_seen = saturating_add(plan.groups_seen, opened);
          return false;
        }
      }
    }
    if (!open) {
      if (opened == 0) {
        if (auto ok = charges.charge(1); !ok) return std::unexpected(std::move(ok.error()));
      }
      if (by_bytes) {
        auto decoded = rank::decode_scalar_order_key(*key.input->index, posting->key);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        auto value = walk.signed_key(candidate, std::move(*decoded));
        if (!value) return std::unexpected(std::move(value.error()));
        group_key = std::move(*value);
        open_bytes = posting->key;
      }
      open = open_group(plan.accumulators, std::move(group_key));
      ++opened;
    }
    if (auto ok = walk.inputs(candidate); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = walk.fold(candidate, open->states, charges); !ok) return std::unexpected(std::move(ok.error()));
    if (carries) last_folded = run::ResumePoint{1, posting->key, candidate.entity};
    return true;
  };

  if (cursors::ScalarState* scalar = walk.scalar_walk(); counts_proved_postings(plan, scalar, meter.meter)) {
    // The postings a leaf proves are passed together; each is counted and
    // folded as the candidate it stands for would be.
    std::vector<kernel::EntryView> entries;
    while (!scalar->done) {
      auto run = cursors::pass_scalar_run(*scalar, meter.meter, entries);
      if (!run) return std::unexpected(std::move(run.error()));
      if (run->proved > 0) {
        // Each candidate's test, then the one filter's, which the walk
        // proves; the counts cannot pass limits there are none of.
        for (uint64_t i = 0; i < 2 * run->proved; ++i) {
          if (auto ok = meter.check(); !ok) return ok;
        }
        if (auto ok = meter.meter.add(BudgetResource::Candidates, run->proved); !ok) return ok;
        if (auto ok = open_keyless(); !ok) return ok;
        for (AccumulatorState& state : open->states) accumulate_none(state, run->proved);
      }
      if (!run->stepped) continue;
      if (auto ok = walk.admit(*run->stepped); !ok) return ok;
      if (auto folded = fold(*run->stepped); !folded) return std::unexpected(std::move(folded.error()));
    }
  } else {
    for (;;) {
      auto next = walk.next();
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) break;
      auto folded = fold(**next);
      if (!folded) return std::unexpected(std::move(folded.error()));
      if (!*folded) return {};
    }
  }

  if (open) {
    if (auto ok = keep_finished(std::move(*open), plan, rows); !ok) return ok;
  } else if (key.mode == GroupKey::Mode::None && plan.groups_seen == 0 && opened == 0) {
    // The keyless group exists even over no candidate: its counts are 0.
    if (auto ok = charges.charge(1); !ok) return ok;
    if (auto ok = keep_finished(open_group(plan.accumulators, std::nullopt), plan, rows); !ok) return ok;
    opened = 1;
  }
  plan.groups_seen = saturating_add(plan.groups_seen, opened);
  plan.done = true;
  return {};
}

QueryResult<void> fold_candidates(AggregatePlan& plan, AggregateMeter& meter, GroupCharges& charges,
                                  HashedGroups& groups) {
  FoldWalk walk(plan, meter);
  if (auto ok = walk.open(nullptr, false); !ok) return ok;
  for (;;) {
    auto next = walk.next();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return {};
    DriverCandidate& candidate = **next;
    auto passes = walk.passes(candidate);
    if (!passes) return std::unexpected(std::move(passes.error()));
    if (!*passes) continue;
    auto group_key = walk.key(candidate);
    if (!group_key) return std::unexpected(std::move(group_key.error()));
    if (auto ok = walk.inputs(candidate); !ok) return ok;
    std::vector<AccumulatorState>* states = nullptr;
    if (!*group_key) {
      auto keyless = groups.keyless_group(charges, plan.accumulators);
      if (!keyless) return std::unexpected(std::move(keyless.error()));
      states = *keyless;
    } else if (states = groups.table.find(GroupKeyClass::of(**group_key)); states == nullptr) {
      if (auto ok = charges.charge(charges.opening_cost(*group_key)); !ok) return ok;
      ScalarValue value = std::move(**group_key);
      if (plan.group_key.key_carried) {
        auto signed_value = walk.signed_key(candidate, std::move(value));
        if (!signed_value) return std::unexpected(std::move(signed_value.error()));
        value = std::move(*signed_value);
      }
      states = &groups.table.insert(std::move(value), new_accumulator_set(plan.accumulators));
      ++groups.opened;
    }
    if (auto ok = walk.fold(candidate, *states, charges); !ok) return ok;
  }
}

QueryResult<void> hashed_fold(AggregatePlan& plan, AggregateMeter& meter) {
  GroupCharges charges(meter, accumulator_set_bytes(plan.accumulators.size()));
  HashedGroups groups;
  auto walked = folds_row_leaves(plan) ? fold_row_leaves(plan, meter, charges, groups)
                                       : fold_candidates(plan, meter, charges, groups);
  if (!walked) return walked;
  if (plan.group_key.mode == GroupKey::Mode::None) {
    // The keyless group exists even over no candidate: its counts are 0.
    if (auto ok = groups.keyless_group(charges, plan.accumulators); !ok) return std::unexpected(std::move(ok.error()));
  }

  plan.groups_seen = saturating_add(plan.groups_seen, groups.opened);
  std::vector<GroupRow> rows;
  if (groups.keyless) {
    if (auto ok = keep_finished(OpenGroup{std::move(*groups.keyless), std::nullopt}, plan, rows); !ok) return ok;
  }
  for (OpenGroup& group : groups.table.take_in_key_order()) {
    if (auto ok = keep_finished(std::move(group), plan, rows); !ok) return ok;
  }
  sort_group_rows(plan.group_order, rows);
  plan.finished_rows = std::move(rows);
  return {};
}

}  // namespace dravino::engine::query::aggregate
