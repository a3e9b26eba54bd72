// Filter, Let, Project and Unnest: the operators that work row by row on
// their input's stream, evaluating every expression through the evaluator.
#include "core/engine/query/gql/operators.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

namespace {

// Pulls input rows until one passes, so a single call may read many rows; the end of the input and
// errors go through unchanged.
class FilterOp final : public GqlOperator {
 public:
  FilterOp(OperatorBox input, uint32_t condition) : input_(std::move(input)), condition_(condition) {}

  RowResult next_row(GqlRunContext& ctx) override {
    for (;;) {
      auto row = input_->next_row(ctx);
      if (!row || !*row) return row;
      auto env = ctx.env();
      auto truth = ctx.evaluator.evaluate_condition(condition_, **row, env);
      if (!truth) return std::unexpected(std::move(truth.error()));
      // Only True keeps the row; an unknown result drops it just as False does.
      if (*truth == Truth::True) return row;
    }
  }

 private:
  OperatorBox input_;
  uint32_t condition_;
};

class LetOp final : public GqlOperator {
 public:
  LetOp(OperatorBox input, const LetSpec& spec) : input_(std::move(input)), spec_(spec) {}

  RowResult next_row(GqlRunContext& ctx) override {
    auto row = input_->next_row(ctx);
    if (!row || !*row) return row;
    // Every expression reads the row as it came: no binding of this Let
    // is visible to a later one.
    std::vector<GqlValue> values;
    values.reserve(spec_.bindings.size());
    for (const auto& [slot, expression] : spec_.bindings) {
      auto env = ctx.env();
      auto value = ctx.evaluator.evaluate_value(expression, **row, env);
      if (!value) return std::unexpected(std::move(value.error()));
      values.push_back(std::move(*value));
    }
    // Written only once every value is computed. With x = 1 in the row, the bindings x = 2 and y =
    // x give y = 1. The loop above pushed one value per binding, so the index pairs them.
    for (size_t i = 0; i < values.size(); ++i) (**row)[spec_.bindings[i].first] = std::move(values[i]);
    return row;
  }

 private:
  OperatorBox input_;
  const LetSpec& spec_;
};

class ProjectOp final : public GqlOperator {
 public:
  ProjectOp(OperatorBox input, const ProjectSpec& spec) : input_(std::move(input)), spec_(spec) {}

  RowResult next_row(GqlRunContext& ctx) override {
    auto row = input_->next_row(ctx);
    if (!row || !*row) return row;
    // A fresh row: expression i fills slot i and nothing of the input row is carried over. The
    // width must therefore be at least the number of expressions, and slots beyond them keep their
    // default value.
    BindingRow out(spec_.width);
    for (size_t i = 0; i < spec_.expressions.size(); ++i) {
      auto env = ctx.env();
      auto value = ctx.evaluator.evaluate_value(spec_.expressions[i], **row, env);
      if (!value) return std::unexpected(std::move(value.error()));
      out[i] = std::move(*value);
    }
    return out;
  }

 private:
  OperatorBox input_;
  const ProjectSpec& spec_;
};

// Turns one input row into one row per list item, holding the row and its list across calls. A
// list of 3 gives 3 rows in list order, one per call.
class UnnestOp final : public GqlOperator {
 public:
  UnnestOp(OperatorBox input, const UnnestSpec& spec) : input_(std::move(input)), spec_(spec) {}

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    for (;;) {
      if (current_ && next_ < current_->list.list_items().size()) {
        // Charged before next_ advances, so a refused charge does not use up the item.
        if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
        // Copied, since the items after this one need the same row.
        BindingRow out = current_->row;
        out[spec_.slot] = current_->list.list_items()[next_++];
        return out;
      }
      // Reached on the call after the last item: the list's bytes are held until then and go back
      // before the next input row is read.
      if (current_) {
        current_.reset();
        held_.give_back(ctx.accounting);
      }
      auto row = input_->next_row(ctx);
      if (!row || !*row) return row;
      auto env = ctx.env();
      auto list = ctx.evaluator.evaluate_value(spec_.list, **row, env);
      if (!list) return std::unexpected(std::move(list.error()));
      // A null gives no rows, like the empty list below, and is tested before the kind so that it
      // does not end in the error.
      if (list->is_null()) continue;
      if (list->kind() != GqlValue::Kind::List) {
        return std::unexpected(run::QueryError::database(Error::invalid_input("FOR takes a list")));
      }
      if (list->list_items().empty()) continue;
      const uint64_t bytes = list->bytes();
      // The charge comes before the list is kept, and held_ records it only on success, so what is
      // given back later was really charged.
      if (auto charged = ctx.accounting.charge(store::BudgetResource::ListBytes, bytes); !charged) {
        return std::unexpected(charged.error());
      }
      held_.list_bytes += bytes;
      // The list was evaluated from this row, so the row can be moved only now.
      current_ = Current{std::move(**row), std::move(*list)};
      next_ = 0;
    }
  }

 private:
  struct Current {
    BindingRow row;
    GqlValue list;
  };

  OperatorBox input_;
  const UnnestSpec& spec_;
  std::optional<Current> current_;
  size_t next_ = 0;
  HeldCharge held_;
};

}  // namespace

OperatorBox make_filter(OperatorBox input, uint32_t condition) {
  return std::make_unique<FilterOp>(std::move(input), condition);
}
// The operators for Let, Project and Unnest keep a reference to their spec, which must outlive
// them; Filter copies its condition.
OperatorBox make_let(OperatorBox input, const LetSpec& spec) { return std::make_unique<LetOp>(std::move(input), spec); }
OperatorBox make_project(OperatorBox input, const ProjectSpec& spec) {
  return std::make_unique<ProjectOp>(std::move(input), spec);
}
OperatorBox make_unnest(OperatorBox input, const UnnestSpec& spec) {
  return std::make_unique<UnnestOp>(std::move(input), spec);
}

}  // namespace dravino::engine::query::gql
