// The two seams of a GQL statement's parameters. At plan time each $n gets
// one type for the whole statement, deduced from where it is used, and two
// uses that disagree are refused (42P08). At run time the bound values are
// converted into GQL values by those types, with a message naming the
// parameter when a value does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/query/gql/gql_value.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"
#include "lang/value/param_value.h"

namespace dravino::lang::gql {

// Appends the (0-based parameter index, use) pairs of `expr` in walk order:
// a parameter compared with a typed operand takes its type, x IN $n a list
// of x's type, a host form's constants the type of their place, every
// other parameter no type.
LangResult<void> collect_parameter_uses(GqlPlanner& planner, const BoundExpr& expr,
                                        std::vector<std::pair<uint64_t, ParameterUse>>& out);

// The type an operand lends a parameter compared with it: a slot's type or
// a node property's catalog type, kept only when Bool, Int, Float or Text
// (a Text slot lends none).
LangResult<std::optional<GqlType>> deduction_type(GqlPlanner& planner, const BoundExpr& expr);

// Merges one use into the parameter table: a type unifies with the one
// recorded (lists element by element), keeping the first site; two that do
// not are 42P08.
LangResult<void> record_parameter_type(GqlPlanner& planner, uint64_t index, ParameterUse use);

// The value a bound parameter stands for, by its kind alone.
engine::query::gql::GqlValue param_value_to_gql(const value::ParamValue& value);

// The bound values converted by the plan's parameter types ($1 first); a
// value beyond the types, or of an untyped parameter, by its kind alone.
LangResult<std::vector<engine::query::gql::GqlValue>> gql_param_from_json(
    std::span<const value::ParamValue> values, std::span<const std::optional<GqlType>> types);

}  // namespace dravino::lang::gql
