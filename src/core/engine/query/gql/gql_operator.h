// The pull-operator interface of the GQL runtime. An operator gives one row
// of bound values per next_row call, or none at the end of its stream, or a
// QueryError; a parent owns its children. Every pull receives the run
// context of its page: what a Buffered or an apply lends to the leaves
// below it, the database, the evaluator, the parameters and the page's
// accounting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/gql/gql_accounting.h"
#include "core/engine/query/gql/gql_evaluator.h"
#include "core/engine/query/gql/gql_value.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::gql {

// A row an operator owns: one value per binding slot, Null where nothing is
// bound. Copying one shares every payload.
using BindingRow = std::vector<GqlValue>;
using RowResult = run::QueryResult<std::optional<BindingRow>>;

struct GqlRunContext {
  // The rows a Buffered lends to the Replay leaves of its branches.
  const std::vector<BindingRow>* incoming = nullptr;
  database::Database& database;
  GqlEvaluator& evaluator;
  std::span<const GqlValue> parameters;  // $1 first
  GqlAccounting& accounting;
  uint64_t page = 1;  // 1 for the first page of a run
  // The row an apply lends to the Argument leaf of its inner side.
  std::optional<BindingRow> argument;

  EvalContext env() { return {database, parameters, accounting.meter()}; }
};

class GqlOperator {
 public:
  virtual ~GqlOperator() = default;
  // Destruction never touches the accounting: what an operator charged
  // stays counted until it gives it back itself or the page ends.
  virtual RowResult next_row(GqlRunContext& ctx) = 0;
};

using OperatorBox = std::unique_ptr<GqlOperator>;

// The row-count charge every operator makes per row it gives: the meter's
// check, then one BindingRows.
run::QueryResult<void> charge_binding_row(GqlRunContext& ctx);

// The node in `slot`, none for Null; InvalidInput "{what} must be a node,
// not {value}" for any other value.
run::QueryResult<std::optional<store::EntityId>> read_slot_node(const BindingRow& row, uint16_t slot,
                                                                std::string_view what);

}  // namespace dravino::engine::query::gql
