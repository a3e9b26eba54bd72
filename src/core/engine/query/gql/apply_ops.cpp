// OptionalApply, ExistsApply and CallApply: an inner plan run once per row
// of the outer input, with that row lent to the inner side's Argument; and
// the InnerSide that ExistsApply and CallApply rebuild for every row.
#include "core/engine/query/gql/operators.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

namespace {

using store::BudgetResource;

// Passes inner rows through as they come; an outer row whose inner side gives none comes out once,
// with null_slots_ cleared. The one inner tree serves every outer row without being rebuilt, so
// after reporting its end it must start afresh from the next lent argument.
class OptionalApplyOp final : public GqlOperator {
 public:
  OptionalApplyOp(OperatorBox outer, OperatorBox inner, const std::vector<uint16_t>& null_slots)
      : outer_(std::move(outer)), inner_(std::move(inner)), null_slots_(null_slots) {}

  RowResult next_row(GqlRunContext& ctx) override {
    for (;;) {
      if (stage_ != Stage::NoRow) {
        auto row = inner_->next_row(ctx);
        if (!row) return row;
        if (*row) {
          stage_ = Stage::Matched;
          return row;
        }
        // Reset before anything can fail, so the next call reads a new outer row however this one
        // ends.
        const Stage was = std::exchange(stage_, Stage::NoRow);
        BindingRow current = std::move(current_);
        // After Matched the outer row has already appeared in the inner rows, so the loop just
        // moves on.
        if (was == Stage::Lent) {
          if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
          for (const uint16_t slot : null_slots_) current[slot] = GqlValue();
          return current;
        }
      }
      auto row = outer_->next_row(ctx);
      if (!row || !*row) return row;
      // Must come before the move below, or the inner side would be lent an emptied row.
      ctx.argument = **row;
      current_ = std::move(**row);
      stage_ = Stage::Lent;
    }
  }

 private:
  // Lent: a row is lent and its inner side gave nothing yet; Matched: it
  // gave a row; NoRow: no outer row is being applied.
  enum class Stage : uint8_t { Lent, Matched, NoRow };

  OperatorBox outer_;
  OperatorBox inner_;
  const std::vector<uint16_t>& null_slots_;
  BindingRow current_;
  Stage stage_ = Stage::NoRow;
};

// Opens the inner side for each outer row and pulls it once, since a single row settles the
// question. With into_slot set, every outer row is kept and the answer is written into it;
// otherwise the answer decides whether the row passes.
class ExistsApplyOp final : public GqlOperator {
 public:
  ExistsApplyOp(OperatorBox outer, InnerSide inner, const ExistsApplySpec& spec)
      : inner_(std::move(inner)), outer_(std::move(outer)), spec_(spec) {}

  RowResult next_row(GqlRunContext& ctx) override {
    for (;;) {
      auto row = outer_->next_row(ctx);
      if (!row || !*row) return row;
      if (auto opened = inner_.open(**row, ctx); !opened) {
        return std::unexpected(run::QueryError::from_engine(std::move(opened.error())));
      }
      auto answer = inner_.pull(ctx);
      // Closed before the answer is examined, so a failed pull also drops the tree and the
      // argument.
      inner_.close(ctx);
      if (!answer) return std::unexpected(std::move(answer.error()));
      const bool matched = answer->has_value();
      if (spec_.into_slot) {
        (**row)[spec_.slot] = GqlValue::boolean(matched);
        return row;
      }
      // A match passes when negated is false, and a miss when it is true; other rows are dropped
      // and the loop reads on.
      if (matched != spec_.negated) return row;
    }
  }

 private:
  InnerSide inner_;
  OperatorBox outer_;
  const ExistsApplySpec& spec_;
};

// A set current_ means the inner side is open for that row: it is filled only after open succeeds
// and cleared after close. Each inner row yields a copy of the outer row with the inner columns
// written over its output slots, so an outer row without inner rows yields nothing.
class CallApplyOp final : public GqlOperator {
 public:
  CallApplyOp(OperatorBox outer, InnerSide inner, const std::vector<uint16_t>& output_slots)
      : outer_(std::move(outer)), output_slots_(output_slots), inner_(std::move(inner)) {}

  RowResult next_row(GqlRunContext& ctx) override {
    for (;;) {
      if (current_) {
        auto row = inner_.pull(ctx);
        if (!row) return row;
        if (*row) {
          if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
          BindingRow out = *current_;
          // Columns pair up by position and any surplus is ignored: with 3 slots and a 2-column
          // inner row, the third slot keeps the outer row's value.
          const size_t n = std::min(output_slots_.size(), (*row)->size());
          for (size_t i = 0; i < n; ++i) out[output_slots_[i]] = std::move((**row)[i]);
          return out;
        }
        inner_.close(ctx);
        current_.reset();
      }
      auto row = outer_->next_row(ctx);
      if (!row || !*row) return row;
      if (auto opened = inner_.open(**row, ctx); !opened) {
        return std::unexpected(run::QueryError::from_engine(std::move(opened.error())));
      }
      current_ = std::move(**row);
    }
  }

 private:
  std::optional<BindingRow> current_;
  OperatorBox outer_;
  const std::vector<uint16_t>& output_slots_;
  InnerSide inner_;
};

constexpr BudgetResource kHeldResources[] = {BudgetResource::QueueEntries, BudgetResource::PredecessorArcs,
                                             BudgetResource::SortBytes, BudgetResource::ListBytes};

// A resource added to kHeldResources needs its own case here, or the default would book it as list
// bytes.
uint64_t& held_amount(HeldCharge& held, BudgetResource resource) {
  switch (resource) {
    case BudgetResource::QueueEntries: return held.queue_entries;
    case BudgetResource::PredecessorArcs: return held.predecessor_arcs;
    case BudgetResource::SortBytes: return held.sort_bytes;
    default: return held.list_bytes;
  }
}

}  // namespace

// Building once up front makes a plan that cannot be built fail before any outer row is read.
Result<InnerSide> InnerSide::build(const OperatorSpec& inner, std::span<const GqlValue> parameters,
                                   PlanPosition::Apply apply, uint16_t outer_width) {
  const PlanPosition position{PlanPosition::Context::ApplyInner, apply, outer_width};
  auto built = build_operator_tree(inner, parameters, position);
  if (!built) return std::unexpected(std::move(built.error()));
  return InnerSide(inner, position, std::move(*built));
}

Result<void> InnerSide::open(const BindingRow& outer, GqlRunContext& ctx) {
  // close drops the tree, so a row opened after it gets new operators with no state from the row
  // before.
  if (!op_) {
    auto built = build_operator_tree(*inner_, ctx.parameters, position_);
    if (!built) return std::unexpected(std::move(built.error()));
    op_ = std::move(built->op);
  }
  held_ = HeldCharge{};
  held_.charged_page = ctx.page;
  ctx.argument = outer;
  return {};
}

// Learns what the inner side holds from the change in the accounting's totals across one step. If
// sort bytes go from 100 to 160, 60 are added; if the next pull takes them from 160 to 130, 30
// remain. This counts correctly only because nothing else charges in between.
RowResult InnerSide::pull(GqlRunContext& ctx) {
  kernel::check(op_ != nullptr, "an inner side is pulled while open");
  // Amounts measured on an earlier page say nothing about this one, so the count restarts at zero.
  if (held_.charged_page != ctx.page) {
    held_ = HeldCharge{};
    held_.charged_page = ctx.page;
  }
  uint64_t before[std::size(kHeldResources)];
  for (size_t i = 0; i < std::size(kHeldResources); ++i) before[i] = ctx.accounting.used(kHeldResources[i]);
  auto row = op_->next_row(ctx);
  if (!row) return row;
  for (size_t i = 0; i < std::size(kHeldResources); ++i) {
    uint64_t& amount = held_amount(held_, kHeldResources[i]);
    const uint64_t after = ctx.accounting.used(kHeldResources[i]);
    // A pull may give back more than this side measured: the amount stops at 0.
    if (after >= before[i]) {
      amount += after - before[i];
    } else {
      amount = amount > before[i] - after ? amount - (before[i] - after) : 0;
    }
  }
  return row;
}

// Gives back what the pulls measured, but only on the page it was charged to; amounts from an
// earlier page are just forgotten. Clearing held_ keeps the same amounts from being returned
// twice.
void InnerSide::close(GqlRunContext& ctx) {
  op_.reset();
  ctx.argument.reset();
  if (held_.charged_page == ctx.page) held_.give_back(ctx.accounting);
  held_ = HeldCharge{};
}

// null_slots is kept by reference, as are the spec and output_slots in the two functions below, so
// all three must outlive the operators.
OperatorBox make_optional_apply(OperatorBox outer, OperatorBox inner, const std::vector<uint16_t>& null_slots) {
  return std::make_unique<OptionalApplyOp>(std::move(outer), std::move(inner), null_slots);
}
OperatorBox make_exists_apply(OperatorBox outer, InnerSide inner, const ExistsApplySpec& spec) {
  return std::make_unique<ExistsApplyOp>(std::move(outer), std::move(inner), spec);
}
OperatorBox make_call_apply(OperatorBox outer, InnerSide inner, const std::vector<uint16_t>& output_slots) {
  return std::make_unique<CallApplyOp>(std::move(outer), std::move(inner), output_slots);
}

}  // namespace dravino::engine::query::gql
