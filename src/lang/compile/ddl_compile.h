// The compilers of the definitions of tables of rows: CREATE TABLE with its
// indexes, ALTER TABLE, CREATE INDEX and ADD UNIQUE, DROP INDEX, schemas and
// DROP TABLE, and the EXPLAIN of DROP TABLE and ALTER TABLE. Each checks
// names, kinds and families against the live catalog and changes nothing;
// a definition with nothing to do compiles to a notice.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/catalog/column_rule.h"
#include "core/engine/store/layout.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_statement.h"
#include "lang/front/statement.h"
#include "lang/lang_error.h"
#include "lang/sql/ddl/ddl.h"

namespace dravino::lang::compile {

// CREATE TABLE of a table of rows (no table PRIMARY KEY, no REFERENCES).
LangResult<WriteStatement> compile_create_table(CompileCtx& ctx, const sql::ddl::CreateTable& table);
// A table with a table-level PRIMARY KEY or a REFERENCES column: an edge
// table, or a Notice under IF NOT EXISTS when the name is taken.
LangResult<WriteStatement> compile_create_edge_table(CompileCtx& ctx, const sql::ddl::CreateTable& table);

// The notices a DEFAULT generator and a NOT NULL leave for `column`.
void default_rule_notices(std::vector<std::string>& notices, std::string_view column, std::string_view type_name,
                          const sql::ddl::ColumnRule& rule);

// Whether a type name is stored as UTC microseconds and keeps its spelling.
bool is_temporal_type(std::string_view type_name);

// ALTER TABLE: one action, one catalog rewrite.
LangResult<WriteStatement> compile_alter_table(CompileCtx& ctx, const sql::ddl::AlterTable& alter);
// Engine "no column `{}` in `{}`" unless `column` is declared.
LangResult<void> require_column(std::span<const engine::store::Column> fields, std::string_view table_display,
                                std::string_view column);
// Whether the collection holds at least one row.
LangResult<bool> collection_has_rows(engine::database::Database& db, uint32_t collection);
// The text of EXPLAIN ALTER TABLE; nothing is altered.
LangResult<std::string> explain_alter_table(CompileCtx& ctx, const sql::ddl::AlterTable& alter);

LangResult<WriteStatement> compile_create_index(CompileCtx& ctx, const sql::ddl::CreateIndex& index);
LangResult<WriteStatement> compile_add_unique(CompileCtx& ctx, const front::Statement::AddUnique& add);
LangResult<WriteStatement> compile_drop_index(CompileCtx& ctx, const front::Statement::DropIndex& drop);

LangResult<WriteStatement> compile_create_schema(CompileCtx& ctx, const front::Statement::CreateSchema& create);
LangResult<WriteStatement> compile_drop_schema(CompileCtx& ctx, const front::Statement::DropSchema& drop);
LangResult<WriteStatement> compile_drop_table(CompileCtx& ctx, const front::Statement::DropTable& drop);
// The text of EXPLAIN DROP TABLE; nothing is dropped.
LangResult<std::string> explain_drop_table(CompileCtx& ctx, const front::Statement::DropTable& drop);

}  // namespace dravino::lang::compile
