/*
 * Runs one compiled write statement and shapes its answer as a row count or a notice.
 * execute_write first applies the read-only test, then visits the statement: row, definition and
 * graph writes go to their own executors, while transaction control, bulk scopes and SET LOCAL are
 * handled here. The state shared between statements is the database's read-only mark and bulk
 * depth, plus the local ef_search bound. COMMIT and ROLLBACK clear the mark and the bound once
 * they succeed.
 */
#include "lang/lower/write_executor.h"

#include <fmt/format.h>

#include <limits>

#include "core/engine/database/database.h"
#include "lang/local_ef_search.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::lower {

namespace {

using engine::database::Database;
using compile::WriteKind;

WriteOutcome rows(uint64_t count) { return WriteOutcome{WriteOutcome::Rows{count}}; }

// The leading words of a statement a read-only transaction refuses; none
// for the statements it admits.
std::optional<std::string_view> writing_words(WriteKind kind) {
  switch (kind) {
    case WriteKind::Insert:
    case WriteKind::EdgeInsert: return "INSERT";
    case WriteKind::UpdateKey:
    case WriteKind::UpdateWhere:
    case WriteKind::EdgeUpdate: return "UPDATE";
    case WriteKind::DeleteKey:
    case WriteKind::DeleteWhere:
    case WriteKind::EdgeDelete: return "DELETE";
    case WriteKind::CreateTable:
    case WriteKind::CreateEdgeTable: return "CREATE TABLE";
    case WriteKind::AlterTable: return "ALTER TABLE";
    case WriteKind::CreateIndex: return "CREATE INDEX";
    case WriteKind::DropIndex: return "DROP INDEX";
    case WriteKind::CreateSchema: return "CREATE SCHEMA";
    case WriteKind::DropSchema: return "DROP SCHEMA";
    case WriteKind::DropTable: return "DROP TABLE";
    case WriteKind::CreatePropertyGraph: return "CREATE PROPERTY GRAPH";
    case WriteKind::DropPropertyGraph: return "DROP PROPERTY GRAPH";
    // These are admitted because COMMIT and ROLLBACK are what lift the read-only mark; refusing
    // them would leave the transaction with no way to end.
    case WriteKind::Begin:
    case WriteKind::Commit:
    case WriteKind::Rollback:
    case WriteKind::BeginBulk:
    case WriteKind::EndBulk:
    case WriteKind::Notice:
    case WriteKind::SetLocal: return std::nullopt;
  }
  // Having no words means being admitted, so a new writing kind must get its words in the switch
  // to be refused in a read-only transaction.
  return std::nullopt;
}

// The transaction ends: its read-only mark and the shortlist bound go.
void end_transaction(Database& db) {
  // Called only after a commit or rollback has succeeded; when either fails, the mark and the
  // bound stay as they were.
  db.read_only_transaction = false;
  local_ef_search().reset();
}

LangResult<WriteOutcome> begin_bulk(Database& db, const std::vector<std::string>& notices) {
  LANG_TRY_VOID(store_write_check(db));
  // One more increment at the maximum would wrap the count to 0 and lose track of every open
  // scope.
  if (db.bulk_depth == std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(engine_error(engine::Error::invalid_input("bulk scopes nested deeper than 4,294,967,295")));
  }
  // Counted before the text is formatted, so the first BEGIN BULK reports 1 scope open.
  ++db.bulk_depth;
  return write_notice(notices, fmt::format(
                                   "BEGIN BULK: the durability point moves to the matching END BULK; {} scope(s) open",
                                   db.bulk_depth));
}

LangResult<WriteOutcome> end_bulk(Database& db, const std::vector<std::string>& notices) {
  // Tested before the decrement, which would wrap an unsigned 0 round to 4,294,967,295.
  if (db.bulk_depth == 0) {
    return std::unexpected(engine_error(engine::Error::invalid_input("end_bulk without a matching begin_bulk")));
  }
  // From depth 2 the count drops to 1 and only a notice is returned; from 1 it drops to 0 and the
  // transaction commits. The scope is closed before the commit runs, so it stays closed even if
  // the commit returns an error.
  if (--db.bulk_depth == 0) {
    if (auto r = db.commit(); !r) return std::unexpected(engine_error(std::move(r.error())));
    return rows(0);
  }
  return write_notice(notices, fmt::format("END BULK: an inner scope closed and committed nothing; {} scope(s) still open",
                                           db.bulk_depth));
}

// Adapts the executors that answer a plain count to the outcome type that execute_write returns,
// passing an error through unchanged.
LangResult<WriteOutcome> counted(LangResult<uint64_t> count) {
  if (!count) return std::unexpected(std::move(count.error()));
  return rows(*count);
}

}  // namespace

LangResult<void> store_write_check(Database& db) {
  // Tested before the access mode, so a poisoned database that was also opened without the writer
  // reports Failed, not ReadOnly.
  if (db.poisoned()) return std::unexpected(engine_error(engine::Error::failed()));
  if (db.mode() != engine::database::AccessMode::Writer) return std::unexpected(engine_error(engine::Error::read_only()));
  return {};
}

// Notices "a" and "b" with the text "c" give "a; b; c". The separator follows each notice and
// `text` comes last, so with no notices the text stands alone.
WriteOutcome write_notice(const std::vector<std::string>& notices, std::string text) {
  std::string joined;
  for (const auto& notice : notices) {
    joined += notice;
    joined += "; ";
  }
  joined += text;
  return WriteOutcome{WriteOutcome::Notice{std::move(joined)}};
}

LangResult<WriteOutcome> execute_write(WriteStatement statement, Database& db, std::vector<std::string> notices,
                                       const engine::run::QueryBudget& budget,
                                       const engine::run::InterruptCheck* interrupt) {
  // This precedes the dispatch, so a refused statement reaches no executor and changes nothing.
  if (auto words = writing_words(statement.kind()); words && db.read_only_transaction) {
    return std::unexpected(
        LangError::sql(fmt::format("cannot execute {} in a read-only transaction", *words), "25006"));
  }
  using W = WriteStatement;
  // The statement was taken by value and the cases bind to it by mutable reference, which lets
  // them move its parts into the executors. std::visit needs one return type from all cases, hence
  // `counted` and the explicit return types below.
  return std::visit(
      Overloaded{
          [&](W::Insert& s) { return counted(execute_insert(std::move(s), db)); },
          [&](W::UpdateKey& s) { return counted(execute_update_key(std::move(s), db)); },
          [&](W::DeleteKey& s) { return counted(execute_delete_key(std::move(s), db)); },
          [&](W::Update& s) { return counted(execute_update(std::move(s), db, budget, interrupt)); },
          [&](W::Delete& s) { return counted(execute_delete(std::move(s), db, budget, interrupt)); },
          [&](W::CreateTable& s) { return execute_create_table(std::move(s), db, notices); },
          [&](W::AlterTable& s) { return counted(execute_alter_table(std::move(s), db)); },
          [&](W::CreateIndex& s) { return counted(execute_create_index(std::move(s), db)); },
          [&](W::DropIndex& s) { return counted(execute_drop_index(std::move(s), db)); },
          [&](W::CreateSchema& s) { return counted(execute_create_schema(std::move(s), db)); },
          [&](W::DropSchema& s) { return counted(execute_drop_schema(std::move(s), db)); },
          [&](W::DropTable& s) { return counted(execute_drop_table(std::move(s), db)); },
          [&](W::BeginBulk&) { return begin_bulk(db, notices); },
          [&](W::EndBulk&) { return end_bulk(db, notices); },
          [&](W::CreateEdgeTable& s) { return counted(execute_create_edge_table(std::move(s), db)); },
          [&](W::CreatePropertyGraph& s) { return execute_create_property_graph(std::move(s), db, notices); },
          [&](W::DropPropertyGraph& s) { return execute_drop_property_graph(std::move(s), db, notices); },
          [&](W::EdgeInsert& s) { return counted(execute_edge_insert(std::move(s), db)); },
          [&](W::EdgeUpdate& s) { return counted(execute_edge_update(std::move(s), db)); },
          [&](W::EdgeDelete& s) { return counted(execute_edge_delete(std::move(s), db)); },
          [&](W::Begin& s) -> LangResult<WriteOutcome> {
            // The mark is only ever set here: a plain BEGIN inside a read-only transaction leaves
            // it read-only.
            if (s.read_only) db.read_only_transaction = true;
            return write_notice(notices, "BEGIN: the writer is single and already inside a transaction; COMMIT ends it");
          },
          [&](W::Commit&) -> LangResult<WriteOutcome> {
            // A failed commit returns before end_transaction, so the transaction's settings
            // survive it.
            if (auto r = db.commit(); !r) return std::unexpected(engine_error(std::move(r.error())));
            end_transaction(db);
            return rows(0);
          },
          [&](W::Rollback&) -> LangResult<WriteOutcome> {
            if (auto r = db.rollback(); !r) return std::unexpected(engine_error(std::move(r.error())));
            end_transaction(db);
            return rows(0);
          },
          [&](W::Notice& s) -> LangResult<WriteOutcome> { return write_notice(notices, std::move(s.text)); },
          [&](W::SetLocal& s) -> LangResult<WriteOutcome> {
            // lower_select_order reads this bound when it chooses the index of a vector order; it
            // holds until it is set again or the transaction ends.
            local_ef_search() = s.value;
            return write_notice(notices, std::move(s.text));
          },
      },
      statement.value);
}

}  // namespace dravino::lang::lower
