// The writing-statement executor: runs one compiled WriteStatement against
// the database under the caller's writer and answers a row count or a
// notice. Row writes go into the caller's open transaction; COMMIT, and the
// END BULK that closes the last bulk scope, make it durable; ROLLBACK
// abandons it. Inside BEGIN READ ONLY every statement that writes is refused
// before it writes (SQLSTATE 25006).
#pragma once

#include <string>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/candidate_driver.h"
#include "core/engine/store/error.h"
#include "lang/compile/compiled_statement.h"
#include "lang/lang_error.h"

namespace dravino::lang::lower {

using compile::WriteOutcome;
using compile::WriteStatement;

// `notices` are the statement's compile notices: a notice answer lists them
// first; a row count drops them. Of the budget only `rows_written` and the
// deadline are read; they and `interrupt` (which may be null) bound the
// passes of a predicated UPDATE or DELETE.
LangResult<WriteOutcome> execute_write(WriteStatement statement, engine::database::Database& db,
                                       std::vector<std::string> notices, const engine::run::QueryBudget& budget,
                                       const engine::run::InterruptCheck* interrupt = nullptr);

// The notices, then `text`, joined by "; ".
WriteOutcome write_notice(const std::vector<std::string>& notices, std::string text);

inline LangError engine_error(engine::Error e) { return LangError::from_engine(std::move(e)); }

// Before a statement writes the store: Failed for a poisoned database,
// ReadOnly for one opened without the writer.
LangResult<void> store_write_check(engine::database::Database& db);

// --- Row writes (row_writes.cpp): each answers the rows it wrote.

// The driver a predicated UPDATE or DELETE pass asks the planner for: the
// statement's own, except that an UPDATE left to choose walks the entities,
// which no write moves, rather than an index whose field the SET may
// rewrite under the walk.
engine::run::DriverChoice pass_driver_choice(const compile::WriteDriver& driver, bool update);

LangResult<uint64_t> execute_insert(WriteStatement::Insert insert, engine::database::Database& db);
LangResult<uint64_t> execute_update_key(WriteStatement::UpdateKey update, engine::database::Database& db);
LangResult<uint64_t> execute_delete_key(WriteStatement::DeleteKey del, engine::database::Database& db);
LangResult<uint64_t> execute_update(WriteStatement::Update update, engine::database::Database& db,
                                    const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interrupt = nullptr);
LangResult<uint64_t> execute_delete(WriteStatement::Delete del, engine::database::Database& db,
                                    const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interrupt = nullptr);

// --- Definitions (definitions.cpp). Each commits the transaction before its
// first catalog change, so it follows row writes in one transaction and
// makes them durable with it; CREATE INDEX commits again as it builds.
LangResult<WriteOutcome> execute_create_table(WriteStatement::CreateTable create, engine::database::Database& db,
                                              const std::vector<std::string>& notices);
LangResult<uint64_t> execute_alter_table(WriteStatement::AlterTable alter, engine::database::Database& db);
LangResult<uint64_t> execute_create_index(WriteStatement::CreateIndex create, engine::database::Database& db);
LangResult<uint64_t> execute_drop_index(WriteStatement::DropIndex drop, engine::database::Database& db);
LangResult<uint64_t> execute_create_schema(WriteStatement::CreateSchema create, engine::database::Database& db);
LangResult<uint64_t> execute_drop_schema(WriteStatement::DropSchema drop, engine::database::Database& db);
// The entries the drop removed.
LangResult<uint64_t> execute_drop_table(WriteStatement::DropTable drop, engine::database::Database& db);
// The table is created and declared an edge table, not yet bound.
LangResult<uint64_t> execute_create_edge_table(WriteStatement::CreateEdgeTable create, engine::database::Database& db);

// --- Property graphs and edge-table writes (graph_writes.cpp).
// Binds each listed edge table to a new edge type; the tables declared
// before a failure stay declared in the transaction.
LangResult<WriteOutcome> execute_create_property_graph(WriteStatement::CreatePropertyGraph create,
                                                       engine::database::Database& db,
                                                       const std::vector<std::string>& notices);
// Removes the graph's name from the bindings of its edge tables, which stay
// bound to their edge types.
LangResult<WriteOutcome> execute_drop_property_graph(WriteStatement::DropPropertyGraph drop,
                                                     engine::database::Database& db,
                                                     const std::vector<std::string>& notices);
// Each answers the edges it wrote; the first failure ends the statement and
// the edges written before it stay in the transaction.
LangResult<uint64_t> execute_edge_insert(WriteStatement::EdgeInsert insert, engine::database::Database& db);
LangResult<uint64_t> execute_edge_update(WriteStatement::EdgeUpdate update, engine::database::Database& db);
LangResult<uint64_t> execute_edge_delete(WriteStatement::EdgeDelete del, engine::database::Database& db);

// A refused index of CREATE TABLE ... WITH: rolls the transaction back,
// removes the new collection when the rollback left it, and returns the
// error that reports the refusal (and the removal's failure, if any).
LangError create_table_rollback_report(engine::database::Database& db, std::string_view table,
                                       std::string_view refused_index, const std::vector<std::string>& built,
                                       LangError refusal);

}  // namespace dravino::lang::lower
