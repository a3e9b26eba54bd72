// The statements over edge tables and the definition of property graphs.
// An edge table is read and written from one end: its WHERE is a
// conjunction of `column = value` that the engine turns into one end's
// adjacency, never a scan of every edge of its type. Every value is bound
// to its column at prepare; which edges exist is decided when it runs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/engine/catalog/edge_table_tail.h"
#include "core/json/json_value.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_statement.h"
#include "lang/compile/relations.h"
#include "lang/front/statement.h"
#include "lang/lang_error.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/write_statements.h"

namespace dravino::lang::compile {

using References = std::span<const engine::catalog::EdgeTableReference>;

// An end column takes a TEXT key or null (Parameter "`{}` names a row by
// its TEXT key, not {}"); a property column is bound by its declared type.
LangResult<json::JsonValue> bind_edge_end_key(CompileCtx& ctx, uint32_t collection, References references,
                                              std::string_view column, const sql::Operand& value);

// The conjuncts as an object of column to bound value, the later of two
// equalities on one column kept; anything but `column = value` under AND is
// refused. Whether an end is named is the read's to check.
LangResult<json::JsonValue> compile_edge_where(CompileCtx& ctx, uint32_t collection, std::string_view table,
                                               References references, std::span<const sql::WhereExpr> conjuncts);

LangResult<EdgeSelect> compile_edge_table_select(CompileCtx& ctx, const EdgeTableTarget& target,
                                                 const sql::SelectStatement& select);
LangResult<WriteStatement::EdgeInsert> compile_edge_insert(CompileCtx& ctx, const EdgeTableTarget& target,
                                                           const sql::InsertStatement& insert);
LangResult<WriteStatement::EdgeUpdate> compile_edge_update(CompileCtx& ctx, const EdgeTableTarget& target,
                                                           const sql::UpdateStatement& update);
LangResult<WriteStatement::EdgeDelete> compile_edge_delete(CompileCtx& ctx, const EdgeTableTarget& target,
                                                           const sql::DeleteStatement& del);

// EXPLAIN of an UPDATE or DELETE (`write`) over an edge table: compiled as
// it would run, and described without reading an edge.
LangResult<std::string> explain_edge_table_write(CompileCtx& ctx, const EdgeTableTarget& target,
                                                 const front::Statement& write);

// CREATE PROPERTY GRAPH, and ALTER PROPERTY GRAPH ... ADD: the tables are
// checked against the catalog here; the binding is the executor's.
LangResult<WriteStatement::CreatePropertyGraph> compile_property_graph(CompileCtx& ctx,
                                                                       const sql::ddl::PropertyGraph& graph);

}  // namespace dravino::lang::compile
