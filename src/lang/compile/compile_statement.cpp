/*
 * Sorts one parsed statement to the compiler that handles it and wraps what comes back as a kind
 * with its payload. compile_statement builds the context, compile_dispatch visits the statement's
 * variant, and small helpers such as write, write_of, text and catalog_answer turn a result into a
 * CompiledStatement with empty fold notes. Row reads, row writes and EXPLAIN of a write first ask
 * edge_table_target about their table, since the answer decides between two sets of compilers. The
 * context is the shared state: its fold notes move into the result once dispatch has succeeded.
 */
#include "lang/compile/compile_statement.h"

#include <fmt/format.h>

#include <algorithm>

#include "lang/catalog/catalog_relation.h"
#include "lang/compile/catalog_select.h"
#include "lang/compile/ddl_compile.h"
#include "lang/compile/edge_compile.h"
#include "lang/compile/gql_compile.h"
#include "lang/compile/relations.h"
#include "lang/overloaded.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/compile/write_compile.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/write_statements.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using front::Statement;

// The statement by the words it begins with, for a path this build lacks.
std::string_view first_words(const Statement& statement) {
  // There is no generic arm here, so a new alternative of the variant fails to build until it is
  // given its words. The arms return string literals, which live as long as the program, so the
  // view handed back cannot dangle.
  return std::visit(
      Overloaded{
          [](const Statement::Select&) { return "SELECT"; },
          [](const Statement::ExplainSelect&) { return "EXPLAIN SELECT"; },
          [](const Statement::GraphTable&) { return "SELECT ... FROM GRAPH_TABLE"; },
          [](const Statement::ExplainGraphTable&) { return "EXPLAIN SELECT ... FROM GRAPH_TABLE"; },
          [](const Statement::Insert&) { return "INSERT"; },
          [](const Statement::PropertyGraph& g) {
            // One alternative carries both forms, and the alter flag tells them apart.
            return g.graph->alter ? "ALTER PROPERTY GRAPH" : "CREATE PROPERTY GRAPH";
          },
          [](const Statement::DropPropertyGraph&) { return "DROP PROPERTY GRAPH"; },
          [](const Statement::AddUnique&) { return "ALTER TABLE ... ADD UNIQUE"; },
          [](const Statement::UpdateKey&) { return "UPDATE"; },
          [](const Statement::Update&) { return "UPDATE"; },
          [](const Statement::DeleteKey&) { return "DELETE"; },
          [](const Statement::Delete&) { return "DELETE"; },
          [](const Statement::ExplainWrite& w) {
            // A write of any kind other than Update is worded as a DELETE.
            return w.write->kind() == front::StatementKind::Update ? "EXPLAIN UPDATE" : "EXPLAIN DELETE";
          },
          [](const Statement::BeginBulk&) { return "BEGIN BULK"; },
          [](const Statement::EndBulk&) { return "END BULK"; },
          [](const Statement::CreateTable&) { return "CREATE TABLE"; },
          [](const Statement::CreateIndex&) { return "CREATE INDEX"; },
          [](const Statement::DropTable&) { return "DROP TABLE"; },
          [](const Statement::ExplainDropTable&) { return "EXPLAIN DROP TABLE"; },
          [](const Statement::DropIndex&) { return "DROP INDEX"; },
          [](const Statement::CreateSchema&) { return "CREATE SCHEMA"; },
          [](const Statement::DropSchema&) { return "DROP SCHEMA"; },
          [](const Statement::AlterTable&) { return "ALTER TABLE"; },
          [](const Statement::ExplainAlterTable&) { return "EXPLAIN ALTER TABLE"; },
          [](const Statement::Begin&) { return "BEGIN"; },
          [](const Statement::Commit&) { return "COMMIT"; },
          [](const Statement::Rollback&) { return "ROLLBACK"; },
          [](const Statement::SetKnob&) { return "SET"; },
          [](const Statement::SetText&) { return "SET"; },
          [](const Statement::FromlessSelect&) { return "SELECT"; },
          [](const Statement::Show&) { return "SHOW"; },
      },
      statement.node);
}

// `what` is placed at the front of the message, so it has to read as the subject of the sentence.
LangError not_compiled_yet(std::string_view what) {
  return LangError::unsupported(fmt::format("{} is not compiled by this build yet", what));
}

// The last member, the fold notes, is left empty on purpose: compile_statement fills it after
// dispatch, whichever helper built the value.
CompiledStatement write(WriteStatement statement) {
  return CompiledStatement{CompiledKind::Write, std::move(statement), {}};
}

// Used where the rows themselves are the result of compiling, so the payload is an answer and not
// a plan to run.
CompiledStatement catalog_answer(CatalogRows rows) {
  return CompiledStatement{CompiledKind::CatalogRows, std::move(rows), {}};
}

// The table an EXPLAIN of a write names; none for what EXPLAIN refuses.
std::optional<std::string_view> explained_table(const Statement& write) {
  // The view borrows the name from the statement, so it must not be kept longer than the
  // statement. Only the two predicated forms are matched; an UpdateKey, for example, falls through
  // to nullopt.
  if (const auto* update = std::get_if<Statement::Update>(&write.node)) return update->update->table;
  if (const auto* del = std::get_if<Statement::Delete>(&write.node)) return del->del->table;
  return std::nullopt;
}

// Which compile path a SELECT over one relation takes: an edge table's, a
// catalog relation's, or the aggregate and row compilers over a collection.
LangResult<CompiledStatement> compile_select_statement(CompileCtx& ctx, const sql::SelectStatement& select,
                                                       bool explain) {
  // The order of the tests is the order of precedence: edge table, then catalog relation, then
  // collection. A failed lookup leaves with its error and does not count as "not an edge table".
  if (auto edge_table = LANG_TRY(edge_table_target(ctx.database, select.relation))) {
    // The compile step runs for EXPLAIN too, so a statement that cannot be compiled gives the same
    // error whether it is explained or run.
    EdgeSelect compiled = LANG_TRY(compile_edge_table_select(ctx, *edge_table, select));
    // The plan of an edge read is printed without reading an edge.
    if (explain) return CompiledStatement{CompiledKind::Text, explain_edge_table_select(compiled), {}};
    return CompiledStatement{CompiledKind::EdgeSelect, std::move(compiled), {}};
  }
  // A SELECT may have no relation, and the optional must not be dereferenced then. The null
  // pointer stands both for that case and for a name that is no catalog relation, and both go on
  // to the collection compilers.
  if (const auto* relation = select.relation ? catalog::CatalogRelation::lookup(*select.relation) : nullptr) {
    // No separate EXPLAIN kind exists for catalog rows: the flag goes down to the compiler, and
    // the kind is CatalogRows either way.
    return catalog_answer(LANG_TRY(compile_catalog_select(ctx, *relation, select, explain)));
  }
  // The aggregate compiler is asked first and answers with a variant. Any alternative other than
  // CompiledAggregate means the SELECT is left to the row compiler below; an error from it ends
  // the compile before the row compiler is tried.
  auto folded = LANG_TRY(compile_aggregate(ctx, select));
  if (auto* aggregate = std::get_if<CompiledAggregate>(&folded)) {
    // The payload is the same for both kinds, so the kind alone tells the caller whether to run
    // the aggregate or describe it.
    return CompiledStatement{explain ? CompiledKind::ExplainAggregate : CompiledKind::Aggregate, std::move(*aggregate), {}};
  }
  CompiledSelect compiled = LANG_TRY(compile_select(ctx, select));
  // For example, EXPLAIN over a plain collection comes here with explain true and gives
  // ExplainSelect holding the CompiledSelect that the bare SELECT would give.
  return CompiledStatement{explain ? CompiledKind::ExplainSelect : CompiledKind::Select, std::move(compiled), {}};
}

// Adapts a compiler that returns one payload struct. The payload type picks the alternative of
// WriteStatement, and with it the WriteKind, so no kind is passed by hand.
template <typename Payload>
LangResult<CompiledStatement> write_of(LangResult<Payload> payload) {
  // The error must leave before the payload is dereferenced: reading the value of a failed result
  // is undefined.
  if (!payload) return std::unexpected(std::move(payload.error()));
  return write({std::move(*payload)});
}

// Shared by UPDATE and DELETE by key, so that both refuse an edge table in the same words.
LangError keyed_edge_table_refusal(std::string_view table) {
  return LangError::unsupported(fmt::format(
      "`{}` is an edge table and has no `_key`: name an end in the WHERE (docs/core/EDGE_TABLES.md §4)",
      display_relation_name(table)));
}

// Whether the statement's table is an edge table, whose writes have paths of
// their own.
LangResult<bool> is_edge_table(CompileCtx& ctx, std::string_view table) {
  // The answer is a bool inside a result. Callers have to unwrap it with LANG_TRY before testing
  // it: the bare result converts to true whenever the lookup succeeded, even when the answer is
  // false.
  auto target = LANG_TRY(edge_table_target(ctx.database, table));
  return target.has_value();
}

LangResult<CompiledStatement> compile_insert_statement(CompileCtx& ctx, const sql::InsertStatement& insert) {
  // Edge tables branch off before the column list is looked at, so the refusal below applies to
  // tables of rows only, and what an edge INSERT must name is left to compile_edge_insert.
  if (auto target = LANG_TRY(edge_table_target(ctx.database, insert.table))) {
    return write_of(compile_edge_insert(ctx, *target, insert));
  }
  // INSERT INTO t VALUES ('a', 1) stops here, while INSERT INTO t (_key, n) VALUES ('a', 1) goes
  // on to compile_insert.
  if (insert.columns.empty()) {
    return std::unexpected(LangError::unsupported(
        fmt::format("INSERT INTO {} VALUES with no column list: name the columns, `_key` among them",
                    display_relation_name(insert.table))));
  }
  return write_of(compile_insert(ctx, insert));
}

LangResult<CompiledStatement> compile_delete_key(CompileCtx& ctx, const sql::DeleteKeyStatement& del) {
  // Tested before the collection is resolved, so that an edge table gets the refusal that explains
  // what to write instead.
  if (LANG_TRY(is_edge_table(ctx, del.table))) return std::unexpected(keyed_edge_table_refusal(del.table));
  WriteStatement::DeleteKey out;
  out.collection = LANG_TRY(resolve_collection(ctx.database, del.table));
  // The key's slots travel with the payload: a key given as a bare parameter can then be replaced
  // at a re-bind without compiling the DELETE again.
  out.key = LANG_TRY(compile_key_operand(ctx, del.key, 0, out.slots));
  return write({std::move(out)});
}

// A table with a table PRIMARY KEY or a REFERENCES column is an edge table,
// whose uniqueness is its key.
LangResult<CompiledStatement> compile_create_table_statement(CompileCtx& ctx, const sql::ddl::CreateTable& table) {
  // Either sign is enough. A table with one REFERENCES column and no PRIMARY KEY clause is an edge
  // table, and so is one with a table PRIMARY KEY and no REFERENCES.
  const bool edge_table =
      !table.primary_key.empty() || std::ranges::any_of(table.columns, [](const sql::ddl::ColumnDef& c) { return c.references.has_value(); });
  // From here on the table is known to be an edge table, which is what the UNIQUE refusal below
  // relies on.
  if (!edge_table) return write(LANG_TRY(compile_create_table(ctx, table)));
  // UNIQUE can be written in two places, as a table constraint or on a column, and both have to be
  // looked at. The member pointer serves as the predicate and reads each column's flag.
  if (!table.unique.empty() || std::ranges::any_of(table.columns, &sql::ddl::ColumnDef::unique)) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "UNIQUE on edge table `{}`: an edge table's uniqueness is its PRIMARY KEY (docs/core/EDGE_TABLES.md §3)",
        display_relation_name(table.name))));
  }
  return write(LANG_TRY(compile_create_edge_table(ctx, table)));
}

// Takes a finished string only. A Text payload that may still need its driver section has to be
// wrapped where it is made, as the EXPLAIN of a write does.
CompiledStatement text(std::string text) { return CompiledStatement{CompiledKind::Text, std::move(text), {}}; }

}  // namespace

LangResult<CompiledStatement> compile_dispatch(CompileCtx& ctx, const Statement& statement) {
  using W = WriteStatement;
  // std::visit needs one return type from all arms. Arms that return a plain CompiledStatement or
  // an unexpected error therefore spell out the result type, which both convert to. LANG_TRY
  // inside an arm leaves that arm, and the visit passes the error on.
  return std::visit(
      Overloaded{
          [&](const Statement::Select& s) { return compile_select_statement(ctx, *s.select, false); },
          [&](const Statement::ExplainSelect& s) {
            return compile_select_statement(ctx, *s.select, true);
          },
          [](const Statement::DropPropertyGraph& d) -> LangResult<CompiledStatement> {
            // Compiled without the context, so nothing is looked up here: whether the graph exists
            // is settled at run time, which is why if_exists is carried along.
            return write({W::DropPropertyGraph{d.graph, d.if_exists}});
          },
          [&](const Statement::PropertyGraph& g) { return write_of(compile_property_graph(ctx, *g.graph)); },
          [&](const Statement::GraphTable& g) { return compile_gql_statement(ctx, *g.select, false); },
          [&](const Statement::ExplainGraphTable& g) { return compile_gql_statement(ctx, *g.select, true); },
          [&](const Statement::Insert& s) { return compile_insert_statement(ctx, *s.insert); },
          [&](const Statement::UpdateKey& s) -> LangResult<CompiledStatement> {
            // A write by key needs a collection with external keys, so an edge table is turned
            // away before compile_update_by_key sees it.
            if (LANG_TRY(is_edge_table(ctx, s.update->table))) {
              return std::unexpected(keyed_edge_table_refusal(s.update->table));
            }
            return write_of(compile_update_by_key(ctx, *s.update));
          },
          [&](const Statement::Update& s) -> LangResult<CompiledStatement> {
            // Unlike the keyed form, a predicated UPDATE does have an edge path, and the resolved
            // target is passed on so that it is not looked up twice.
            if (auto target = LANG_TRY(edge_table_target(ctx.database, s.update->table))) {
              return write_of(compile_edge_update(ctx, *target, *s.update));
            }
            return write_of(compile_update(ctx, *s.update));
          },
          [&](const Statement::DeleteKey& s) { return compile_delete_key(ctx, *s.del); },
          [&](const Statement::Delete& s) -> LangResult<CompiledStatement> {
            if (auto target = LANG_TRY(edge_table_target(ctx.database, s.del->table))) {
              return write_of(compile_edge_delete(ctx, *target, *s.del));
            }
            return write_of(compile_delete(ctx, *s.del));
          },
          [&](const Statement::ExplainWrite& s) -> LangResult<CompiledStatement> {
            // explained_table gives no name for a write EXPLAIN does not cover. Such a write is
            // still sent through the lookup, and compile_explained_write is where its refusal
            // belongs.
            if (auto target = LANG_TRY(edge_table_target(ctx.database, explained_table(*s.write)))) {
              return CompiledStatement{CompiledKind::Text, LANG_TRY(explain_edge_table_write(ctx, *target, *s.write)), {}};
            }
            // Built directly and not through text(), because the Text kind also admits an
            // ExplainedWrite as payload, which text() cannot take.
            return CompiledStatement{CompiledKind::Text, LANG_TRY(compile_explained_write(ctx, *s.write)), {}};
          },
          [&](const Statement::SetKnob& s) -> LangResult<CompiledStatement> {
            // Setting a knob takes the context and can fail, whereas the SetText arm below needs
            // neither the context nor an error path.
            return write(LANG_TRY(compile_set_knob(ctx, s)));
          },
          [](const Statement::SetText& s) -> LangResult<CompiledStatement> { return write(compile_set_text(s)); },
          [&](const Statement::CreateTable& s) { return compile_create_table_statement(ctx, *s.table); },
          [&](const Statement::AlterTable& s) -> LangResult<CompiledStatement> {
            return write(LANG_TRY(compile_alter_table(ctx, *s.alter)));
          },
          [&](const Statement::ExplainAlterTable& s) -> LangResult<CompiledStatement> {
            return text(LANG_TRY(explain_alter_table(ctx, *s.alter)));
          },
          [&](const Statement::CreateIndex& s) -> LangResult<CompiledStatement> {
            return write(LANG_TRY(compile_create_index(ctx, *s.index)));
          },
          [&](const Statement::AddUnique& s) -> LangResult<CompiledStatement> {
            return write(LANG_TRY(compile_add_unique(ctx, s)));
          },
          [&](const Statement::DropIndex& s) -> LangResult<CompiledStatement> {
            return write(LANG_TRY(compile_drop_index(ctx, s)));
          },
          [&](const Statement::CreateSchema& s) -> LangResult<CompiledStatement> {
            return write(LANG_TRY(compile_create_schema(ctx, s)));
          },
          [&](const Statement::DropSchema& s) -> LangResult<CompiledStatement> {
            return write(LANG_TRY(compile_drop_schema(ctx, s)));
          },
          [&](const Statement::DropTable& s) -> LangResult<CompiledStatement> {
            return write(LANG_TRY(compile_drop_table(ctx, s)));
          },
          [&](const Statement::ExplainDropTable& s) -> LangResult<CompiledStatement> {
            return text(LANG_TRY(explain_drop_table(ctx, s.drop)));
          },
          [&](const Statement::Show& s) -> LangResult<CompiledStatement> {
            return catalog_answer(LANG_TRY(compile_show(ctx, *s.show)));
          },
          [&](const Statement::FromlessSelect& s) -> LangResult<CompiledStatement> {
            return catalog_answer(LANG_TRY(compile_fromless_select(ctx, *s.select)));
          },
          [](const Statement::BeginBulk&) -> LangResult<CompiledStatement> { return write({W::BeginBulk{}}); },
          [](const Statement::EndBulk&) -> LangResult<CompiledStatement> { return write({W::EndBulk{}}); },
          [](const Statement::Begin& b) -> LangResult<CompiledStatement> { return write({W::Begin{b.read_only}}); },
          [](const Statement::Commit&) -> LangResult<CompiledStatement> { return write({W::Commit{}}); },
          [](const Statement::Rollback&) -> LangResult<CompiledStatement> { return write({W::Rollback{}}); },
          [&](const auto&) -> LangResult<CompiledStatement> {
            // Overload resolution prefers an exact arm to this template, so it takes only
            // alternatives with no arm above. A new alternative therefore builds without an arm
            // here and is refused at run time by name.
            return std::unexpected(not_compiled_yet(first_words(statement)));
          },
      },
      statement.node);
}

LangResult<CompiledStatement> compile_statement(Statement statement, engine::database::Database& database,
                                                std::span<const value::ParamValue> params,
                                                std::vector<std::string>& notices,
                                                const engine::run::QueryBudget& budget,
                                                const engine::run::InterruptCheck* interruption) {
  // The context is local to this call, so anything it gathers that must outlive the compile has to
  // be moved out before returning.
  CompileCtx ctx(database, params, notices, budget, interruption);
  CompiledStatement compiled = LANG_TRY(compile_dispatch(ctx, statement));
  // Taken after dispatch because the notes gather while the compilers run. A caller that uses
  // compile_dispatch directly has to collect them from its own context, or a re-bind would not
  // know that values were fixed.
  compiled.fold_notes = std::move(ctx.fold_notes);
  return compiled;
}

}  // namespace dravino::lang::compile
