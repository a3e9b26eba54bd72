/*
 * Turns CREATE SCHEMA, DROP SCHEMA and DROP TABLE into write statements, and describes a DROP
 * TABLE for EXPLAIN. Each compile function looks its name up in the database and returns what is
 * to be done: a write, a notice when IF EXISTS or IF NOT EXISTS leaves nothing to do, or an error.
 * The change itself is left to whoever runs the returned statement. Compiling and explaining a
 * DROP TABLE go through the same drop_table_target call with the same arguments, so both work on
 * the same target and meet the same refusals.
 */
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/compile/ddl_compile.h"
#include "lang/compile/relations.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

// The most entries one drop step removes.
constexpr uint64_t kDropStepBudget = 256;

}  // namespace

LangResult<WriteStatement> compile_create_schema(CompileCtx& ctx, const front::Statement::CreateSchema& create) {
  // Existence is settled at compile time: a name that find_schema does not find becomes the write,
  // and IF NOT EXISTS matters only once the schema was found.
  if (!LANG_TRY(from_engine(ctx.database.find_schema(create.schema)))) {
    return WriteStatement{WriteStatement::CreateSchema{create.schema}};
  }
  if (create.if_not_exists) {
    return WriteStatement{WriteStatement::Notice{fmt::format(
        "CREATE SCHEMA IF NOT EXISTS {}: the schema is already there, so nothing was created", create.schema)}};
  }
  return std::unexpected(LangError::engine(fmt::format("schema `{}` already exists", create.schema)));
}

LangResult<WriteStatement> compile_drop_schema(CompileCtx& ctx, const front::Statement::DropSchema& drop) {
  // The reverse of compile_create_schema: a schema that is found yields the write, a missing one
  // the notice or the error.
  if (LANG_TRY(from_engine(ctx.database.find_schema(drop.schema)))) {
    return WriteStatement{WriteStatement::DropSchema{drop.schema}};
  }
  if (drop.if_exists) {
    return WriteStatement{
        WriteStatement::Notice{fmt::format("DROP SCHEMA IF EXISTS {}: no such schema", drop.schema)}};
  }
  return std::unexpected(LangError::engine(fmt::format("no schema named `{}`", drop.schema)));
}

LangResult<WriteStatement> compile_drop_table(CompileCtx& ctx, const front::Statement::DropTable& drop) {
  auto target = LANG_TRY(drop_table_target(ctx.database, drop.table, drop.if_exists, drop.cascade));
  // if_exists is not tested here. An empty target is taken to mean IF EXISTS on a missing table,
  // so without IF EXISTS a missing table has to come back from drop_table_target as an error.
  if (!target) {
    return WriteStatement{WriteStatement::Notice{
        fmt::format("DROP TABLE IF EXISTS {}: no such collection", display_relation_name(drop.table))}};
  }
  return WriteStatement{WriteStatement::DropTable{std::move(target->table), target->collection, target->cascade}};
}

LangResult<std::string> explain_drop_table(CompileCtx& ctx, const front::Statement::DropTable& drop) {
  const std::string display = display_relation_name(drop.table);
  auto target = LANG_TRY(drop_table_target(ctx.database, drop.table, drop.if_exists, drop.cascade));
  if (!target) return fmt::format("drop: nothing -- IF EXISTS and no collection named `{}`\n", display);
  // A drop already begun on this collection is described by its progress, not by the full plan
  // below. The first line shows the mode this statement asks for, the second the mode recorded in
  // the descriptor when the drop began.
  if (ctx.database.drop_in_flight() == target->collection) {
    const auto dropping = LANG_TRY(from_engine(ctx.database.read_collection_descriptor(target->collection)));
    // A descriptor that carries no drop state is reported with DropState's default values, not as
    // an error.
    const engine::catalog::DropState state = dropping.drop_state.value_or(engine::catalog::DropState{});
    return fmt::format(
        "statement: DROP TABLE {} {}\nresume: the collection is DROPPING (phase {}, {} entries removed), begun with "
        "{}; this statement finishes that drop from there\n",
        display, target->cascade ? "CASCADE" : "RESTRICT (the default)", engine::catalog::drop_phase_name(state.phase),
        state.entries_removed, state.mode == engine::catalog::DropMode::Cascade ? "CASCADE" : "RESTRICT");
  }
  std::vector<std::string> names;
  for (auto& index : LANG_TRY(from_engine(ctx.database.live_collection_indexes(target->collection)))) {
    names.push_back(std::move(index.name));
  }
  const bool cascade = target->cascade;
  std::string text;
  text += fmt::format("statement: DROP TABLE {} {}\n", display, cascade ? "CASCADE" : "RESTRICT (the default)");
  text += "note:  this EXPLAIN does not run its statement. Every other EXPLAIN here runs, because a plan printed "
          "without running says nothing about the counters; running a DROP would be the drop.\n";
  text += fmt::format(
      "mark:  begin_drop_collection publishes DROPPING in the catalog descriptor and commits it before one entry is "
      "removed (Law 3); {} refuses while any graph edge in any context references a row of `{}`, naming those "
      "contexts\n",
      cascade ? "CASCADE does not refuse -- RESTRICT" : "RESTRICT", display);
  text += "phases:\n";
  // With indexes `a` and `b` this reads `2 index(es): a, b`; with none it reads `0 index(es):
  // none`.
  text += fmt::format("  indexes -- {} index(es): {}\n", names.size(),
                      names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", ")));
  text += "  vector sidecars -- prefix 0x60 | collection -- vector cells\n";
  // The 256 here is part of the text, so changing kDropStepBudget alters the bound line further
  // down but not this one.
  text += fmt::format("  rows -- prefix 0x40 | collection -- primary rows{}\n",
                      cascade ? ", each row's incident edges first through cascade_graph_delete (at most 256 per row)"
                              : "");
  text += "  external-key mappings -- prefix 0x20 | collection -- the external-key mapping\n";
  text += "  descriptor -- name, catalog replicas, sequence replicas, layout replicas -- after a range probe proves "
          "every keyspace above is empty\n";
  text += fmt::format(
      "bound: drop_collection_step(id, budget) removes at most `budget` entries per step, budget in 1..={}; the "
      "committed cursor is the phase byte in the descriptor plus the surviving keys, so a crash resumes without a "
      "scan\n",
      kDropStepBudget);
  return text;
}

}  // namespace dravino::lang::compile
