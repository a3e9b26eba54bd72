// Aggregate: the grouping stage of a RETURN with COUNT, SUM, AVG, MIN, MAX
// and ARRAY_AGG. It folds its whole input into groups before the first row
// comes out, holding every group's keys and accumulators against the page's
// Groups, SortBytes and ListBytes, and gives them back as it delivers.
#include <deque>

#include "core/engine/query/gql/operators.h"
#include "core/engine/query/gql/value_folds.h"

namespace dravino::engine::query::gql {

using store::BudgetResource;

namespace {

using Function = AggregateSpec::Function;

// What a held accumulator counts, whatever it folds.
constexpr uint64_t kAccumulatorBytes = 80;

// The state of one aggregate in one group; each function uses its part.
struct RowAccumulator {
  uint64_t count = 0;                // COUNT(*), COUNT(x)
  GqlValueSet distinct;              // COUNT(DISTINCT x)
  NumberSum sum;                     // SUM, AVG
  std::optional<GqlValue> best;      // MIN, MAX
  std::vector<GqlValue> collected;   // ARRAY_AGG
};

// The byte counts record what the group has been charged, so delivery can release that amount
// without measuring the values again.
struct AggregateGroup {
  std::vector<GqlValue> keys;
  std::vector<RowAccumulator> accumulators;
  uint64_t sort_bytes = 0;
  uint64_t list_bytes = 0;
};

// The first next_row folds the whole input and drops it; from then on a null input_ means the
// groups are ready, and each call delivers one from the front. An output row holds the keys in
// spec order, then one column per aggregate. The spec is kept by reference and must outlive the
// operator.
class AggregateOp final : public GqlOperator {
 public:
  AggregateOp(OperatorBox input, const AggregateOpSpec& spec) : spec_(spec), input_(std::move(input)) {}

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    if (input_) {
      auto read = fold_input(ctx);
      input_.reset();
      // The index holds positions counted from the front of groups_, which each pop_front would
      // shift, so it is emptied before delivery begins.
      index_ = {};
      if (!read) {
        // The input is already gone, so with the half-folded groups cleared too, a later call
        // finds nothing to deliver instead of returning partial results.
        groups_.clear();
        return std::unexpected(std::move(read.error()));
      }
    }
    if (groups_.empty()) return std::nullopt;
    // Charged before the group leaves the deque: after a refusal it is still in front for a later
    // call.
    if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
    AggregateGroup group = std::move(groups_.front());
    groups_.pop_front();
    held_.groups = held_.groups > 0 ? held_.groups - 1 : 0;
    held_.release(ctx.accounting, BudgetResource::SortBytes, group.sort_bytes);
    held_.release(ctx.accounting, BudgetResource::ListBytes, group.list_bytes);

    BindingRow out(spec_.width);
    size_t column = 0;
    for (GqlValue& key : group.keys) out[column++] = std::move(key);
    for (size_t i = 0; i < spec_.aggregates.size(); ++i) {
      auto value = finish(ctx, spec_.aggregates[i], group.accumulators[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      out[column++] = std::move(*value);
    }
    return out;
  }

 private:
  // Holds `amount` more of `resource` for `group`.
  run::QueryResult<void> hold(GqlRunContext& ctx, AggregateGroup& group, BudgetResource resource, uint64_t amount) {
    // The group's count rises only once the charge is accepted. Whatever is not ListBytes is
    // booked as sort bytes, which is why new_group charges Groups on held_ directly.
    if (auto held = held_.hold(ctx.accounting, resource, amount); !held) return held;
    (resource == BudgetResource::ListBytes ? group.list_bytes : group.sort_bytes) += amount;
    return {};
  }

  // The group's count stops at 0, since an unsigned count that wrapped would release a huge amount
  // on delivery.
  void release(GqlRunContext& ctx, AggregateGroup& group, uint64_t sort_bytes) {
    held_.release(ctx.accounting, BudgetResource::SortBytes, sort_bytes);
    group.sort_bytes = group.sort_bytes > sort_bytes ? group.sort_bytes - sort_bytes : 0;
  }

  // Both charges come before the group is stored, so a refused one adds no group. The sort bytes
  // are 80 per aggregate plus the keys: 3 aggregates and 40 bytes of keys hold 280.
  run::QueryResult<AggregateGroup*> new_group(GqlRunContext& ctx, std::vector<GqlValue> keys) {
    uint64_t bytes = kAccumulatorBytes * spec_.aggregates.size();
    for (const GqlValue& key : keys) bytes += key.bytes();
    if (auto held = held_.hold(ctx.accounting, BudgetResource::Groups, 1); !held) return std::unexpected(held.error());
    AggregateGroup group{std::move(keys), std::vector<RowAccumulator>(spec_.aggregates.size()), 0, 0};
    if (auto held = hold(ctx, group, BudgetResource::SortBytes, bytes); !held) return std::unexpected(held.error());
    groups_.push_back(std::move(group));
    return &groups_.back();
  }

  run::QueryResult<void> fold_input(GqlRunContext& ctx) {
    // Without keys there is one group, made before any row is read, so an empty input still yields
    // a row, with a COUNT of 0. Its empty key list is indexed at 0, where every input row then
    // finds it. With keys, an empty input yields no rows.
    if (spec_.keys.empty()) {
      if (auto made = new_group(ctx, {}); !made) return std::unexpected(made.error());
      index_.emplace(std::vector<GqlValue>{}, 0);
    }
    for (;;) {
      auto row = input_->next_row(ctx);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return {};
      auto env = ctx.env();
      std::vector<GqlValue> keys;
      keys.reserve(spec_.keys.size());
      for (const uint32_t key : spec_.keys) {
        auto value = ctx.evaluator.evaluate_value(key, **row, env);
        if (!value) return std::unexpected(std::move(value.error()));
        keys.push_back(std::move(*value));
      }
      AggregateGroup* group;
      if (auto found = index_.find(keys); found != index_.end()) {
        group = &groups_[found->second];
      } else {
        // The group gets a copy of the keys, because the original is moved into the index just
        // below.
        auto made = new_group(ctx, keys);
        if (!made) return std::unexpected(made.error());
        group = *made;
        index_.emplace(std::move(keys), groups_.size() - 1);
      }
      for (size_t i = 0; i < spec_.aggregates.size(); ++i) {
        if (auto folded = fold(ctx, **row, spec_.aggregates[i], *group, group->accumulators[i]); !folded) {
          return folded;
        }
      }
    }
  }

  run::QueryResult<void> fold(GqlRunContext& ctx, const BindingRow& row, const AggregateSpec& spec,
                              AggregateGroup& group, RowAccumulator& acc) {
    // COUNT(*) counts rows and never evaluates an argument. For the values 5, null, 7 it gives 3,
    // while COUNT(x) gives 2.
    if (spec.function == Function::CountStar) {
      ++acc.count;
      return {};
    }
    auto env = ctx.env();
    auto value = ctx.evaluator.evaluate_value(spec.argument, row, env);
    if (!value) return std::unexpected(std::move(value.error()));
    // Handled ahead of the null test, so nulls are collected too and keep their place in the list.
    if (spec.function == Function::ArrayAgg) {
      if (auto held = hold(ctx, group, BudgetResource::ListBytes, value->bytes()); !held) return held;
      acc.collected.push_back(std::move(*value));
      return {};
    }
    if (value->is_null()) return {};
    switch (spec.function) {
      case Function::Count:
        if (!spec.distinct) {
          // Only the first of several equal values is charged and kept; repeats cost nothing.
          ++acc.count;
        } else if (!acc.distinct.contains(*value)) {
          if (auto held = hold(ctx, group, BudgetResource::SortBytes, value->bytes()); !held) return held;
          acc.distinct.insert(std::move(*value));
        }
        return {};
      case Function::Sum:
      case Function::Avg:
        if (!acc.sum.add(*value)) {
          return std::unexpected(run::QueryError::database(Error::invalid_input("SUM and AVG take numbers")));
        }
        return {};
      case Function::Min:
      case Function::Max: {
        if (acc.best) {
          const auto order = GqlValue::total_cmp(*value, *acc.best);
          // A tie keeps the value already held. For MIN with a best of 5, both 5 and 7 return
          // here, and 3 goes on to replace it.
          if (spec.function == Function::Min ? order >= 0 : order <= 0) return {};
        }
        // The new value is charged before the old one is released, so both count for a moment, and
        // a refusal leaves the old best in place.
        if (auto held = hold(ctx, group, BudgetResource::SortBytes, value->bytes()); !held) return held;
        if (acc.best) release(ctx, group, acc.best->bytes());
        acc.best = std::move(*value);
        return {};
      }
      case Function::CountStar:
      case Function::ArrayAgg: break;
    }
    return {};
  }

  // Moves the best value and the collected list out of the accumulator, so it can run only once
  // per group. A SUM that overflowed is reported here, not while folding. MIN and MAX have no best
  // when each value was null, and ARRAY_AGG has an empty list only when no row reached the group.
  run::QueryResult<GqlValue> finish(GqlRunContext& ctx, const AggregateSpec& spec, RowAccumulator& acc) {
    switch (spec.function) {
      case Function::CountStar: return count_value(acc.count);
      case Function::Count: return count_value(spec.distinct ? acc.distinct.size() : acc.count);
      case Function::Sum: {
        auto sum = acc.sum.sum();
        if (!sum) return std::unexpected(ctx.evaluator.overflow_error());
        return std::move(*sum);
      }
      case Function::Avg: return acc.sum.average();
      case Function::Min:
      case Function::Max: return acc.best ? std::move(*acc.best) : GqlValue();
      case Function::ArrayAgg:
        if (acc.collected.empty()) return GqlValue();
        return GqlValue::list(std::move(acc.collected), spec.element);
    }
    return GqlValue();
  }

  const AggregateOpSpec& spec_;
  OperatorBox input_;
  // Groups in order of first appearance: being folded, then delivered from
  // the front.
  std::deque<AggregateGroup> groups_;
  GqlKeyMap<size_t> index_;  // key list -> position in `groups_`, while reading
  HeldCharge held_;
};

}  // namespace

OperatorBox make_aggregate(OperatorBox input, const AggregateOpSpec& spec) {
  return std::make_unique<AggregateOp>(std::move(input), spec);
}

}  // namespace dravino::engine::query::gql
