// The value of a bound GQL expression over one row of the runtime, with
// SQL's NULL rules: children left to right, AND, OR, CASE, COALESCE and IN
// stopping as soon as their answer is known, three-valued conditions, and
// comparisons that fail between kinds that do not compare rather than
// answering false. A failure is the language error of the rule that failed
// or the query error of a read, passed up unchanged; the evaluator
// converts it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/query/gql/gql_evaluator.h"
#include "lang/gql/bound_expr.h"
#include "lang/lang_error.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::gql {

struct GqlPlan;
using engine::query::gql::EvalContext;
using engine::query::gql::GqlRow;
using engine::query::gql::GqlType;
using engine::query::gql::Truth;

using EvalFailure = std::variant<LangError, engine::run::QueryError>;
template <typename T>
using EvalResult = std::expected<T, EvalFailure>;

// The row, and the slot a list fold binds to each element in turn: where
// `override_value` is set, it stands for the row's value of
// `override_slot`.
struct RowView {
  GqlRow row;
  uint16_t override_slot = 0;
  const GqlValue* override_value = nullptr;

  const GqlValue& slot(uint16_t slot) const;
};

EvalResult<GqlValue> eval_gql_expr(const GqlPlan& plan, const BoundExpr& expr, const RowView& view,
                                   EvalContext& context);

// NULL is Unknown; anything but a boolean fails "a condition is true,
// false or null, not {kind}" (42804).
EvalResult<Truth> eval_gql_condition(const GqlPlan& plan, const BoundExpr& expr, const RowView& view,
                                     EvalContext& context);

// NULL when either side is NULL, else a boolean; numbers of either kind
// compare exactly; other kinds compare only with their own and with the
// operators the kind allows, else "{kind} {op} {kind} does not compare"
// (42804).
LangResult<GqlValue> compare_gql_values(sql::CompareOp op, const GqlValue& left, const GqlValue& right);

// operand IN items, for a non-NULL operand: true at the first equal item,
// else NULL when some comparison was NULL, else false.
LangResult<GqlValue> eval_in_list_value(const GqlValue& operand, std::span<const GqlValue> items);

// A list of the values, its element type unified over them (integers
// turned into floats when it ends as Float); values of two kinds that do
// not unify give that pair of types back, for the caller to word.
std::expected<GqlValue, std::pair<GqlType, GqlType>> make_list_value(std::vector<GqlValue> items);

}  // namespace dravino::lang::gql
