/*
 * Computes the value of a bound expression for one row, walking the tree recursively with one
 * handler per node kind. SQL-style three-valued logic runs throughout: a null value stands for
 * unknown, and conditions pass through Truth on their way in and out. Slots are read through a
 * RowView, which can replace one slot with another value; list aggregates use this to run their
 * argument once per element. Comparison, IN and list building are also offered as free functions
 * on finished values, so the evaluator and other callers share the same rules.
 */
#include "lang/gql/eval_expr.h"

#include <array>

#include <fmt/format.h>

#include "core/engine/query/gql/element_functions.h"
#include "core/engine/query/gql/list_fold.h"
#include "core/engine/query/gql/node_reads.h"
#include "core/kernel/fault.h"
#include "lang/gql/host_call.h"
#include "lang/gql/plan.h"
#include "lang/gql/scalar.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using engine::query::gql::ElementFn;
using engine::query::gql::eval_element_function;
using engine::query::gql::FoldKind;
using engine::query::gql::GqlType;
using engine::query::gql::ListFold;
using engine::query::gql::read_edge_property;
using engine::query::gql::read_node_property;
using Kind = GqlValue::Kind;
using sql::CompareOp;

namespace {

LangError not_a_condition(const GqlValue& value) {
  return LangError::sql(
      fmt::format("a condition is true, false or null, not {}", GqlValue::kind_name(value.kind())), "42804");
}

// Nothing is coerced: the number 0 is an error here, not false.
LangResult<Truth> truth_of(const GqlValue& value) {
  if (value.is_null()) return Truth::Unknown;
  if (value.kind() != Kind::Bool) return std::unexpected(not_a_condition(value));
  return value.as_bool() ? Truth::True : Truth::False;
}

// The reverse of truth_of, with Unknown turning back into null.
GqlValue truth_value(Truth t) { return t == Truth::Unknown ? GqlValue() : GqlValue::boolean(t == Truth::True); }

bool is_number(Kind k) { return k == Kind::Int || k == Kind::Float; }

// Whether two non-NULL values of these kinds compare with `op`.
bool kinds_compare(Kind left, Kind right, CompareOp op) {
  // Int and Float are not handled here, even when both sides match; compare_gql_values tests for a
  // pair of numbers before it asks.
  if (left != right) return false;
  switch (left) {
    case Kind::Bool:
    case Kind::Text: return true;
    case Kind::Json:
    case Kind::Vector:
    case Kind::Geo:
    case Kind::Bytes:
    case Kind::Node:
    // These kinds support equality but no ordering, so `<` between two Json values is refused
    // while `=` is answered.
    case Kind::Edge: return op == CompareOp::Eq || op == CompareOp::Ne;
    default: return false;
  }
}

// One element of IN: whether operand = item settles the answer as true;
// a NULL comparison is remembered in `some_null`.
LangResult<bool> in_step(const GqlValue& operand, const GqlValue& item, bool& some_null) {
  // Operands whose kinds do not compare give an error here, which ends the whole IN.
  GqlValue equal = LANG_TRY(compare_gql_values(CompareOp::Eq, operand, item));
  if (equal.is_null()) {
    some_null = true;
    return false;
  }
  return equal.as_bool();
}

// The answer when no item matched: `1 IN (2, 3)` is false, but `1 IN (2, NULL)` is null, since the
// null might have been 1.
GqlValue in_answer(bool some_null) { return some_null ? GqlValue() : GqlValue::boolean(false); }

FoldKind fold_kind_of(GqlAggregate function) {
  switch (function) {
    case GqlAggregate::Count: return FoldKind::Count;
    case GqlAggregate::Sum: return FoldKind::Sum;
    case GqlAggregate::Avg: return FoldKind::Avg;
    case GqlAggregate::Min: return FoldKind::Min;
    case GqlAggregate::Max: return FoldKind::Max;
    case GqlAggregate::ArrayAgg: break;
  }
  return FoldKind::ArrayAgg;
}

// Holds references only, so the plan, view and context must outlive it; the entry points below
// build one per call. A new kind of BoundExpr node needs its own `on` overload for the visit to
// compile.
class ExprEvaluator {
 public:
  ExprEvaluator(const GqlPlan& plan, const RowView& view, EvalContext& context)
      : plan_(plan), view_(view), context_(context) {}

  EvalResult<GqlValue> eval(const BoundExpr& expr) {
    return std::visit([this](const auto& node) { return on(node); }, expr.node);
  }

  // The value of a leaf read in place (a literal, a parameter or a slot),
  // else the value computed into `holder`: operators that only look at
  // their operands skip the copy, and with it the shared payload's count.
  EvalResult<const GqlValue*> borrow(const BoundExpr& expr, GqlValue& holder) {
    // The pointer may lead into the plan, the row or `holder`, so the caller must keep all three
    // alive and unchanged while using it.
    if (const auto* literal = expr.as<E::Literal>()) return &literal->value;
    if (const auto slot = expr.read_slot()) return &view_.slot(*slot);
    holder = LANG_TRY(eval(expr));
    return &holder;
  }

  EvalResult<Truth> condition(const BoundExpr& expr) {
    GqlValue value = LANG_TRY(eval(expr));
    return LANG_TRY(truth_of(value));
  }

 private:
  using E = BoundExpr;

  EvalResult<GqlValue> on(const E::Literal& n) { return n.value; }
  EvalResult<GqlValue> on(const E::Parameter& n) {
    // An index out of range is a broken internal promise rather than a user error, hence a check
    // and not a LangError.
    kernel::check(n.index < context_.parameters.size(), "the page run binds every parameter a plan reads");
    return context_.parameters[n.index];
  }
  EvalResult<GqlValue> on(const E::Slot& n) { return view_.slot(n.slot); }
  EvalResult<GqlValue> on(const E::AggregateSlot& n) { return view_.slot(n.slot); }
  EvalResult<GqlValue> on(const E::FoldedElement& n) { return view_.slot(n.slot); }

  EvalResult<GqlValue> on(const E::NodeProperty& n) {
    const GqlValue& node = view_.slot(n.slot);
    // Anything but a node, null included, yields null instead of an error; edge properties follow
    // the same rule.
    if (node.kind() != Kind::Node) return GqlValue();
    return LANG_TRY(read_node_property(context_.database, node.as_node().id, n.property, context_.meter));
  }
  EvalResult<GqlValue> on(const E::EdgeProperty& n) {
    const GqlValue& edge = view_.slot(n.slot);
    if (edge.kind() != Kind::Edge) return GqlValue();
    return LANG_TRY(read_edge_property(context_.database, edge.as_edge(), n.property, context_.meter));
  }

  EvalResult<GqlValue> on(const E::Compare& n) {
    GqlValue left_holder, right_holder;
    const GqlValue* left = LANG_TRY(borrow(*n.left, left_holder));
    const GqlValue* right = LANG_TRY(borrow(*n.right, right_holder));
    return LANG_TRY(compare_gql_values(n.op, *left, *right));
  }
  EvalResult<GqlValue> on(const E::Not& n) {
    const Truth t = LANG_TRY(condition(*n.expr));
    if (t == Truth::Unknown) return GqlValue();
    return GqlValue::boolean(t == Truth::False);
  }
  EvalResult<GqlValue> on(const E::And& n) {
    const Truth left = LANG_TRY(condition(*n.left));
    // False decides the result without evaluating the right side, so an error there does not
    // surface. An unknown left side cannot stop early, because a false right side still makes the
    // answer false.
    if (left == Truth::False) return GqlValue::boolean(false);
    const Truth right = LANG_TRY(condition(*n.right));
    if (right == Truth::False) return GqlValue::boolean(false);
    return truth_value(right == Truth::True && left == Truth::True ? Truth::True : Truth::Unknown);
  }
  EvalResult<GqlValue> on(const E::Or& n) {
    const Truth left = LANG_TRY(condition(*n.left));
    // Mirrors AND with the roles swapped: true decides at once, and unknown gives way only to a
    // true right side.
    if (left == Truth::True) return GqlValue::boolean(true);
    const Truth right = LANG_TRY(condition(*n.right));
    if (right == Truth::True) return GqlValue::boolean(true);
    return truth_value(right == Truth::False && left == Truth::False ? Truth::False : Truth::Unknown);
  }
  EvalResult<GqlValue> on(const E::Negate& n) {
    GqlValue v = LANG_TRY(eval(*n.expr));
    if (v.is_null()) return v;
    return LANG_TRY(gql_negate(v));
  }
  EvalResult<GqlValue> on(const E::Arith& n) {
    GqlValue left_holder, right_holder;
    const GqlValue* left = LANG_TRY(borrow(*n.left, left_holder));
    const GqlValue* right = LANG_TRY(borrow(*n.right, right_holder));
    // Tested after both sides have been evaluated, so an error on the right is reported even when
    // the left is null.
    if (left->is_null() || right->is_null()) return GqlValue();
    return LANG_TRY(gql_arithmetic(n.op, *left, *right));
  }
  EvalResult<GqlValue> on(const E::Concat& n) {
    GqlValue left = LANG_TRY(eval(*n.left));
    GqlValue right = LANG_TRY(eval(*n.right));
    if (left.is_null() || right.is_null()) return GqlValue();
    return LANG_TRY(gql_text_concat(left, right));
  }
  EvalResult<GqlValue> on(const E::IsNull& n) {
    GqlValue v = LANG_TRY(eval(*n.expr));
    return GqlValue::boolean(v.is_null());
  }
  EvalResult<GqlValue> on(const E::InList& n) {
    GqlValue operand = LANG_TRY(eval(*n.expr));
    // A null operand gives null before a single item is evaluated.
    if (operand.is_null()) return GqlValue();
    bool some_null = false;
    for (const BoundExpr& item : n.items) {
      GqlValue value = LANG_TRY(eval(item));
      // Stops at the first match, leaving later items unevaluated: `1 IN (1, 'a')` is true, though
      // comparing 1 with 'a' would be an error.
      if (LANG_TRY(in_step(operand, value, some_null))) return GqlValue::boolean(true);
    }
    return in_answer(some_null);
  }
  EvalResult<GqlValue> on(const E::InExpr& n) {
    GqlValue list = LANG_TRY(eval(*n.list));
    if (list.is_null()) return list;
    if (list.kind() != Kind::List) {
      return std::unexpected(LangError::sql(
          fmt::format("IN takes a list here, not {}", GqlType::describe(GqlType::of_value(list).tag())), "42804"));
    }
    // An empty list answers false before the operand is evaluated, so even a null operand gives
    // false here, not null.
    if (list.list_items().empty()) return GqlValue::boolean(false);
    GqlValue operand = LANG_TRY(eval(*n.expr));
    if (operand.is_null()) return operand;
    return LANG_TRY(eval_in_list_value(operand, list.list_items()));
  }
  EvalResult<GqlValue> on(const E::Case& n) {
    // The operand is evaluated once and compared with each arm in turn. A null on either side of
    // that comparison selects nothing, so a null operand falls through to ELSE.
    std::optional<GqlValue> operand;
    if (n.operand) operand = LANG_TRY(eval(**n.operand));
    for (const BoundCaseArm& arm : n.arms) {
      bool selected = false;
      if (operand) {
        GqlValue when = LANG_TRY(eval(arm.when));
        GqlValue equal = LANG_TRY(compare_gql_values(CompareOp::Eq, *operand, when));
        selected = !equal.is_null() && equal.as_bool();
      } else {
        selected = LANG_TRY(condition(arm.when)) == Truth::True;
      }
      // Only the chosen arm's result is evaluated, so errors in the other results stay silent.
      if (selected) return eval(arm.then);
    }
    if (n.otherwise) return eval(**n.otherwise);
    return GqlValue();
  }
  EvalResult<GqlValue> on(const E::Cast& n) {
    GqlValue v = LANG_TRY(eval(*n.expr));
    if (v.is_null()) return v;
    return LANG_TRY(gql_cast(v, n.target));
  }
  EvalResult<GqlValue> on(const E::Coalesce& n) {
    // Arguments after the first non-null one are not evaluated.
    for (const BoundExpr& arg : n.args) {
      GqlValue v = LANG_TRY(eval(arg));
      if (!v.is_null()) return v;
    }
    return GqlValue();
  }
  EvalResult<GqlValue> on(const E::NullIf& n) {
    GqlValue a = LANG_TRY(eval(*n.a));
    GqlValue b = LANG_TRY(eval(*n.b));
    GqlValue equal = LANG_TRY(compare_gql_values(CompareOp::Eq, a, b));
    // Only a definite match gives null. If `b` is null the comparison is null and `a` comes back
    // unchanged.
    if (!equal.is_null() && equal.as_bool()) return GqlValue();
    return a;
  }
  EvalResult<GqlValue> on(const E::ScalarCall& n) {
    // Up to three arguments (every function but a long CONCAT) stay off the heap.
    std::array<GqlValue, 3> few;
    // Sized only when the arguments do not fit in `few`: with 2 arguments `many` stays empty and
    // the span covers the first two entries of `few`; with 5 it covers `many`.
    std::vector<GqlValue> many(n.args.size() > few.size() ? n.args.size() : 0);
    const std::span<GqlValue> args = many.empty() ? std::span<GqlValue>(few).first(n.args.size()) : many;
    bool some_null = false;
    for (size_t i = 0; i < n.args.size(); ++i) {
      args[i] = LANG_TRY(eval(n.args[i]));
      some_null = some_null || args[i].is_null();
    }
    // The loop above evaluates all the arguments even after a null, so their errors still surface.
    // Concat is passed its nulls and deals with them itself; other functions give null without
    // being called.
    if (some_null && n.function.code != GqlScalarFn::Concat) return GqlValue();
    return LANG_TRY(gql_scalar_call(n.function, args));
  }
  EvalResult<GqlValue> on(const E::ElementCall& n) {
    GqlValue v = LANG_TRY(eval(*n.arg));
    if (v.is_null()) return v;
    // The code is cast straight to ElementFn, so its numbering must agree with that enum.
    return LANG_TRY(eval_element_function(static_cast<ElementFn>(n.function.code), v, context_.database,
                                          context_.meter));
  }
  EvalResult<GqlValue> on(const E::ListLiteral& n) {
    std::vector<GqlValue> items;
    items.reserve(n.items.size());
    for (const BoundExpr& item : n.items) items.push_back(LANG_TRY(eval(item)));
    // An error carries the two element types that clash, which the message then names.
    auto list = make_list_value(std::move(items));
    if (!list) {
      return std::unexpected(
          LangError::sql(fmt::format("a list literal holds values of one kind, and this one holds {} and {}",
                                     GqlType::describe(list.error().first.tag()),
                                     GqlType::describe(list.error().second.tag())),
                         "42804"));
    }
    return std::move(*list);
  }
  EvalResult<GqlValue> on(const E::HostCall& n) { return eval_host_call(*n.form, plan_, view_, context_); }
  // The argument once per element, the element standing for the folded
  // slot.
  EvalResult<GqlValue> on(const E::ListAggregate& n) {
    const FoldKind kind = fold_kind_of(n.function);
    const GqlValue& operand = view_.slot(n.slot);
    // A null list gives null for each aggregate, counting included; check_operand then vets the
    // operand before its items are read.
    if (operand.is_null()) return GqlValue();
    LANG_TRY_VOID(ListFold::check_operand(kind, operand));
    ListFold fold(kind, n.distinct);
    for (const GqlValue& element : operand.list_items()) {
      // The view keeps the same row but answers reads of n.slot with the current element. Summing
      // `x + 1` over [1, 2, 3] thus adds 2, 3 and 4, giving 9. A fresh evaluation is needed
      // because this evaluator is tied to its own view.
      const RowView element_view{view_.row, n.slot, &element};
      GqlValue value = LANG_TRY(eval_gql_expr(plan_, *n.arg, element_view, context_));
      LANG_TRY_VOID(fold.add(std::move(value)));
    }
    return LANG_TRY(std::move(fold).finish());
  }

  const GqlPlan& plan_;
  const RowView& view_;
  EvalContext& context_;
};

}  // namespace

const GqlValue& RowView::slot(uint16_t slot) const {
  // The override comes before the bounds check, so a replaced slot is not looked up in the row at
  // all.
  if (override_value != nullptr && slot == override_slot) return *override_value;
  kernel::check(slot < row.size(), "a bound slot lies inside its row");
  return row[slot];
}

EvalResult<GqlValue> eval_gql_expr(const GqlPlan& plan, const BoundExpr& expr, const RowView& view,
                                   EvalContext& context) {
  return ExprEvaluator(plan, view, context).eval(expr);
}

// Like eval_gql_expr, but the result must be a Bool or null; other kinds fail with 42804.
EvalResult<Truth> eval_gql_condition(const GqlPlan& plan, const BoundExpr& expr, const RowView& view,
                                     EvalContext& context) {
  return ExprEvaluator(plan, view, context).condition(expr);
}

LangResult<GqlValue> compare_gql_values(CompareOp op, const GqlValue& left, const GqlValue& right) {
  // Null is handled before the kinds are compared, so null against any kind gives null, never a
  // kind error.
  if (left.is_null() || right.is_null()) return GqlValue();
  // Int and Float may be mixed, so number pairs skip the test for equal kinds.
  if (!(is_number(left.kind()) && is_number(right.kind())) && !kinds_compare(left.kind(), right.kind(), op)) {
    return std::unexpected(LangError::sql(fmt::format("{} {} {} does not compare", GqlValue::kind_name(left.kind()),
                                                      sql::compare_op_symbol(op), GqlValue::kind_name(right.kind())),
                                          "42804"));
  }
  const auto order = GqlValue::total_cmp(left, right);
  switch (op) {
    case CompareOp::Eq: return GqlValue::boolean(order == 0);
    case CompareOp::Ne: return GqlValue::boolean(order != 0);
    case CompareOp::Lt: return GqlValue::boolean(order < 0);
    case CompareOp::Le: return GqlValue::boolean(order <= 0);
    case CompareOp::Gt: return GqlValue::boolean(order > 0);
    case CompareOp::Ge: return GqlValue::boolean(order >= 0);
  }
  return GqlValue();
}

// IN over values that are already computed. With no items the answer is false whatever the
// operand; with items, a null operand makes each comparison null and so the answer null.
LangResult<GqlValue> eval_in_list_value(const GqlValue& operand, std::span<const GqlValue> items) {
  bool some_null = false;
  for (const GqlValue& item : items) {
    if (LANG_TRY(in_step(operand, item, some_null))) return GqlValue::boolean(true);
  }
  return in_answer(some_null);
}

std::expected<GqlValue, std::pair<GqlType, GqlType>> make_list_value(std::vector<GqlValue> items) {
  auto elem = engine::query::gql::list_element_type(items, GqlType());
  if (!elem) return std::unexpected(std::move(elem.error()));
  // If the common type is Float, integers are converted so that the list holds one number kind:
  // [1, 2.5] is stored as [1.0, 2.5]. Nulls are not Int and stay as they are.
  if (elem->tag() == GqlType::Tag::Float) {
    for (GqlValue& item : items) {
      if (item.kind() == Kind::Int) item = GqlValue::floating(static_cast<double>(item.as_int()));
    }
  }
  return GqlValue::list(std::move(items), std::move(*elem));
}

}  // namespace dravino::lang::gql
