/*
 * Types a bound expression by descending through its node kinds, and refuses ill-typed ones before
 * a row is read. static_type picks the rule for a node, taking slot types from the planner's
 * schema and property types from the live catalog. type_expression is the plan-time entry: it
 * walks the whole tree for refusals first and records parameter uses afterwards, so an expression
 * refused by the walk records none. expression_nullable stands apart and needs only the slots and
 * a type worked out beforehand.
 */
#include "lang/gql/typing.h"

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/gql/kind_checks.h"
#include "lang/gql/parameters.h"
#include "lang/gql/sql_text.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;
using B = BoundExpr;

// Shared by the list literal, IN and element function refusals, so all three carry the same
// SQLSTATE.
LangError typing_error(std::string message) { return LangError::sql(std::move(message), "42804"); }

std::string sql_text_of(const GqlPlanner& planner, const BoundExpr& expr) {
  const auto names = planner.schema.slot_names();
  return expr_sql_text(expr, names);
}

// The first failed unification gives Text; no operand at all Unknown.
LangResult<GqlType> unified_or_text(GqlPlanner& planner, std::span<const BoundExpr* const> operands) {
  GqlType out;
  bool clashed = false;
  for (const BoundExpr* operand : operands) {
    GqlType type = LANG_TRY(static_type(planner, *operand));
    // After a clash the remaining operands are still typed, because static_type can fail: a
    // refusal inside a later CASE branch must surface instead of being hidden behind the Text
    // answer.
    if (clashed) continue;
    // `out` is moved into the call and refilled only on success, so after a clash its content must
    // not be read; the return below answers Text instead.
    auto unified = GqlType::unify(std::move(out), std::move(type));
    if (unified) {
      out = std::move(*unified);
    } else {
      clashed = true;
    }
  }
  return clashed ? GqlType::of(Tag::Text) : out;
}

GqlType field_type(const engine::catalog::CollectionInfo& info, const engine::store::Column& column) {
  // The declared type is consulted before the stored kind because the switch below has no case for
  // dates or timestamps. Names are matched exactly and in upper case; any other declared type
  // falls through to the column's kind.
  for (const auto& declared : info.declared_types) {
    if (declared.column != column.name) continue;
    if (declared.type == "DATE") return GqlType::of(Tag::Date);
    if (declared.type == "TIMESTAMP" || declared.type == "TIMESTAMPTZ") return GqlType::of(Tag::Timestamp);
  }
  using KTag = engine::store::Kind::Tag;
  switch (column.kind.tag()) {
    case KTag::Text: return GqlType::of(Tag::Text);
    case KTag::Int: return GqlType::of(Tag::Int);
    case KTag::Real: return GqlType::of(Tag::Float);
    case KTag::Bool: return GqlType::of(Tag::Bool);
    case KTag::Json: return GqlType::of(Tag::Json);
    case KTag::Geo:
    case KTag::Point: return GqlType::of(Tag::Geo);
    // The dimension is left open in the static type; plan_vector_order reads it from the column's
    // kind when it needs it.
    case KTag::Vector: return GqlType::vector(std::nullopt);
  }
  return GqlType::of(Tag::Text);
}

LangResult<GqlType> list_literal_type(GqlPlanner& planner, const BoundExpr& expr, const B::ListLiteral& list) {
  GqlType elem;
  for (const BoundExpr& item : list.items) {
    // static_type calls a parameter Text, so `[1, $1]` would look like an integer beside a text
    // and be refused. Skipping it types that list by the 1 alone, and a list of nothing but
    // parameters keeps an Unknown element.
    if (item.as<B::Parameter>()) continue;
    GqlType type = LANG_TRY(static_type(planner, item));
    // Both types are moved into unify, so the message below takes the two clashing kinds from the
    // error, which hands them back.
    auto unified = GqlType::unify(std::move(elem), std::move(type));
    if (!unified) {
      return std::unexpected(typing_error(fmt::format(
          "list literal {} mixes {} and {}: a list holds values of one kind (integers among floats are floats); "
          "cast one side",
          sql_text_of(planner, expr), unified.error().first.sql_name(), unified.error().second.sql_name())));
    }
    elem = std::move(*unified);
  }
  return GqlType::list_of(std::move(elem));
}

LangResult<GqlType> in_expr_type(GqlPlanner& planner, const BoundExpr& expr, const B::InExpr& in) {
  // A bare parameter has to pass before the list is typed: static_type would answer Text and `x IN
  // $1` would be refused as not a list. An Unknown list passes below too, left to the check on
  // values.
  if (in.list->as<B::Parameter>()) return GqlType::of(Tag::Bool);
  const GqlType list = LANG_TRY(static_type(planner, *in.list));
  if (list.tag() != Tag::Unknown && list.tag() != Tag::List) {
    return std::unexpected(typing_error(fmt::format("{}: `{}` is {}, not a list; a list of values is written `IN (a, b)`",
                                                    sql_text_of(planner, expr), sql_text_of(planner, *in.list),
                                                    GqlType::describe(list.tag()))));
  }
  return GqlType::of(Tag::Bool);
}

}  // namespace

// Since typing stops at the first operand that is not Int, a refusal inside a later one does not
// show here; check_typed_nodes finds it in its own walk. `1 + 2` is Int, while `1 + $1` is Float
// because a parameter types as Text. With no operands the answer is Int.
LangResult<GqlType> numeric_result_type(GqlPlanner& planner, std::span<const BoundExpr* const> operands) {
  for (const BoundExpr* operand : operands) {
    if (LANG_TRY(static_type(planner, *operand)).tag() != Tag::Int) return GqlType::of(Tag::Float);
  }
  return GqlType::of(Tag::Int);
}

LangResult<std::optional<GqlType>> node_property_type(GqlPlanner& planner, uint16_t slot, const std::string& property) {
  if (property == "_key") return GqlType::of(Tag::Text);
  const GqlType* node = &planner.schema.slots.at(slot).type;
  // A list of nodes is read through its element, so a property of a grouped node variable gets the
  // same type as that of a single node.
  if (node->tag() == Tag::List) node = &node->element();
  if (node->tag() != Tag::Node || node->labels().empty()) return std::nullopt;
  std::optional<GqlType> out;
  // The labels must agree. If two labels both declare `age` as an integer the answer is Int; if
  // one declares it a real, or lacks it, the answer is none and static_type falls back to Text. A
  // failed catalog read is an error, not none.
  for (const engine::store::CollectionId label : node->labels()) {
    auto info = planner.db.collection_info(label.value);
    if (!info) return std::unexpected(LangError::from_engine(std::move(info.error())));
    const auto column = std::find_if(info->columns.begin(), info->columns.end(),
                                     [&](const engine::store::Column& c) { return c.name == property; });
    if (column == info->columns.end()) return std::nullopt;
    GqlType type = field_type(*info, *column);
    if (out && !(*out == type)) return std::nullopt;
    out = std::move(type);
  }
  return out;
}

LangResult<GqlType> check_argument_type(GqlElementFn function, const GqlType& arg) {
  using F = GqlElementFn;
  const Tag tag = arg.tag();
  // Unknown is accepted whatever the function wants and still gets the function's own result type,
  // so outer expressions can go on being typed.
  auto wants = [&](bool accepted, std::string_view words, GqlType result) -> LangResult<GqlType> {
    if (tag == Tag::Unknown || accepted) return result;
    return std::unexpected(
        typing_error(fmt::format("{} takes {}, not {}", function.name(), words, GqlType::describe(tag))));
  };
  const bool path = tag == Tag::Path;
  const bool element = tag == Tag::Node || tag == Tag::Edge;
  switch (function.code) {
    case F::PathLength: return wants(path, "a path", GqlType::of(Tag::Int));
    // The node comes back without labels, since a path does not tell which collection its ends
    // belong to; node_property_type answers none for such a node, except for `_key`.
    case F::PathFirst:
    case F::PathLast: return wants(path, "a path", GqlType::node({}));
    case F::Nodes: return wants(path, "a path", GqlType::list_of(GqlType::node({})));
    case F::Edges: return wants(path, "a path", GqlType::list_of(GqlType::edge({})));
    case F::IsAcyclic:
    case F::IsTrail: return wants(path, "a path", GqlType::of(Tag::Bool));
    case F::ElementId: return wants(element, "a node or an edge", GqlType::of(Tag::Text));
    case F::Labels:
    case F::PropertyNames: return wants(element, "a node or an edge", GqlType::list_of(GqlType::of(Tag::Text)));
    case F::SourceNodeId:
    case F::DestinationNodeId: return wants(tag == Tag::Edge, "an edge", GqlType::of(Tag::Text));
    case F::ArrayLength: return wants(tag == Tag::List, "a list", GqlType::of(Tag::Int));
  }
  return GqlType();
}

// Every alternative of the node needs a rule here. Comparisons and logical operators answer Bool
// without looking at their operands, so success does not mean the whole subtree was checked; that
// is the job of check_typed_nodes.
LangResult<GqlType> static_type(GqlPlanner& planner, const BoundExpr& expr) {
  const StageSchema& schema = planner.schema;
  return std::visit(
      Overloaded{
          [](const B::Literal& l) -> LangResult<GqlType> { return GqlType::of_value(l.value); },
          [](const B::Parameter&) -> LangResult<GqlType> { return GqlType::of(Tag::Text); },
          [&](const B::Slot& s) -> LangResult<GqlType> { return schema.slots.at(s.slot).type; },
          // The ruling: a vertical aggregate types as its slot, list or not.
          [&](const B::AggregateSlot& s) -> LangResult<GqlType> { return schema.slots.at(s.slot).type; },
          [&](const B::FoldedElement& s) -> LangResult<GqlType> {
            // A slot that is not a list gives Unknown rather than a failure, which lets the
            // element checks pass it on to the evaluator.
            const GqlType& list = schema.slots.at(s.slot).type;
            return list.tag() == Tag::List ? list.element() : GqlType();
          },
          [&](const B::NodeProperty& p) -> LangResult<GqlType> {
            std::optional<GqlType> type = LANG_TRY(node_property_type(planner, p.slot, p.property));
            return type ? std::move(*type) : GqlType::of(Tag::Text);
          },
          [](const B::EdgeProperty&) -> LangResult<GqlType> { return GqlType::of(Tag::Text); },
          [](const B::Compare&) -> LangResult<GqlType> { return GqlType::of(Tag::Bool); },
          [](const B::Not&) -> LangResult<GqlType> { return GqlType::of(Tag::Bool); },
          [](const B::And&) -> LangResult<GqlType> { return GqlType::of(Tag::Bool); },
          [](const B::Or&) -> LangResult<GqlType> { return GqlType::of(Tag::Bool); },
          [](const B::IsNull&) -> LangResult<GqlType> { return GqlType::of(Tag::Bool); },
          [](const B::InList&) -> LangResult<GqlType> { return GqlType::of(Tag::Bool); },
          [&](const B::Negate& n) -> LangResult<GqlType> {
            // Only Int stays Int. Any other operand gives Float, so `-$1` is Float although the
            // parameter itself types as Text.
            const bool integer = LANG_TRY(static_type(planner, *n.expr)).tag() == Tag::Int;
            return GqlType::of(integer ? Tag::Int : Tag::Float);
          },
          [&](const B::Arith& a) -> LangResult<GqlType> {
            // A power is Float even over two integers: `2` raised to `3` does not type as Int,
            // unlike the other operators, which follow their operands.
            if (a.op == GqlArithOp::Pow) return GqlType::of(Tag::Float);
            const BoundExpr* operands[] = {a.left.get(), a.right.get()};
            return numeric_result_type(planner, operands);
          },
          [](const B::Concat&) -> LangResult<GqlType> { return GqlType::of(Tag::Text); },
          [&](const B::InExpr& in) { return in_expr_type(planner, expr, in); },
          [&](const B::Case& c) {
            std::vector<const BoundExpr*> branches;
            // Only the results count towards the type, not the arms' conditions. An absent ELSE
            // adds no operand, as the NULL it stands for has no kind to unify.
            for (const BoundCaseArm& arm : c.arms) branches.push_back(&arm.then);
            if (c.otherwise) branches.push_back(c.otherwise->get());
            return unified_or_text(planner, branches);
          },
          [](const B::Cast& c) -> LangResult<GqlType> {
            // Indexed by the numeric value of the cast target, so the order must follow the
            // GqlCastType enumerators. A target without an entry would read past the end of the
            // array.
            constexpr Tag kTargets[] = {Tag::Text, Tag::Int, Tag::Float, Tag::Bool, Tag::Json, Tag::Date,
                                        Tag::Timestamp};
            return GqlType::of(kTargets[static_cast<size_t>(c.target)]);
          },
          [&](const B::Coalesce& c) {
            std::vector<const BoundExpr*> args;
            for (const BoundExpr& arg : c.args) args.push_back(&arg);
            return unified_or_text(planner, args);
          },
          [&](const B::NullIf& n) -> LangResult<GqlType> {
            GqlType left = LANG_TRY(static_type(planner, *n.a));
            GqlType right = LANG_TRY(static_type(planner, *n.b));
            auto unified = GqlType::unify(std::move(left), std::move(right));
            // Operands of different kinds are not refused: the first type of the failed pair is
            // used, as NULLIF yields its first operand or NULL.
            return unified ? std::move(*unified) : std::move(unified.error().first);
          },
          [&](const B::ScalarCall& s) -> LangResult<GqlType> {
            using F = GqlScalarFn;
            switch (s.function.code) {
              case F::Abs: {
                std::vector<const BoundExpr*> args;
                for (const BoundExpr& arg : s.args) args.push_back(&arg);
                return numeric_result_type(planner, args);
              }
              case F::Sqrt:
              case F::Power:
              case F::Exp:
              case F::Ln: return GqlType::of(Tag::Float);
              case F::Length: return GqlType::of(Tag::Int);
              // Text is the answer for every scalar function without a case above, so one that
              // returns a number needs its own case.
              default: return GqlType::of(Tag::Text);
            }
          },
          [&](const B::ElementCall& e) -> LangResult<GqlType> {
            return check_argument_type(e.function, LANG_TRY(static_type(planner, *e.arg)));
          },
          [&](const B::ListLiteral& l) { return list_literal_type(planner, expr, l); },
          [](const B::HostCall& h) -> LangResult<GqlType> {
            // A full-text form is a score under bm25 and otherwise a yes-or-no match.
            if (const auto* text = std::get_if<BoundHostForm::Fulltext>(&h.form->value)) {
              return GqlType::of(text->bm25 ? Tag::Float : Tag::Bool);
            }
            // Any form not named here is Float, and that is how a vector distance gets its type.
            const bool boolean = std::holds_alternative<BoundHostForm::Spatial>(h.form->value) ||
                                 std::holds_alternative<BoundHostForm::EfSearchSet>(h.form->value);
            return GqlType::of(boolean ? Tag::Bool : Tag::Float);
          },
          [&](const B::ListAggregate& a) -> LangResult<GqlType> {
            const GqlType arg = LANG_TRY(static_type(planner, *a.arg));
            return refuse_element_aggregate(a.function, arg, sql_text_of(planner, *a.arg));
          },
      },
      expr.node);
}

namespace {

// Walks every node because static_type does not descend everywhere. In `a = 1 AND b IN c` the AND
// types as Bool at once, so a wrong `c` is found only when the walk reaches the IN itself. Only
// the kinds listed can refuse on their own account; the others are just passed through to their
// children.
LangResult<void> check_typed_nodes(GqlPlanner& planner, const BoundExpr& expr) {
  if (expr.as<B::InExpr>() || expr.as<B::ElementCall>() || expr.as<B::ListLiteral>() ||
      expr.as<B::ListAggregate>()) {
    LANG_TRY_VOID(static_type(planner, expr));
  }
  for (const BoundExpr* child : expr.children()) LANG_TRY_VOID(check_typed_nodes(planner, *child));
  return {};
}

}  // namespace

LangResult<void> type_expression(GqlPlanner& planner, const BoundExpr& expr) {
  LANG_TRY_VOID(check_typed_nodes(planner, expr));
  std::vector<std::pair<uint64_t, ParameterUse>> uses;
  LANG_TRY_VOID(collect_parameter_uses(planner, expr, uses));
  // The indexes count from zero, so `$1` is 0. Recording stops at the first use that conflicts,
  // and those recorded before it stay recorded.
  for (auto& [index, use] : uses) LANG_TRY_VOID(record_parameter_type(planner, index, std::move(use)));
  return {};
}

// True is the cautious answer: it is given whenever nothing below shows otherwise, even for a
// literal. Every slot the expression reads must be within `slots`, as the indexing is unchecked.
bool expression_nullable(std::span<const SlotEntry> slots, const BoundExpr& expr, const GqlType& type) {
  const Tag tag = type.tag();
  const bool element_list =
      tag == Tag::List && (type.element().tag() == Tag::Node || type.element().tag() == Tag::Edge);
  // Elements, paths and lists of elements may be NULL only through a slot they read, so one
  // nullable slot is enough, and an expression that reads no slot is not nullable.
  if (tag == Tag::Node || tag == Tag::Edge || tag == Tag::Path || element_list) {
    std::vector<uint16_t> reads;
    expr.referenced_slots(reads);
    return std::any_of(reads.begin(), reads.end(), [&](uint16_t slot) { return slots[slot].nullable; });
  }
  if (const auto* slot = expr.as<B::Slot>()) return slots[slot->slot].nullable;
  if (const auto* aggregate = expr.as<B::ListAggregate>()) {
    // These two depend only on whether the list itself may be NULL. The other aggregates fall
    // through to true, since an empty list leaves them without a value.
    if (aggregate->function == GqlAggregate::Count || aggregate->function == GqlAggregate::ArrayAgg) {
      return slots[aggregate->slot].nullable;
    }
  }
  return true;
}

}  // namespace dravino::lang::gql
