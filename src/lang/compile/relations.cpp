/*
 * Turns stored relation names into collections, columns, indexes and printable names for the
 * statement compilers. Lookups split the stored name into schema and bare name, ask the database,
 * and keep three outcomes apart: an engine error, an absent relation and a found one. Callers for
 * whom absence is an error go through resolve_collection, while those that can go on without a
 * relation get an empty optional. The naming helpers work on the text alone.
 */
#include "lang/compile/relations.h"

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/catalog/catalog_relation.h"
#include "lang/names.h"
#include "lang/sql/session.h"
#include "lang/try.h"

namespace dravino::lang::compile {

// The fixed reason given with each FROM ALL refusal; the construct that was refused is passed
// beside it and is not part of this text.
constexpr char kFromAllRefusal[] =
    "QL_CONTRACT §2: `FROM ALL` is the `CandidateDriver::Collections` concatenation driver -- every collection of "
    "the catalog in id order, each an ordinary bounded driver walk, with the resume key `(collection id, inner rank "
    "key)` and the collection id on every returned row. The driver is NOT built in this slice. What it needs and "
    "this slice does not have: a prepared query compiles its predicates against ONE collection (a "
    "`QueryFilter::Scalar` names an `IndexId`, and an `IndexId` belongs to a collection), so `FROM ALL` is one "
    "compiled plan per collection plus a refusal naming the collection whose index is missing -- not one plan over "
    "a wider driver. Refused rather than emulated as a loop of per-collection statements: that is N statements with "
    "N budgets and N cursors, which is neither one bounded walk nor one resumable one.";

LangError from_all_refusal(std::string construct) {
  return LangError::refused(std::move(construct), kFromAllRefusal, Tier::Two);
}

std::string display_relation_name(std::string_view stored) {
  // A name without a NUL has no schema to show and is returned as it is. With one, as in sales NUL
  // orders, the parts are joined for display as sales.orders.
  if (stored.find('\0') == std::string_view::npos) return std::string(stored);
  auto [schema, name] = split_qualified_name(stored);
  return display_qualified_name(schema, name);
}

// An absent name is a success holding an empty optional, so callers must test the result twice:
// first for an error, then for a value.
LangResult<std::optional<uint32_t>> lookup_collection(Database& db, std::string_view stored) {
  auto [schema, name] = split_qualified_name(stored);
  auto found = db.resolve_collection(schema, name);
  if (!found) return std::unexpected(LangError::from_engine(std::move(found.error())));
  return *found;
}

namespace {
LangError no_collection(std::string_view stored) {
  return LangError::engine(fmt::format("no collection named `{}`", display_relation_name(stored)));
}
}  // namespace

LangResult<uint32_t> resolve_collection(Database& db, std::string_view stored) {
  auto found = lookup_collection(db, stored);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(no_collection(stored));
  return **found;
}

LangError table_not_found(std::string_view written) {
  return LangError::engine(fmt::format("no table named `{}`", written));
}

LangResult<std::vector<ListedCollection>> live_collections(Database& db) {
  std::vector<ListedCollection> listed;
  for (auto& entry : LANG_TRY(from_engine(db.collection_names()))) {
    // A collection being dropped may still be recorded under its name, so it is skipped before the
    // name is resolved.
    if (LANG_TRY(from_engine(db.dropping_collection(entry.schema, entry.name)))) continue;
    // The id has to be read before the push below moves the schema and name out of the entry. A
    // name that resolves to nothing is left out without an error.
    const auto id = LANG_TRY(from_engine(db.resolve_collection(entry.schema, entry.name)));
    if (id) listed.push_back({std::move(entry.schema), std::move(entry.name), *id});
  }
  return listed;
}

LangResult<std::optional<DropTableTarget>> drop_table_target(Database& db, std::string_view stored, bool if_exists,
                                                             bool cascade) {
  const auto [schema, name] = split_qualified_name(stored);
  // The unfinished drop is looked for before the ordinary lookup, so repeating DROP TABLE finds
  // the collection it must finish. IF EXISTS plays no part in this branch.
  if (const auto dropping = LANG_TRY(from_engine(db.dropping_collection(schema, name)))) {
    const auto descriptor = LANG_TRY(from_engine(db.read_collection_descriptor(*dropping)));
    // Only a recorded CASCADE drop met by a statement without CASCADE is refused. A descriptor
    // with no drop state passes, as does any statement that says CASCADE.
    if (!cascade && descriptor.drop_state && descriptor.drop_state->mode == engine::catalog::DropMode::Cascade) {
      return std::unexpected(LangError::engine(fmt::format(
          "DROP TABLE {0}: `{0}` is being dropped with CASCADE, which removes its rows' graph edges too; `DROP TABLE "
          "{0} CASCADE` finishes that drop",
          display_relation_name(stored))));
    }
    return DropTableTarget{std::string(stored), *dropping, cascade};
  }
  auto found = lookup_collection(db, stored);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return DropTableTarget{std::string(stored), **found, cascade};
  // Reached only when the name has neither an unfinished drop nor a live collection; IF EXISTS
  // then turns the error into an empty result.
  if (if_exists) return std::nullopt;
  return std::unexpected(no_collection(stored));
}

LangResult<std::optional<EdgeTableTarget>> edge_table_target(Database& db, std::optional<std::string_view> stored) {
  // Built-in catalog names are ruled out before the database is asked.
  if (!stored || catalog::CatalogRelation::lookup(*stored)) return std::nullopt;
  auto found = lookup_collection(db, *stored);
  if (!found) return std::unexpected(std::move(found.error()));
  // Absence is not an error here: the caller learns only that the name is no edge table and has to
  // report a missing table itself.
  if (!*found) return std::nullopt;
  auto descriptor = db.live_collection(**found);
  if (!descriptor) return std::unexpected(LangError::from_engine(std::move(descriptor.error())));
  if (!descriptor->edge_table) return std::nullopt;
  return EdgeTableTarget{std::string(*stored), **found, std::move(*descriptor->edge_table)};
}

LangResult<size_t> column_position(std::span<const engine::store::Column> columns, std::string_view table_display,
                                   std::string_view column) {
  // With columns id, name and age, name gives 1, while Name matches nothing and ends in the error.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) return i;
  }
  return std::unexpected(
      LangError::sql(fmt::format("column `{}` does not exist in `{}`", column, table_display), "42703"));
}

// For sales NUL orders this gives sales_orders, and unique_constraint_name with column code then
// gives sales_orders_code_key.
std::string relation_flat_name(std::string_view stored) {
  if (stored.find('\0') == std::string_view::npos) return std::string(stored);
  auto [schema, name] = split_qualified_name(stored);
  return fmt::format("{}_{}", schema, name);
}

std::string unique_constraint_name(std::string_view stored, std::string_view column) {
  return fmt::format("{}_{}_key", relation_flat_name(stored), column);
}

// The schema is lost, so tables of the same name in two schemas give the same result; it does not
// identify a relation.
std::string bare_relation_name(std::string_view stored) { return std::string(split_qualified_name(stored).second); }

std::vector<std::string> visible_column_names(std::span<const engine::store::Column> fields) {
  std::vector<std::string> names;
  for (const auto& field : fields) {
    // The full four-byte prefix must match: __zq_a is hidden, __zone is kept.
    if (!field.name.starts_with("__zq")) names.push_back(field.name);
  }
  return names;
}

std::optional<engine::catalog::IndexDescriptor> find_equivalent_index(
    std::vector<engine::catalog::IndexDescriptor> indexes, const IndexShape& wanted) {
  for (auto& index : indexes) {
    if (index.family != wanted.family || index.field != wanted.field) continue;
    // Two scalar indexes on one field are different if their expressions differ, so a plain index
    // does not stand in for one over an expression. For other families the expression is ignored.
    if (index.family == engine::catalog::IndexFamily::Scalar && index.expression != wanted.expression) continue;
    // The list was taken by value, so the match can be moved out of it.
    return std::move(index);
  }
  return std::nullopt;
}

std::optional<std::string_view> client_setting_value(std::string_view name) {
  auto setting = sql::client_setting(name);
  if (!setting) return std::nullopt;
  return setting->value;
}

}  // namespace dravino::lang::compile
