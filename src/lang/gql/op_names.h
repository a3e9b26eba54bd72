// The words GQL text writes for its operator and function codes, shared by
// the canonical text of parsed expressions and the SQL text of bound ones.
#pragma once

#include <string_view>

#include "lang/gql/expr.h"
#include "lang/sql/predicate.h"
#include "lang/sql/rank_expr.h"

namespace dravino::lang::gql {

std::string_view arith_op_symbol(GqlArithOp op);       // "+" .. "^"
std::string_view cast_type_name(GqlCastType type);     // "TEXT" .. "TIMESTAMPTZ"
std::string_view aggregate_name(GqlAggregate function);  // "COUNT" .. "ARRAY_AGG"
std::string_view spatial_fn_name(sql::SpatialOp op);   // "ST_DWITHIN" .. "&&"
std::string_view vector_op_symbol(sql::DistanceOp op);  // "<=>", "<->", "<#>"

}  // namespace dravino::lang::gql
