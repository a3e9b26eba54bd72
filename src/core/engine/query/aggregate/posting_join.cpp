/*
 * Answers a grouped aggregate from index postings rather than by walking the rows. A first pass
 * over the join index opens one group per value and marks its ids in a bitmap; each later pass
 * walks one input index and folds a posting into the group whose bitmap holds its id. The sign of
 * a kept zero is then read from its row, and the groups are finished, tested against HAVING,
 * sorted and left in `plan.finished_rows`. When the first pass would break a bound, it undoes its
 * Groups charge and the plan is switched to its fallback shape.
 */
#include <algorithm>
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/aggregate/finish_group.h"
#include "core/engine/query/aggregate/group_inputs.h"
#include "core/engine/query/aggregate/strategies.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/rank/scalar_order.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::aggregate {

using membership::MembershipSet;
using run::QueryResult;
using store::BudgetResource;

namespace {

struct JoinGroup {
  // Filled only in pass 1 and moved into `ids` when that pass ends, so pass 2 must ask `ids` and
  // not this vector.
  std::vector<uint8_t> bitmap;
  MembershipSet ids;  // the bitmap, shared, once pass 1 is over
  std::vector<AccumulatorState> states;
  ScalarValue value;
  // Per accumulator, the row whose zero a MIN or MAX keeps (0: none): the
  // posting holds it as +0.0, and its sign is read from the row once the
  // passes are over.
  std::vector<uint64_t> zero_rows;
};

// Folds `input` into accumulator `position` of `group`, noting the row of
// a zero that a MIN or MAX keeps.
QueryResult<uint64_t> fold_posting(JoinGroup& group, uint64_t position, const std::optional<ScalarValue>& input,
                                   uint64_t sequence) {
  AccumulatorState& state = group.states[position];
  // This must come before accumulate, which may replace the kept value that would_keep compares
  // against. A later nonzero winner clears the note: a MIN that meets 0.0 at row 7 notes 7, and
  // -2.5 at row 9 sets it back to 0, so row 7 is not read for a sign.
  if (input && would_keep(state, *input)) group.zero_rows[position] = is_real_zero(*input) ? sequence : 0;
  auto grown = accumulate(state, input);
  if (!grown) return run::query_failure(std::move(grown.error()));
  return *grown;
}

// The kept zeros with the signs their rows store.
QueryResult<void> sign_kept_zeros(AggregatePlan& plan, AggregateMeter& meter, std::vector<JoinGroup>& groups) {
  for (JoinGroup& group : groups) {
    for (size_t position = 0; position < group.zero_rows.size(); ++position) {
      if (group.zero_rows[position] == 0) continue;
      // A kept zero costs a read of its row, which is why only the final winner is looked up here
      // and not every zero that passed through. The two zeros compare equal, so replacing one by
      // the other cannot change which value should have won.
      auto value = with_stored_sign(*plan.accumulators[position].input, ScalarValue{0.0},
                                    store::EntityId{group.zero_rows[position], {plan.collection}}, *plan.query.db,
                                    meter.meter);
      if (!value) return std::unexpected(std::move(value.error()));
      group.states[position].kept = std::move(*value);
    }
  }
  return {};
}

// Giving up is an outcome and not an error: the query can still be answered by the fallback fold,
// while real failures travel in the QueryResult around it.
enum class JoinOutcome : uint8_t { Joined, GaveUp };

// Walks the postings of `index` in key order; `visit(entry)` sees each.
template <typename Visit>
QueryResult<void> walk_index_postings(database::Database& db, const catalog::IndexDescriptor& index,
                                      AggregateMeter& meter, Visit&& visit) {
  // The empty value makes this the common prefix of the index's postings, which serves both as the
  // place to start and as the test for the end.
  const auto prefix = index::scalar::scalar_posting_prefix(index.id, {});
  auto opened = database::open_tree_cursor(db, index, prefix);
  if (!opened) return run::query_failure(std::move(opened.error()));
  if (!*opened) return {};
  kernel::TreeCursor& cursor = **opened;
  for (;;) {
    // Counted before the peek, so the look that finds the end is counted too: a full walk over
    // three postings makes four counts.
    if (auto ok = meter.count(BudgetResource::ScalarPostings); !ok) return ok;
    auto entry = cursor.peek();
    if (!entry) return run::query_failure(Error::from_kernel(std::move(entry.error())));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return {};
    auto posting = decode_scalar_posting(index.kind, prefix.size(), **entry);
    if (!posting) return std::unexpected(std::move(posting.error()));
    auto more = visit(*posting);
    if (!more) return std::unexpected(std::move(more.error()));
    // A visitor that returns false ends the walk as a success. A caller that must tell this from a
    // finished walk has to keep its own flag, as `gave_up` does in pass 1.
    if (!*more) return {};
    cursor.advance();
  }
}

// Pass 1: one group per value of the join index. Gives up, with nothing
// charged to Groups, when the bitmaps or the groups would pass their
// bounds.
QueryResult<JoinOutcome> group_by_postings(AggregatePlan& plan, const PostingJoinPlan& join, uint64_t bitmap_bytes,
                                           AggregateMeter& meter, GroupCharges& charges,
                                           std::vector<JoinGroup>& groups) {
  std::vector<uint8_t> last_value;
  uint64_t bitmap_total = 0;
  bool gave_up = false;
  auto walked = walk_index_postings(*plan.query.db, join.join_index, meter,
                                    [&](const ScalarPostingEntry& posting) -> QueryResult<bool> {
    if (auto ok = meter.count(BudgetResource::Candidates); !ok) return std::unexpected(std::move(ok.error()));
    // Postings come in key order, so those of one value are neighbours and comparing with the
    // previous value is enough. The emptiness test makes the first posting open a group whatever
    // its bytes are.
    const bool same = !groups.empty() && std::ranges::equal(posting.value, last_value);
    if (!same) {
      auto decoded = rank::decode_scalar_order_key(join.join_index, posting.value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      // The key takes its sign from the row of the value's first posting; later postings of the
      // same value neither read a row for it nor change it.
      auto value = with_stored_sign(*plan.group_key.input, std::move(*decoded),
                                    store::EntityId{posting.sequence, {plan.collection}}, *plan.query.db, meter.meter);
      if (!value) return std::unexpected(std::move(value.error()));
      const uint64_t cost = charges.opening_cost(*value);
      const uint64_t held = meter.meter.used().groups;
      // Tested before anything is charged or allocated for the new group. With 1,000-byte bitmaps
      // and two groups open, the third is tested as 3,000 bytes; landing exactly on a bound is
      // allowed. `held + cost < held` catches a sum that wrapped round, which would otherwise look
      // small enough to pass.
      if (bitmap_total + bitmap_bytes > kGroupsBytes || held + cost < held || held + cost > plan.groups_cap) {
        gave_up = true;
        return false;
      }
      if (auto ok = charges.charge(cost); !ok) return std::unexpected(std::move(ok.error()));
      bitmap_total += bitmap_bytes;
      last_value.assign(posting.value.begin(), posting.value.end());
      groups.push_back(JoinGroup{std::vector<uint8_t>(bitmap_bytes), {}, new_accumulator_set(plan.accumulators),
                                 std::move(*value), std::vector<uint64_t>(plan.accumulators.size())});
    }
    JoinGroup& group = groups.back();
    if (auto ok = MembershipSet::insert(group.bitmap, posting.sequence); !ok) {
      return run::query_failure(std::move(ok.error()));
    }
    // Only the carried accumulators fold here: a count over a pass-2 input
    // must not count this posting.
    for (const PostingJoinPlan::CarriedInput& carried : join.carried) {
      // An accumulator that does not take the group's value is folded with no input, once per
      // posting.
      const std::optional<ScalarValue> input =
          carried.takes_group_value ? std::optional<ScalarValue>(group.value) : std::nullopt;
      auto grown = fold_posting(group, carried.accumulator, input, posting.sequence);
      if (!grown) return std::unexpected(std::move(grown.error()));
      if (auto ok = charges.grew(*grown); !ok) return std::unexpected(std::move(ok.error()));
    }
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (gave_up) {
    groups.clear();
    auto& held = meter.meter.used().groups;
    // Takes the charges back so that the fallback fold starts without them; the min keeps the
    // unsigned counter from wrapping below zero. The ScalarPostings and Candidates counted so far
    // are left standing.
    held -= std::min(held, charges.charged());
    return JoinOutcome::GaveUp;
  }
  auto& peak = meter.meter.used().membership_bytes;
  peak = std::max(peak, bitmap_total);
  for (JoinGroup& group : groups) group.ids = MembershipSet::bitmap(std::move(group.bitmap));
  return JoinOutcome::Joined;
}

// Pass 2: every posting of an input index folds into the group whose
// bitmap holds its id; the nullish key and ids of no group count for
// nothing.
QueryResult<void> fold_input_postings(AggregatePlan& plan, const PostingJoinPlan::IndexPass& pass,
                                      AggregateMeter& meter, GroupCharges& charges, std::vector<JoinGroup>& groups) {
  return walk_index_postings(*plan.query.db, pass.index, meter,
                             [&](const ScalarPostingEntry& posting) -> QueryResult<bool> {
    if (posting.value.size() == 1 && posting.value[0] == 0x00) return true;
    JoinGroup* owner = nullptr;
    // A linear search: a posting is tested against the groups in turn until one holds its id, so a
    // pass costs up to postings times groups. An id found in no group belongs to a row the join
    // index has no posting for.
    for (JoinGroup& group : groups) {
      auto holds = group.ids.contains(posting.sequence);
      if (!holds) return run::query_failure(std::move(holds.error()));
      if (*holds) {
        owner = &group;
        break;
      }
    }
    if (owner == nullptr) return true;
    // Decoded only once an owner is known. The sign is not looked up here; fold_posting notes the
    // row if a zero is kept.
    auto value = rank::decode_scalar_order_key(pass.index, posting.value);
    if (!value) return std::unexpected(std::move(value.error()));
    // One walk serves all the accumulators listed for this index, so a SUM and a MIN listed
    // together share the decoded value.
    for (uint64_t position : pass.accumulators) {
      auto grown = fold_posting(*owner, position, *value, posting.sequence);
      if (!grown) return std::unexpected(std::move(grown.error()));
      if (auto ok = charges.grew(*grown); !ok) return std::unexpected(std::move(ok.error()));
    }
    return true;
  });
}

}  // namespace

QueryResult<void> posting_join(AggregatePlan& plan, AggregateMeter& meter) {
  if (!plan.posting_join) return aggregate_damage("a posting join names no plan");
  const PostingJoinPlan& join = *plan.posting_join;
  auto span = plan.query.db->read_sequence_record(plan.collection);
  if (!span) return run::query_failure(std::move(span.error()));
  // Sized from the collection's sequence record and the same for each group, which lets pass 1
  // work out the memory of one more group before allocating it.
  const uint64_t bitmap_bytes = membership::MembershipSpan::of(*span).bitmap_bytes;

  GroupCharges charges(meter, accumulator_set_bytes(plan.accumulators.size()));
  std::vector<JoinGroup> groups;
  auto outcome = group_by_postings(plan, join, bitmap_bytes, meter, charges, groups);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (*outcome == JoinOutcome::GaveUp) {
    // This returns success with no rows finished, so the caller has to look at `plan.shape` again
    // before it takes the join as the answer.
    plan.shape = plan.fallback_shape;
    plan.fallback_note = fmt::format(
        "the posting join's id bitmaps would have held more than the {} bytes a page promises, or more accumulator "
        "sets than the caller's groups budget allows; the {} fold ran instead -- the fold this request had before "
        "the join existed, so a bound here is not a new refusal (QL_CONTRACT section 6)",
        kGroupsBytes, aggregate_shape_name(plan.fallback_shape));
    return {};
  }
  for (const PostingJoinPlan::IndexPass& pass : join.passes) {
    if (auto ok = fold_input_postings(plan, pass, meter, charges, groups); !ok) return ok;
  }
  // Must follow the last pass, when the winners are settled, and precede finish_group, which takes
  // the states away.
  if (auto ok = sign_kept_zeros(plan, meter, groups); !ok) return ok;

  // Stops at the maximum instead of wrapping: UINT64_MAX - 2 plus 5 groups gives UINT64_MAX.
  // Groups that HAVING drops below are included.
  plan.groups_seen = plan.groups_seen > UINT64_MAX - groups.size() ? UINT64_MAX : plan.groups_seen + groups.size();
  std::vector<GroupRow> rows;
  for (JoinGroup& group : groups) {
    auto row = finish_group(OpenGroup{std::move(group.states), std::move(group.value)}, plan.having);
    if (!row) return run::query_failure(std::move(row.error()));
    // An empty result is a group that HAVING rejected, not a failure.
    if (*row) rows.push_back(std::move(**row));
  }
  sort_group_rows(plan.group_order, rows);
  plan.finished_rows = std::move(rows);
  return {};
}

}  // namespace dravino::engine::query::aggregate
