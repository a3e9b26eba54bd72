// The binder of GQL expressions: every variable becomes the slot of the
// current stage that holds it, and the language's rules of scope, grouping,
// aggregates, EXISTS, elements and host calls are enforced, each refusal
// stating the rule it applies. Binding reads the stage schema and the
// catalog and changes only the context's aggregate state (restored before
// it returns) and the planner's parameter table (which only grows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/gql/bound_expr.h"
#include "lang/gql/expr.h"
#include "lang/gql/kind_checks.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// A GROUP BY key or an aggregate of a grouped RETURN, and the grouping slot
// that holds its value.
struct GroupSubstitution {
  ParsedExpr expr;
  uint16_t slot = 0;
};

// Where an aggregate may stand: nowhere; horizontally (a LET, a FILTER, a
// MATCH's WHERE); or inside a horizontal aggregate's argument.
enum class AggregatePosition : uint8_t { None = 0, Horizontal = 1, Inside = 2 };

struct BinderContext {
  // List slots that denote one element here: the enclosing quantifier's
  // while an inline predicate or COST binds, and the list a horizontal
  // aggregate folds while its argument binds.
  std::vector<uint16_t> element_slots;
  GqlPlanner& planner;  // its schema is the stage bound against; its table counts the parameters
  // Present exactly inside a grouped RETURN (its items and ORDER BY).
  std::optional<std::span<const GroupSubstitution>> group_substitutions;
  AggregatePosition position = AggregatePosition::None;
  uint16_t folded_slot = 0;  // meaningful Inside

  const StageSchema& schema() const { return planner.schema; }
};

LangResult<BoundExpr> bind_expr(BinderContext& context, const ParsedExpr& expr);
// bind_expr, then a node or an edge is refused in the role "a value".
LangResult<BoundExpr> bind_value(BinderContext& context, const ParsedExpr& expr);
// bind_expr, then a node or an edge is refused in the role "a condition".
LangResult<BoundExpr> bind_condition(BinderContext& context, const ParsedExpr& expr);
// Each argument of COALESCE or a scalar function, as a value, in order.
LangResult<std::vector<BoundExpr>> bind_value_arguments(BinderContext& context, std::span<const ParsedExpr> args);

// The first visible slot named `name`; a group variable outside its
// quantifier is 42804, a name an earlier stage dropped 42703, a non-key of
// a grouped RETURN 42803, and a name bound nowhere 42703.
LangResult<uint16_t> resolve_variable(const BinderContext& context, std::string_view name);

// The slot's type, or its element type where the slot is a list that
// denotes one element here.
const GqlType& slot_type_here(const BinderContext& context, uint16_t slot);

// Whether the bound expression denotes one node or one edge here, and how
// messages name it: "`n`", "an anonymous element", "PATH_LAST(p)".
std::optional<std::pair<std::string, ElementKind>> describe_element(const BinderContext& context,
                                                                    const BoundExpr& expr);
// A node or an edge standing in `role` ("a value", "a condition"): 42804.
LangResult<void> refuse_element_operand(const BinderContext& context, const BoundExpr& expr, std::string_view role);
// Elements compare by identity only: with `=` or `<>`, with an element of
// their own kind.
LangResult<void> check_identity_comparison(const BinderContext& context, sql::CompareOp op, const BoundExpr& left,
                                           const BoundExpr& right);

// A host call: its GQL operands bound, its SQL operands kept as written and
// their parameters counted; a text form resolved to the READY text index of
// each of its node's labels.
LangResult<BoundExpr> bind_host_call(BinderContext& context, const HostForm& form);

// A conjunct and the slots it reads.
struct PlacedPredicate {
  std::vector<uint16_t> reads;
  BoundExpr expr;
};
// `expr` split at its ANDs, left to right, each conjunct with its reads.
void split_conjuncts(BoundExpr expr, std::vector<PlacedPredicate>& out);

// How the planner binds one clause expression: a condition, a value, or a
// column that SQL receives (a node, edge or path slot is refused, named
// `column`).
enum class ScopeMode : uint8_t { Condition = 0, Value = 1, Column = 2 };
// Binds `expr` against the planner's current stage, then types it (plan-
// time refusals and parameter types).
LangResult<BoundExpr> check_expression_scope(GqlPlanner& planner, const ParsedExpr& expr, ScopeMode mode,
                                             std::optional<std::span<const GroupSubstitution>> group_substitutions,
                                             AggregatePosition position, std::string_view column = {});

}  // namespace dravino::lang::gql
