// Unit, Argument, Replay, Union and Buffered: the operators that give a plan
// its shape rather than doing graph work.
#include <deque>

#include "core/engine/query/gql/operators.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

namespace {

// Gives one row built with width_ and then reports the end on each later pull. An operator that
// works once per input row therefore runs exactly once over it.
class UnitOp final : public GqlOperator {
 public:
  explicit UnitOp(uint16_t width) : width_(width) {}
  RowResult next_row(GqlRunContext&) override {
    if (done_) return std::nullopt;
    done_ = true;
    return BindingRow(width_);
  }

 private:
  uint16_t width_;
  bool done_ = false;
};

class ArgumentOp final : public GqlOperator {
 public:
  // The exchange takes the row out of the context and leaves none behind, so a second pull reports
  // the end unless another argument has been set in between.
  RowResult next_row(GqlRunContext& ctx) override { return std::exchange(ctx.argument, std::nullopt); }
};

// Reads the table that BufferedOp lends through ctx.incoming. The cursor belongs to the operator
// and the table is left intact, so several branches can each read the same rows from the first one
// on.
class ReplayOp final : public GqlOperator {
 public:
  RowResult next_row(GqlRunContext& ctx) override {
    if (ctx.incoming == nullptr) {
      return std::unexpected(
          run::QueryError::database(Error::invalid_input("a Replay ran with no incoming table lent to it")));
    }
    if (next_ >= ctx.incoming->size()) return std::nullopt;
    return (*ctx.incoming)[next_++];
  }

 private:
  size_t next_ = 0;
};

// Pulls the front branch; a finished branch is dropped at once, freeing
// its memory before the next one runs.
RowResult pull_branches(std::deque<OperatorBox>& branches, GqlRunContext& ctx) {
  while (!branches.empty()) {
    auto row = branches.front()->next_row(ctx);
    // A row and an error both go straight up, and a clean end alone moves on to the next branch.
    // With branches of 2, 0 and 1 rows, the third pull drops the first two branches and returns
    // the last one's row.
    if (!row || *row) return row;
    branches.pop_front();
  }
  return std::nullopt;
}

class UnionOp final : public GqlOperator {
 public:
  explicit UnionOp(std::deque<OperatorBox> branches) : branches_(std::move(branches)) {}
  RowResult next_row(GqlRunContext& ctx) override { return pull_branches(branches_, ctx); }

 private:
  std::deque<OperatorBox> branches_;
};

// Reads its whole input into buffer_ on the first pull, then runs its branches in turn over that
// table.
class BufferedOp final : public GqlOperator {
 public:
  BufferedOp(OperatorBox input, std::deque<OperatorBox> branches)
      : branches_(std::move(branches)), input_(std::move(input)) {}

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    if (input_) {
      if (auto filled = fill(ctx); !filled) {
        input_.reset();
        return std::unexpected(std::move(filled.error()));
      }
      input_.reset();
    }
    // The table is lent for this one pull and taken back before the result is looked at, so the
    // pointer does not stay in the context once the pull returns.
    ctx.incoming = &buffer_;
    auto row = pull_branches(branches_, ctx);
    ctx.incoming = nullptr;
    if (!row || *row) return row;
    // Reached once the branches have all ended, since a Replay in them reads buffer_ by pointer.
    // Clearing alone would keep the capacity, hence the request to shrink before the charge is
    // given back.
    buffer_.clear();
    buffer_.shrink_to_fit();
    held_.give_back(ctx.accounting);
    return std::nullopt;
  }

 private:
  run::QueryResult<void> fill(GqlRunContext& ctx) {
    for (;;) {
      auto row = input_->next_row(ctx);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return {};
      // The size has to be taken before the row is moved into the buffer. held_ grows after the
      // charge succeeds, so a refused row is not counted as held.
      const uint64_t bytes = row_bytes(**row);
      if (auto charged = ctx.accounting.charge(store::BudgetResource::SortBytes, bytes); !charged) return charged;
      held_.sort_bytes += bytes;
      buffer_.push_back(std::move(**row));
    }
  }

  std::deque<OperatorBox> branches_;
  std::vector<BindingRow> buffer_;
  OperatorBox input_;  // present until it has been read to its end
  HeldCharge held_;
};

}  // namespace

OperatorBox make_unit(uint16_t width) { return std::make_unique<UnitOp>(width); }
OperatorBox make_argument() { return std::make_unique<ArgumentOp>(); }
OperatorBox make_replay() { return std::make_unique<ReplayOp>(); }
OperatorBox make_union(std::deque<OperatorBox> branches) { return std::make_unique<UnionOp>(std::move(branches)); }
OperatorBox make_buffered(OperatorBox input, std::deque<OperatorBox> branches) {
  return std::make_unique<BufferedOp>(std::move(input), std::move(branches));
}

}  // namespace dravino::engine::query::gql
