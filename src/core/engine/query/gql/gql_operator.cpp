/*
 * Charges one BindingRows unit per row and reads a row slot as a node id, keeping an id, a Null
 * and a value of another kind apart as three outcomes.
 */
#include "core/engine/query/gql/gql_operator.h"

#include <string>

#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

run::QueryResult<void> charge_binding_row(GqlRunContext& ctx) {
  return ctx.accounting.charge(store::BudgetResource::BindingRows, 1);
}

run::QueryResult<std::optional<store::EntityId>> read_slot_node(const BindingRow& row, uint16_t slot,
                                                                std::string_view what) {
  // A slot past the row is a mistake of the caller, so it fails this check instead of becoming a
  // QueryError.
  kernel::check(slot < row.size(), "a node slot lies inside its row");
  const GqlValue& value = row[slot];
  if (value.is_null()) return std::nullopt;
  if (value.kind() != GqlValue::Kind::Node) {
    return std::unexpected(run::QueryError::database(
        Error::invalid_input_owned(std::string(what) + " must be a node, not " + value.debug_text())));
  }
  return value.as_node().id;
}

}  // namespace dravino::engine::query::gql
