// EXPLAIN of a predicated UPDATE or DELETE: the statement is compiled as it
// would run, and described instead of run. The rows are found by the entity
// walk with every filter tested on each row, so the driver section names
// that walk.
#include <fmt/format.h>

#include "lang/compile/write_compile.h"
#include "lang/compile/relations.h"
#include "lang/overloaded.h"
#include "lang/sql/operand_text.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

void append_driver_section(std::string& text) {
  text +=
      "driver: Entities\n"
      "  walks: every row of the collection in entity order, each tested against the WHERE filters\n"
      "  note:  this driver is a SCAN by definition (QL_CONTRACT §6): its work is proportional to the collection, "
      "not to the candidates a predicate admits\n";
}

}  // namespace

LangResult<std::string> explain_write(CompileCtx& ctx, const front::Statement& inner) {
  std::string text;
  if (const auto* update = std::get_if<front::Statement::Update>(&inner.node)) {
    const WriteStatement::Update compiled = LANG_TRY(compile_update(ctx, *update->update));
    text = fmt::format("UPDATE {}\n", display_relation_name(update->update->table));
    append_driver_section(text);
    text += "set:\n";
    for (const auto& entry : compiled.sets) {
      std::visit(Overloaded{
                     [&](const SetEntry::Constant& c) {
                       text += fmt::format("  {} = {} (constant, checked at compile)\n", entry.column,
                                           json::render_json(c.value));
                     },
                     [&](const SetEntry::Expr&) {
                       text += fmt::format(
                           "  {} = <row function over the same row> (QL_CONTRACT §4.1/§4.2; one evaluation per "
                           "row WRITTEN)\n",
                           entry.column);
                     },
                     [&](const SetEntry::Drawn& d) {
                       text += fmt::format("  {} = {} (draws random bytes: one evaluation per row WRITTEN)\n",
                                           entry.column, sql::value_sql_text(d.operand));
                     },
                 },
                 entry.value);
    }
  } else if (const auto* del = std::get_if<front::Statement::Delete>(&inner.node)) {
    const WriteStatement::Delete compiled = LANG_TRY(compile_delete(ctx, *del->del));
    text = fmt::format("DELETE FROM {}\n", display_relation_name(*del->del->table));
    append_driver_section(text);
    text += compiled.cascade
                ? "  mode:  CASCADE -- each row's incident edges are removed in every context (GRAPH_CONTRACT 6.1)\n"
                : "  mode:  RESTRICT (the default) -- a row with edges in any context refuses the statement and names "
                  "the contexts (GRAPH_CONTRACT 6.1)\n";
  } else {
    return std::unexpected(
        LangError::unsupported("EXPLAIN takes a SELECT, a DROP TABLE or a predicated UPDATE/DELETE"));
  }
  text +=
      "rows written: one per candidate, bounded by the caller's `QueryBudget::rows_written`; over it the statement is "
      "REFUSED with the count it reached, never truncated\n"
      "commits: nothing -- the pass writes into the caller's transaction, which COMMIT or ROLLBACK decides\n"
      "note:  this plan was PREPARED, not run: an EXPLAIN that executed a destructive statement would be the "
      "statement\n";
  return text;
}

}  // namespace dravino::lang::compile
