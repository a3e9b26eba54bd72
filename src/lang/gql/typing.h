// The static types of bound GQL expressions, read from the stage's slots
// and the live catalog, never from rows: the type a LET, FOR or RETURN
// column binds, whether it may be NULL, and the plan-time refusals of what
// can be seen wrong without data (IN over a non-list, a list literal of two
// kinds, an element function on the wrong kind, an aggregate over whole
// elements). Where a type cannot be known it is Unknown or Text, and the
// evaluator checks the values.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "lang/gql/bound_expr.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

LangResult<GqlType> static_type(GqlPlanner& planner, const BoundExpr& expr);

// Int when every operand types as Int; Float from the first that does not
// (the later ones are not typed).
LangResult<GqlType> numeric_result_type(GqlPlanner& planner, std::span<const BoundExpr* const> operands);

// The catalog type of a node property: `_key` Text; else, for a node (or a
// list of nodes) with labels, the field's type when every label declares
// it alike (DATE Date, TIMESTAMP and TIMESTAMPTZ Timestamp, else by its
// kind); none otherwise.
LangResult<std::optional<GqlType>> node_property_type(GqlPlanner& planner, uint16_t slot, const std::string& property);

// The result of an element or path function over an argument of `arg`:
// 42804 "{} takes {}, not {}" when the kind is wrong; Unknown passes.
LangResult<GqlType> check_argument_type(GqlElementFn function, const GqlType& arg);

// The plan-time check of one bound expression: its IN, element calls, list
// literals and list aggregates typed, then its parameter uses recorded.
LangResult<void> type_expression(GqlPlanner& planner, const BoundExpr& expr);

// Whether the slot a LET or RETURN column binds may hold NULL.
bool expression_nullable(std::span<const SlotEntry> slots, const BoundExpr& expr, const GqlType& type);

}  // namespace dravino::lang::gql
