/*
 * Executes the statements that define or remove tables, indexes, edge tables and schemas. Each
 * executor commits the open transaction before it changes the catalog, then calls the engine step
 * by step and returns at the first error. CREATE TABLE with indexes is the one that undoes its own
 * work: a refused index leads to the rollback report, which removes the collection and words the
 * error by how that removal went.
 */
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/compile/relations.h"
#include "lang/lower/write_executor.h"
#include "lang/names.h"
#include "lang/try.h"

namespace dravino::lang::lower {

namespace {

using compile::display_relation_name;
using engine::database::Database;

// Takes the column set by value and moves its three parts out, so callers that move their columns
// in must not read them afterwards.
engine::database::CollectionDefinition definition_of(compile::ColumnSet columns) {
  return {std::move(columns.fields), std::move(columns.declared_types), std::move(columns.rules)};
}

// A definition's first step: what the transaction wrote before it becomes
// durable, and the engine's counters are flushed, so a drop or a build may
// start.
LangResult<void> commit_before(Database& db) { return from_engine(db.commit()); }

// A drop is begun once and then stepped until a step reports true. The loop body is empty because
// the work happens in the condition, and a failing step leaves the function with its error.
LangResult<void> drop_index_now(Database& db, uint64_t index) {
  LANG_TRY_VOID(from_engine(db.begin_drop_index(index)));
  while (!LANG_TRY(from_engine(db.drop_index_step(index)))) {
  }
  return {};
}

LangResult<void> create_index(Database& db, uint32_t collection, const compile::IndexRequest& request) {
  return from_engine(db.create_index(collection, request.name, request.spec));
}

// Removes what a refused CREATE TABLE ... WITH left: the rollback discards
// everything uncommitted; the collection survives it once an index
// registration has committed it, and is then dropped.
LangResult<void> remove_new_collection(Database& db, std::string_view table) {
  LANG_TRY_VOID(from_engine(db.rollback()));
  db.bulk_depth = 0;
  // The lookup comes after the rollback because its answer tells the two cases apart: no id means
  // the rollback already took the collection away, and nothing is left to drop.
  const auto id = LANG_TRY(compile::lookup_collection(db, table));
  if (!id) return {};
  // Cascade, since indexes built before the refused one may still belong to the collection.
  LANG_TRY_VOID(from_engine(db.begin_drop_collection(*id, engine::catalog::DropMode::Cascade)));
  LANG_TRY_VOID(from_engine(db.drop_collection(*id)));
  return {};
}

}  // namespace

// Does the removal as well as the wording, so it must be called once, and only for a collection
// this statement created. The error kind tells the outcomes apart: an engine error when the
// removal failed, unsupported when it succeeded. Both texts end with the first refusal.
LangError create_table_rollback_report(Database& db, std::string_view table, std::string_view refused_index,
                                       const std::vector<std::string>& built, LangError refusal) {
  const std::string display = display_relation_name(table);
  const std::string refusal_text = refusal.display();
  auto removed = remove_new_collection(db, table);
  if (!removed) {
    return LangError::engine(fmt::format(
        "CREATE TABLE {} WITH (...): `{}` was refused, and removing what the statement had already built then failed "
        "too ({}). The collection `{}` carries the DROPPING mark, which every reader refuses; `DROP TABLE {} CASCADE` "
        "resumes the removal from where it stopped. The first refusal: {}",
        display, refused_index, removed.error().display(), display, display, refusal_text));
  }
  // With a and b built, this reads "the 2 index(es) already built (a, b)".
  const std::string built_text =
      built.empty() ? std::string("no index of the clause had been built")
                    : fmt::format("the {} index(es) already built ({})", built.size(), fmt::join(built, ", "));
  return LangError::unsupported(fmt::format(
      "CREATE TABLE {} WITH (...): `{}` was refused, so the statement left NOTHING behind -- the collection `{}` and "
      "{} were removed before this refusal was raised, and the catalog is the one the statement started from. The "
      "refusal: {}",
      display, refused_index, display, built_text, refusal_text));
}

LangResult<WriteOutcome> execute_create_table(WriteStatement::CreateTable create, Database& db,
                                              const std::vector<std::string>& notices) {
  // This commit also protects earlier writes: a refused index rolls back whatever is uncommitted,
  // which must by then be this statement's work alone.
  LANG_TRY_VOID(commit_before(db));
  const auto [schema, bare] = split_qualified_name(create.table);
  // Only the columns are moved out of the statement; its table name and index requests are still
  // needed below.
  const uint32_t collection =
      LANG_TRY(from_engine(db.create_collection(schema, bare, definition_of(std::move(create.columns)))));
  // Without index requests the outcome is a plain zero row count and the notices are not used.
  if (create.indexes.empty()) return WriteOutcome{WriteOutcome::Rows{0}};
  std::vector<std::string> built;
  for (const auto& request : create.indexes) {
    // The first refusal ends the loop. For requests a, b, c with b refused, built holds only a,
    // and c is never tried.
    if (auto r = create_index(db, collection, request); !r) {
      return std::unexpected(
          create_table_rollback_report(db, create.table, request.name, built, std::move(r.error())));
    }
    built.push_back(request.name);
  }
  return write_notice(notices, fmt::format("CREATE TABLE {} WITH (...): the collection and {} index(es) were created by "
                                           "one statement -- {}",
                                           display_relation_name(create.table), create.indexes.size(),
                                           fmt::join(built, ", ")));
}

LangResult<uint64_t> execute_create_edge_table(WriteStatement::CreateEdgeTable create, Database& db) {
  std::vector<engine::catalog::EdgeTableReference> references;
  references.reserve(create.references.size());
  // References are resolved to collection ids before the commit and the create, so an unknown
  // table is refused while the catalog and the open transaction are still untouched.
  for (const auto& reference : create.references) {
    auto found = LANG_TRY(compile::lookup_collection(db, reference.table));
    if (!found) {
      return std::unexpected(LangError::engine(fmt::format("`{}` REFERENCES {}: no table named `{}`", reference.column,
                                                           display_relation_name(reference.table),
                                                           display_relation_name(reference.table))));
    }
    references.push_back({reference.column, *found});
  }
  LANG_TRY_VOID(commit_before(db));
  const auto [schema, bare] = split_qualified_name(create.table);
  const uint32_t collection =
      LANG_TRY(from_engine(db.create_collection(schema, bare, definition_of(std::move(create.columns)))));
  // The edge declaration needs the id of the new collection, so it can only follow the create.
  LANG_TRY_VOID(from_engine(db.create_edge_table(collection, std::move(references), std::move(create.primary_key))));
  return 0;
}

LangResult<uint64_t> execute_alter_table(WriteStatement::AlterTable alter, Database& db) {
  LANG_TRY_VOID(commit_before(db));
  // A rename stands alone: it returns here and never reaches the layout steps.
  if (auto* rename = std::get_if<compile::AlterChange::Rename>(&alter.change.value)) {
    LANG_TRY_VOID(from_engine(db.rename_collection(alter.collection, rename->new_name)));
    return 0;
  }
  // Any change other than a rename must be a Layout, or std::get throws.
  auto& layout = std::get<compile::AlterChange::Layout>(alter.change.value);
  // Old indexes go before the layout changes and new ones come after it, so each requested index
  // is created over the altered columns.
  for (const auto& dropped : layout.drop_indexes) LANG_TRY_VOID(drop_index_now(db, dropped.id));
  LANG_TRY_VOID(from_engine(db.alter_collection(alter.collection, definition_of(std::move(layout.columns)))));
  for (const auto& request : layout.create_indexes) LANG_TRY_VOID(create_index(db, alter.collection, request));
  return 0;
}

LangResult<uint64_t> execute_create_index(WriteStatement::CreateIndex create, Database& db) {
  LANG_TRY_VOID(commit_before(db));
  LANG_TRY_VOID(create_index(db, create.collection, create.index));
  return 0;
}

// The drop runs through all its steps within this statement, so success means the last step has
// reported completion.
LangResult<uint64_t> execute_drop_index(WriteStatement::DropIndex drop, Database& db) {
  LANG_TRY_VOID(commit_before(db));
  LANG_TRY_VOID(drop_index_now(db, drop.index));
  return 0;
}

LangResult<uint64_t> execute_create_schema(WriteStatement::CreateSchema create, Database& db) {
  LANG_TRY_VOID(commit_before(db));
  LANG_TRY_VOID(from_engine(db.create_schema(create.schema)));
  return 0;
}

// The schema drop takes no cascade choice here; a refusal by the engine is returned as it comes.
LangResult<uint64_t> execute_drop_schema(WriteStatement::DropSchema drop, Database& db) {
  LANG_TRY_VOID(commit_before(db));
  LANG_TRY_VOID(from_engine(db.drop_schema(drop.schema)));
  return 0;
}

LangResult<uint64_t> execute_drop_table(WriteStatement::DropTable drop, Database& db) {
  LANG_TRY_VOID(commit_before(db));
  // The collection in flight resumes its drop (drop_table_target).
  if (db.drop_in_flight() != drop.collection) {
    // The mode counts only when a drop begins. A resumed drop skips this, so the statement's
    // CASCADE choice has no effect on it.
    const auto mode = drop.cascade ? engine::catalog::DropMode::Cascade : engine::catalog::DropMode::Restrict;
    LANG_TRY_VOID(from_engine(db.begin_drop_collection(drop.collection, mode)));
  }
  // Unlike the other definitions, which return 0, this passes on the number the engine's drop
  // returns.
  return from_engine(db.drop_collection(drop.collection));
}

}  // namespace dravino::lang::lower
