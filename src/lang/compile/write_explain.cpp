// EXPLAIN of a predicated UPDATE or DELETE: the statement is compiled as it
// would run, and described instead of run. Which rows it would reach is the
// planner's answer, so the driver section is left to the floor that plans;
// everything around it is known here.
#include <fmt/format.h>

#include "lang/compile/write_compile.h"
#include "lang/compile/relations.h"
#include "lang/overloaded.h"
#include "lang/sql/operand_text.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

// Prints one line per assignment, in the order of `sets`, by visiting the kind each entry holds. A
// new kind of entry needs a case of its own here, or the visit does not compile.
std::string set_lines(const std::vector<SetEntry>& sets) {
  std::string text = "set:\n";
  for (const auto& entry : sets) {
    std::visit(Overloaded{
                   [&](const SetEntry::Constant& c) {
                     text += fmt::format("  {} = {} (constant, checked at compile)\n", entry.column,
                                         json::render_json(c.value));
                   },
                   [&](const SetEntry::Expr&) {
                     // A row function has no value until a row is read, so a placeholder stands
                     // where a constant would show its value.
                     text += fmt::format(
                         "  {} = <row function over the same row> (QL_CONTRACT §4.1/§4.2; one evaluation per "
                         "row WRITTEN)\n",
                         entry.column);
                   },
                   [&](const SetEntry::Drawn& d) {
                     // The operand's SQL text is shown because the bytes are drawn for each row
                     // written, so there is no value yet to print.
                     text += fmt::format("  {} = {} (draws random bytes: one evaluation per row WRITTEN)\n",
                                         entry.column, sql::value_sql_text(d.operand));
                   },
               },
               entry.value);
  }
  return text;
}

}  // namespace

// Calls the same compile functions as the statement itself, so one that cannot be compiled returns
// that error here too. The result is split around the driver section: `head` and `tail` are
// finished text, while `driver`, `filters` and `collection` are handed on for planning.
LangResult<ExplainedWrite> compile_explained_write(CompileCtx& ctx, const front::Statement& inner) {
  ExplainedWrite explained;
  if (const auto* update = std::get_if<front::Statement::Update>(&inner.node)) {
    WriteStatement::Update compiled = LANG_TRY(compile_update(ctx, *update->update));
    explained.head = fmt::format("UPDATE {}\n", display_relation_name(update->update->table));
    explained.update = true;
    explained.driver = compiled.driver;
    // Only the filters are moved out, as `sets` is still read from `compiled` below.
    explained.filters = std::move(compiled.filters);
    explained.collection = compiled.collection;
    explained.tail = set_lines(compiled.sets);
  } else if (const auto* del = std::get_if<front::Statement::Delete>(&inner.node)) {
    WriteStatement::Delete compiled = LANG_TRY(compile_delete(ctx, *del->del));
    explained.head = fmt::format("DELETE FROM {}\n", display_relation_name(*del->del->table));
    explained.driver = compiled.driver;
    explained.filters = std::move(compiled.filters);
    explained.collection = compiled.collection;
    explained.tail = compiled.cascade
                         ? "  mode:  CASCADE -- each row's incident edges are removed in every context "
                           "(GRAPH_CONTRACT 6.1)\n"
                         : "  mode:  RESTRICT (the default) -- a row with edges in any context refuses the statement "
                           "and names the contexts (GRAPH_CONTRACT 6.1)\n";
  } else {
    // The message also names SELECT and DROP TABLE, which no branch here takes, so a caller has to
    // handle those two before it calls.
    return std::unexpected(
        LangError::unsupported("EXPLAIN takes a SELECT, a DROP TABLE or a predicated UPDATE/DELETE"));
  }
  // Added after the branches because each of them assigns `tail` and would overwrite earlier text.
  explained.tail +=
      "rows written: one per candidate, bounded by the caller's `QueryBudget::rows_written`; over it the statement is "
      "REFUSED with the count it reached, never truncated\n"
      "commits: nothing -- the pass writes into the caller's transaction, which COMMIT or ROLLBACK decides\n";
  // Has to stay the last append, since the note is declared as the closing line of every write's
  // EXPLAIN.
  explained.tail += kPreparedNotRunNote;
  return explained;
}

}  // namespace dravino::lang::compile
