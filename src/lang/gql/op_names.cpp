/*
 * Turns operator and function codes into the words GQL writes, using the enum value as an index
 * into a constant table. Each table must follow the declaration order of its enum from zero, so a
 * new enumerator needs its word at the matching place. The returned views point at string literals
 * and stay valid.
 */
#include "lang/gql/op_names.h"

namespace dravino::lang::gql {

std::string_view arith_op_symbol(GqlArithOp op) {
  constexpr std::string_view kSymbols[] = {"+", "-", "*", "/", "%", "^"};
  return kSymbols[static_cast<size_t>(op)];
}

std::string_view cast_type_name(GqlCastType type) {
  constexpr std::string_view kNames[] = {"TEXT", "BIGINT", "DOUBLE PRECISION", "BOOLEAN",
                                         "JSONB", "DATE", "TIMESTAMPTZ"};
  return kNames[static_cast<size_t>(type)];
}

std::string_view aggregate_name(GqlAggregate function) {
  constexpr std::string_view kNames[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "ARRAY_AGG"};
  return kNames[static_cast<size_t>(function)];
}

std::string_view spatial_fn_name(sql::SpatialOp op) {
  constexpr std::string_view kNames[] = {"ST_DWITHIN", "ST_INTERSECTS", "ST_WITHIN", "ST_CONTAINS", "&&"};
  return kNames[static_cast<size_t>(op)];
}

std::string_view vector_op_symbol(sql::DistanceOp op) {
  constexpr std::string_view kSymbols[] = {"<=>", "<->", "<#>"};
  return kSymbols[static_cast<size_t>(op)];
}

}  // namespace dravino::lang::gql
