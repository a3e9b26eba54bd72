#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/lower/write_executor.h"
#include "lang/try.h"

namespace dravino::lang::lower {

LangResult<WriteOutcome> execute_drop_property_graph(WriteStatement::DropPropertyGraph drop,
                                                     engine::database::Database& db,
                                                     const std::vector<std::string>& notices) {
  LANG_TRY_VOID(store_write_check(db));
  const std::vector<uint32_t> tables = LANG_TRY(from_engine(db.edge_tables_of_graph(drop.graph)));
  if (tables.empty()) {
    if (drop.if_exists) {
      return write_notice(notices, fmt::format("DROP PROPERTY GRAPH IF EXISTS {}: no such property graph", drop.graph));
    }
    return std::unexpected(LangError::sql(fmt::format("property graph `{}` does not exist", drop.graph), "42704"));
  }
  for (uint32_t table : tables) {
    auto descriptor = LANG_TRY(from_engine(db.live_collection(table)));
    if (descriptor.edge_table && descriptor.edge_table->binding) descriptor.edge_table->binding->property_graph.clear();
    // A descriptor half rewritten leaves the graph's tables disagreeing:
    // nothing more is written until a rollback.
    if (auto written = db.write_collection_descriptor(descriptor); !written) {
      db.poison();
      return std::unexpected(engine_error(std::move(written.error())));
    }
  }
  db.forget_edge_table_bindings();
  return WriteOutcome{WriteOutcome::Rows{0}};
}

}  // namespace dravino::lang::lower
