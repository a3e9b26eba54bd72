// The horizontal aggregates: COUNT, SUM, AVG, MIN, MAX and ARRAY_AGG over
// the elements of one list. The language's evaluator checks the operand,
// evaluates the fold's argument per element and feeds the values here in
// list order. Unlike the Aggregate operator over rows, MAX keeps the last
// of equal values and ARRAY_AGG of no elements is an empty list. Failures
// carry their SQLSTATE as Constraint errors.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine/query/gql/gql_value.h"
#include "core/engine/query/gql/value_folds.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::gql {

enum class FoldKind : uint8_t { Count, Sum, Avg, Min, Max, ArrayAgg };

// "COUNT", "SUM", "AVG", "MIN", "MAX", "ARRAY_AGG".
std::string_view fold_kind_name(FoldKind kind);

class ListFold {
 public:
  // `distinct` counts equal values once (COUNT only).
  ListFold(FoldKind kind, bool distinct) : kind_(kind), distinct_(distinct) {}

  // Whether `operand` is a list to fold; a NULL operand, which folds to
  // NULL, is the caller's. 42804 "{fold} folds a list, not {kind}".
  static run::QueryResult<void> check_operand(FoldKind kind, const GqlValue& operand);

  // One element's value. 42804 "{fold} takes numbers, not {kind}" for a
  // SUM or AVG of anything but Int and Float.
  run::QueryResult<void> add(GqlValue value);
  // The folded value; 22003 "bigint out of range" for an integer SUM
  // outside the signed 64-bit range.
  run::QueryResult<GqlValue> finish() &&;

 private:
  FoldKind kind_;
  bool distinct_;
  uint64_t count_ = 0;
  GqlValueSet seen_;
  NumberSum sum_;
  std::optional<GqlValue> best_;
  std::vector<GqlValue> collected_;
};

}  // namespace dravino::engine::query::gql
