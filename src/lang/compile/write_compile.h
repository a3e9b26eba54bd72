// The compilers of INSERT, UPDATE and DELETE over a table of rows, of their
// EXPLAIN, and of SET: every value a write stores is bound to its column
// here, once, so the executor only applies finished values. A row's
// identity is its external key: it comes from `_key` or a TEXT first column,
// is the only conflict target, and is never reassigned.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_statement.h"
#include "lang/front/statement.h"
#include "lang/lang_error.h"
#include "lang/sql/write_statements.h"

namespace dravino::lang::compile {

LangResult<WriteStatement::Insert> compile_insert(CompileCtx& ctx, const sql::InsertStatement& insert);
LangResult<WriteStatement::Update> compile_update(CompileCtx& ctx, const sql::UpdateStatement& update);
LangResult<WriteStatement::UpdateKey> compile_update_by_key(CompileCtx& ctx, const sql::UpdateKeyStatement& update);
// A row write's external key folded to text (INSERT's, and that of UPDATE or
// DELETE ... WHERE _key = operand). A bare parameter notes no fold and
// leaves a slot at `position`, which a re-bind fills in place.
LangResult<std::string> compile_key_operand(CompileCtx& ctx, const sql::Operand& operand, uint32_t position,
                                            std::vector<WriteSlot>& slots);
// DELETE FROM ALL is refused; without WHERE every row matches, and a notice
// says the walk is a scan.
LangResult<WriteStatement::Delete> compile_delete(CompileCtx& ctx, const sql::DeleteStatement& del);

// EXPLAIN of a predicated UPDATE or DELETE, its text but the driver
// section; nothing runs.
LangResult<ExplainedWrite> compile_explained_write(CompileCtx& ctx, const front::Statement& inner);
// The last line of every write's EXPLAIN, over a table of rows or of edges.
inline constexpr std::string_view kPreparedNotRunNote =
    "note:  this plan was PREPARED, not run: an EXPLAIN that executed a destructive statement would be the "
    "statement\n";

// SET of a shortlist knob (with or without LOCAL), and every other SET or
// RESET, which answers a notice and stores nothing.
LangResult<WriteStatement> compile_set_knob(CompileCtx& ctx, const front::Statement::SetKnob& set);
WriteStatement compile_set_text(const front::Statement::SetText& set);

}  // namespace dravino::lang::compile
