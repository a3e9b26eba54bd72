/*
 * Turns a parsed ALTER TABLE into a WriteStatement, and can describe that statement for EXPLAIN.
 * compile_alter_table reads copies of the table's columns and indexes into an AlterBase, lets one
 * helper per action edit the columns, and moves them into a Layout that also lists the indexes to
 * drop and to create. RENAME TO takes a shorter way and carries only the new name. Because the
 * helpers edit copies, an error halfway leaves no half-edited catalog. explain_alter_table goes
 * through the same compilation, so it meets the same refusals.
 */
#include <fmt/format.h>

#include <algorithm>

#include "core/engine/database/database.h"
#include "lang/compile/ddl_compile.h"
#include "lang/compile/index_plan.h"
#include "lang/compile/relations.h"
#include "lang/names.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::IndexDescriptor;
using engine::store::Column;
namespace ddl = sql::ddl;

// These three texts go out with the Tier Three refusals below, so their wording reaches the user.
constexpr std::string_view kPopulatedNotNull =
    "QL_CONTRACT §2: every existing row would read MISSING for the new column, so the constraint is false the moment "
    "it is recorded. Add the column with a DEFAULT, or add it nullable and fill it.";
constexpr std::string_view kPopulatedRename =
    "QL_CONTRACT §2: a dense row decodes under the IMMUTABLE layout it was written with, and that layout carries the "
    "old name, so every existing row would read MISSING under the new one. Renaming a populated column needs every "
    "row rewritten and there is no bounded resumable rewrite atomic. On an empty collection it is the ordinary "
    "descriptor rewrite.";
constexpr std::string_view kKindChange =
    "QL_CONTRACT §2: a Kind change rewrites every row and re-encodes every scalar index key -- work proportional to "
    "the collection, and no bounded resumable rewrite atomic exists. Within one Kind (INT <-> BIGINT, REAL <-> DOUBLE "
    "PRECISION) it is Tier 1 and changes the declared spelling only.";

// What an ALTER reads before it edits: the collection and copies of its
// column set and index registry.
struct AlterBase {
  std::string table;  // stored form
  // For messages only; lookups and generated index names use `table`.
  std::string display;
  uint32_t collection = 0;
  ColumnSet columns;
  std::vector<IndexDescriptor> indexes;
};

// Gathers what the helpers compare against before anything is edited. A failed lookup or read is
// returned at once, so no helper sees a partly filled base.
LangResult<AlterBase> read_alter_base(engine::database::Database& db, std::string_view table) {
  AlterBase base;
  base.table = std::string(table);
  base.display = display_relation_name(table);
  base.collection = LANG_TRY(resolve_collection(db, table));
  auto info = LANG_TRY(from_engine(db.collection_info(base.collection)));
  base.columns = {std::move(info.columns), std::move(info.declared_types), std::move(info.column_rules)};
  base.indexes = LANG_TRY(from_engine(db.live_collection_indexes(base.collection)));
  return base;
}

// Returns a pointer into `columns`, or null when no field has exactly this name. Changing the
// vector can invalidate the pointer, so callers use it at once.
const Column* field_named(const ColumnSet& columns, std::string_view name) {
  auto found = std::ranges::find(columns.fields, name, &Column::name);
  return found == columns.fields.end() ? nullptr : &*found;
}

// Makes all its refusals before it edits `base`, then adds the column and, where its Kind has a
// default family, asks for one automatic index. A name clash on that index drops the index and
// keeps the column.
LangResult<void> add_column(CompileCtx& ctx, AlterBase& base, const ddl::ColumnDef& column, AlterChange::Layout& out) {
  const std::string& type_name = column.column_type.declared_type;
  if (column.name.starts_with('_')) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "column `{}`: names beginning with `_` are reserved (`_id`, `_key`, `_collection`)", column.name)));
  }
  if (field_named(base.columns, column.name)) {
    return std::unexpected(
        LangError::engine(fmt::format("ADD COLUMN {}: `{}` already has that column", column.name, base.display)));
  }
  if (column.primary_key) {
    return std::unexpected(LangError::unsupported(
        "ADD COLUMN ... PRIMARY KEY: the external key is chosen when a row is put and is not a column the catalog "
        "can promote afterwards"));
  }
  // A column added with these would keep the words and not their effect.
  if (column.references) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "ADD COLUMN {} ... REFERENCES: a table is an edge table from its CREATE TABLE on, and `{}` is a table of rows",
        column.name, base.display)));
  }
  if (column.unique) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "ADD COLUMN {} ... UNIQUE: add the column, then `ALTER TABLE {} ADD UNIQUE ({})` builds its unique index",
        column.name, base.display, column.name)));
  }
  // The row check comes last in the condition, so a scan is opened only for a NOT NULL column
  // without a generator. On an empty table such a column is accepted, as there is no row to break
  // the rule.
  if (column.rule && column.rule->not_null && !column.rule->generator &&
      LANG_TRY(collection_has_rows(ctx.database, base.collection))) {
    return std::unexpected(LangError::refused("ADD COLUMN ... NOT NULL", kPopulatedNotNull, Tier::Three));
  }
  if (column.rule) {
    default_rule_notices(ctx.notices, column.name, type_name, *column.rule);
    base.columns.rules.push_back({column.name, column.rule->generator, column.rule->not_null});
  }
  // `declared_types` lists temporal columns only; for the others the Kind in `fields` is the whole
  // record.
  if (is_temporal_type(type_name)) base.columns.declared_types.push_back({column.name, type_name});
  base.columns.fields.push_back({column.name, column.column_type.kind});
  ctx.notices.push_back(fmt::format(
      "ADD COLUMN {}: every row written before this commit reads MISSING for it, which is distinct from NULL "
      "(QL_CONTRACT §2)",
      column.name));

  // No default family for this column means no automatic index, and the added column is already
  // complete.
  auto family = default_family(column.name, column.column_type.kind);
  if (!family) return {};
  std::string name = automatic_index_name(base.table, column.name, family->word);
  // Names are compared across the whole database, not just this table's indexes, so a clash can
  // come from an index on another table.
  const auto held = LANG_TRY(existing_index_names(ctx.database));
  if (std::ranges::find(held, name) != held.end()) {
    ctx.notices.push_back(fmt::format(
        "ADD COLUMN {}: the generated name `{}` is already an index in this database, so no automatic index was "
        "created and a predicate over `{}` is refused naming the column",
        column.name, name, column.name));
    // Still a success: the column is added without its index, and the notice above tells the user.
    return {};
  }
  ctx.notices.push_back(fmt::format(
      "ADD COLUMN {}: one automatic index `{}` ({}) over `{}` {}, built over the rows already there "
      "(docs/lang/INDEX_CONTRACT.md)",
      column.name, name, family->word, column.name, type_name));
  // Only a request is recorded here. The index is built after the new layout is in place, since
  // the column does not exist before that.
  out.create_indexes.push_back({std::move(name), std::move(family->spec)});
  return {};
}

// Expects that the caller has found the column, so it has no failure to report. Every index on the
// column goes, whether its name was generated or chosen by the user.
void drop_column(CompileCtx& ctx, AlterBase& base, std::string_view column, AlterChange::Layout& out) {
  std::vector<std::string> names;
  for (const auto& index : base.indexes) {
    if (index.field != column) continue;
    out.drop_indexes.push_back({index.id, index.name});
    names.push_back(index.name);
  }
  if (!names.empty()) {
    ctx.notices.push_back(fmt::format(
        "DROP COLUMN {}: its index(es) {} are dropped with it, each by the ordinary bounded drop, committed before the "
        "layout is repointed",
        column, fmt::join(names, ", ")));
  }
  // Fields, declared types and rules are tied together by column name, not by position. All three
  // have to be cleaned, or a later column of the same name would pick up the old type or rule.
  std::erase_if(base.columns.fields, [&](const Column& f) { return f.name == column; });
  std::erase_if(base.columns.declared_types, [&](const auto& d) { return d.column == column; });
  std::erase_if(base.columns.rules, [&](const auto& r) { return r.field == column; });
  ctx.notices.push_back(fmt::format(
      "DROP COLUMN {}: no row is rewritten -- a row decodes under the immutable layout it was written with, and the "
      "new layout is what projection and predicates see",
      column));
}

// Renames the column in the copied column set and replaces its automatic index by one under the
// new name. Only an empty collection gets this far, and an index with any other name stops the
// rename.
LangResult<void> rename_column(CompileCtx& ctx, AlterBase& base, const ddl::AlterAction::RenameColumn& rename,
                               AlterChange::Layout& out) {
  const auto& [from, to] = rename;
  // Guarantees that the lookup of `from` further down does not return null.
  LANG_TRY_VOID(require_column(base.columns.fields, base.display, from));
  // This also refuses a rename of a column to its own name, as `to` is then found.
  if (field_named(base.columns, to)) {
    return std::unexpected(LangError::engine(
        fmt::format("RENAME COLUMN {} TO {}: `{}` already has a column `{}`", from, to, base.display, to)));
  }
  if (LANG_TRY(collection_has_rows(ctx.database, base.collection))) {
    return std::unexpected(LangError::refused("RENAME COLUMN", kPopulatedRename, Tier::Three));
  }
  const engine::store::Kind kind = field_named(base.columns, from)->kind;
  // An index counts as automatic when its name equals the one that would be generated for this
  // table, column and family. Nothing else about the index is compared.
  const auto family = default_family(from, kind);
  const std::optional<std::string> automatic =
      family ? std::optional(automatic_index_name(base.table, from, family->word)) : std::nullopt;
  std::vector<const IndexDescriptor*> collected;
  for (const auto& index : base.indexes) {
    if (index.field != from) continue;
    // An empty optional differs from every string, so for a column without a default family any
    // index on it leads to the refusal.
    if (index.name != automatic) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "RENAME COLUMN {}: the index `{}` names `{}` in its own descriptor, and there is no atomic that rewrites an "
          "index descriptor's field; DROP INDEX {} first and create it again on `{}`",
          from, index.name, from, index.name, to)));
    }
    collected.push_back(&index);
  }
  if (!collected.empty()) {
    // Reached after all the column's indexes have passed the name check, so a refusal leaves no
    // drop recorded in `out`.
    for (const auto* index : collected) out.drop_indexes.push_back({index->id, index->name});
    auto earned = default_family(to, kind);
    std::string name = automatic_index_name(base.table, to, earned->word);
    ctx.notices.push_back(fmt::format(
        "RENAME COLUMN {} TO {}: the automatic index `{}` is dropped and re-earned as `{}` in this same statement -- "
        "the collection is empty, which the rename already required, so the index holds no entry to move "
        "(docs/lang/INDEX_CONTRACT.md)",
        from, to, collected.front()->name, name));
    out.create_indexes.push_back({std::move(name), std::move(earned->spec)});
  }
  // The names are changed in place, which keeps the column's position. `from` and `to` refer to
  // the parsed statement and not to these entries, so overwriting a name does not disturb the
  // comparisons that follow.
  for (auto& f : base.columns.fields) {
    if (f.name == from) f.name = to;
  }
  for (auto& d : base.columns.declared_types) {
    if (d.column == from) d.column = to;
  }
  for (auto& r : base.columns.rules) {
    if (r.field == from) r.field = to;
  }
  ctx.notices.push_back(fmt::format(
      "RENAME COLUMN {} TO {}: the DECLARED type and the COLUMN RULE follow the column; rows written before this "
      "commit still carry the OLD name in their own layout and read back under the new one",
      from, to));
  return {};
}

// Accepts a new spelling only within the same Kind, so the entry in `fields` needs no edit and no
// index is dropped or created.
LangResult<void> alter_column_type(CompileCtx& ctx, AlterBase& base, const ddl::AlterAction::AlterColumnType& alter) {
  LANG_TRY_VOID(require_column(base.columns.fields, base.display, alter.column));
  const engine::store::Kind old_kind = field_named(base.columns, alter.column)->kind;
  const engine::store::Kind new_kind = alter.column_type.kind;
  const std::string& type_name = alter.column_type.declared_type;
  if (old_kind != new_kind) {
    return std::unexpected(LangError::refused(fmt::format("ALTER COLUMN {} TYPE {} ({} -> {})", alter.column,
                                                          type_name, old_kind.display(), new_kind.display()),
                                              kKindChange, Tier::Three));
  }
  // Erasing first leaves at most one entry per column: a temporal type replaces the old entry, and
  // a plain type of the same Kind leaves none.
  std::erase_if(base.columns.declared_types, [&](const auto& d) { return d.column == alter.column; });
  if (is_temporal_type(type_name)) base.columns.declared_types.push_back({alter.column, type_name});
  ctx.notices.push_back(fmt::format(
      "ALTER COLUMN {} TYPE {}: `{}` is unchanged, so no row byte and no index key moves; what changes is the "
      "DECLARED spelling in the descriptor",
      alter.column, type_name, old_kind.display()));
  return {};
}

// Yields a Rename and no Layout, so columns and indexes are not part of the plan.
LangResult<WriteStatement> rename_table(CompileCtx& ctx, const AlterBase& base, std::string_view new_name) {
  // The table stays in its schema: only the part after the schema is replaced. The clash check
  // below uses this full stored form, while the plan carries the new name as the statement gave
  // it.
  const auto [schema, bare] = split_qualified_name(base.table);
  const std::string stored = qualify_name(schema, std::string(new_name));
  if (LANG_TRY(lookup_collection(ctx.database, stored))) {
    return std::unexpected(LangError::engine(fmt::format(
        "ALTER TABLE {} RENAME TO {}: a collection named `{}` already exists", base.display, new_name, new_name)));
  }
  return WriteStatement{
      WriteStatement::AlterTable{base.table, AlterChange{AlterChange::Rename{std::string(new_name)}}, base.collection}};
}

// The action as EXPLAIN's statement line writes it.
std::string action_text(const ddl::AlterAction& action) {
  // The text is rebuilt from the parsed action, so clauses such as DEFAULT or NOT NULL on an added
  // column do not show in it.
  return std::visit(
      Overloaded{
          [](const ddl::AlterAction::AddColumn& a) {
            return fmt::format("ADD COLUMN {} {}", a.column->name, a.column->column_type.declared_type);
          },
          [](const ddl::AlterAction::DropColumn& a) {
            return fmt::format("DROP COLUMN {}{}", a.if_exists ? "IF EXISTS " : "", a.column);
          },
          [](const ddl::AlterAction::AlterColumnType& a) {
            return fmt::format("ALTER COLUMN {} TYPE {}", a.column, a.column_type.declared_type);
          },
          [](const ddl::AlterAction::RenameColumn& a) { return fmt::format("RENAME COLUMN {} TO {}", a.from, a.to); },
          [](const ddl::AlterAction::RenameTo& a) { return fmt::format("RENAME TO {}", a.name); },
      },
      action.value);
}

// Writes a rule the way a column definition would: a field `created` with the Now generator and
// not_null gives `created DEFAULT now() NOT NULL`. A rule with neither gives the bare field name.
std::string rule_text(const engine::catalog::ColumnRule& rule) {
  std::string text = rule.field;
  if (rule.generator) {
    text += std::visit(Overloaded{
                           [](const engine::catalog::ColumnGenerator::Now&) { return std::string(" DEFAULT now()"); },
                           [](const engine::catalog::ColumnGenerator::Uuid4&) { return std::string(" DEFAULT uuid4()"); },
                           [](const engine::catalog::ColumnGenerator::Ulid&) { return std::string(" DEFAULT ulid()"); },
                           [](const engine::catalog::ColumnGenerator::Uuid5& u) {
                             // The namespace is shown as a fixed placeholder; only the name is
                             // filled in.
                             return fmt::format(" DEFAULT uuid5(<namespace>, '{}')", u.name);
                           },
                       },
                       rule.generator->value);
  }
  if (rule.not_null) text += " NOT NULL";
  return text;
}

// Renders each item to a string first, because fmt::join needs elements that fmt can already
// format.
template <typename T, typename F>
std::vector<std::string> texts_of(const std::vector<T>& items, F text) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(text(item));
  return out;
}

}  // namespace

LangResult<void> require_column(std::span<const Column> fields, std::string_view table_display,
                                std::string_view column) {
  if (std::ranges::find(fields, column, &Column::name) != fields.end()) return {};
  return std::unexpected(LangError::engine(fmt::format("no column `{}` in `{}`", column, table_display)));
}

// Asks a new scan for one row and stops, so the answer does not need a walk over the collection. A
// scan that fails is passed on as an error and is not taken for an empty collection.
LangResult<bool> collection_has_rows(engine::database::Database& db, uint32_t collection) {
  auto scan = LANG_TRY(from_engine(db.open_collection_scan(collection, std::nullopt)));
  auto first = LANG_TRY(from_engine(scan.next()));
  return first.has_value();
}

LangResult<WriteStatement> compile_alter_table(CompileCtx& ctx, const ddl::AlterTable& alter) {
  AlterBase base = LANG_TRY(read_alter_base(ctx.database, alter.table));
  AlterChange::Layout out;
  const auto& action = alter.action.value;
  // Handled before the others because it needs no layout; every action after this one ends in the
  // shared Layout at the bottom.
  if (const auto* rename = std::get_if<ddl::AlterAction::RenameTo>(&action)) {
    return rename_table(ctx, base, rename->name);
  }
  if (const auto* drop = std::get_if<ddl::AlterAction::DropColumn>(&action)) {
    if (!field_named(base.columns, drop->column)) {
      if (drop->if_exists) {
        // IF EXISTS turns a missing column into a Notice, which is a success with nothing to
        // change.
        return WriteStatement{WriteStatement::Notice{fmt::format(
            "ALTER TABLE {} DROP COLUMN IF EXISTS {}: no such column", base.display, drop->column)}};
      }
      // The column is known to be missing here, so this call serves for its error and always
      // returns from the function.
      LANG_TRY_VOID(require_column(base.columns.fields, base.display, drop->column));
    }
    drop_column(ctx, base, drop->column, out);
  } else if (const auto* add = std::get_if<ddl::AlterAction::AddColumn>(&action)) {
    LANG_TRY_VOID(add_column(ctx, base, *add->column, out));
  } else if (const auto* rename_col = std::get_if<ddl::AlterAction::RenameColumn>(&action)) {
    LANG_TRY_VOID(rename_column(ctx, base, *rename_col, out));
  } else {
    // The other four alternatives have been dealt with, so std::get finds AlterColumnType. A new
    // kind of action needs its own branch above, or std::get would throw.
    LANG_TRY_VOID(alter_column_type(ctx, base, std::get<ddl::AlterAction::AlterColumnType>(action)));
  }
  // The helpers edit `base.columns` and put only index drops and requests into `out`, so the
  // finished column set has to be moved over here. `base.collection` is untouched by the move.
  out.columns = std::move(base.columns);
  return WriteStatement{WriteStatement::AlterTable{alter.table, AlterChange{std::move(out)}, base.collection}};
}

// Compiles the statement for real and renders the resulting plan, so a statement that would be
// refused gives its error in place of a text.
LangResult<std::string> explain_alter_table(CompileCtx& ctx, const ddl::AlterTable& alter) {
  // The plan's notices are the EXPLAIN's lines, not the caller's.
  std::vector<std::string> plan_notices;
  // Parks the caller's notices and lets the compilation write into an empty list.
  std::swap(plan_notices, ctx.notices);
  auto compiled = compile_alter_table(ctx, alter);
  // Swapped back before the error check, so the caller has its own notices again on both paths.
  // After a failure those of the plan are dropped.
  std::swap(plan_notices, ctx.notices);
  if (!compiled) return std::unexpected(std::move(compiled.error()));

  std::string text = fmt::format("statement: ALTER TABLE {} {}\n", display_relation_name(alter.table),
                                 action_text(alter.action));
  // DROP COLUMN IF EXISTS on a missing column ends here. That path adds no notices, so returning
  // early loses none.
  if (const auto* notice = std::get_if<WriteStatement::Notice>(&compiled->value)) {
    return text + fmt::format("nothing: {}\n", notice->text);
  }
  const auto& plan = std::get<WriteStatement::AlterTable>(compiled->value);
  text += "note:  this EXPLAIN does not run its statement. A catalog rewrite performed in order to describe itself is "
          "the rewrite.\n";
  if (const auto* rename = std::get_if<AlterChange::Rename>(&plan.change.value)) {
    text += "rewrite: rename_collection -- one name record and the name inside the catalog descriptor, in one commit\n";
    text += "layout: unchanged -- a rename writes no layout\n";
    text += fmt::format(
        "carries: collection id {} is unchanged, so every edge, index, layout, sequence and external-key mapping is "
        "untouched; the new name is `{}`\n",
        plan.collection, rename->new_name);
  } else {
    const auto& layout = std::get<AlterChange::Layout>(plan.change.value);
    // The id is read from the header at this moment and not reserved, so another layout written
    // before the real ALTER would take it.
    const auto counters = LANG_TRY(from_engine(ctx.database.read_collection_header()));
    text += "rewrite: alter_collection -- one new immutable Layout and a repointed catalog in one commit, O(fields); "
            "no row is rewritten\n";
    text += fmt::format("layout: new layout id {}\n", counters.next_layout);
    // fmt::join only refers to its range. The temporary vector lives until the end of this full
    // expression, which is long enough for the format call; it must not be split off into a stored
    // join.
    text += fmt::format("fields: {}\n", fmt::join(texts_of(layout.columns.fields, [](const Column& f) {
                                                    return fmt::format("{} {}", f.name, f.kind.display());
                                                  }),
                                                  ", "));
    text += fmt::format("carries: {} declared type(s) [{}]; {} column rule(s) [{}]\n",
                        layout.columns.declared_types.size(),
                        fmt::join(texts_of(layout.columns.declared_types,
                                           [](const auto& d) { return fmt::format("{} {}", d.column, d.type); }),
                                  ", "),
                        layout.columns.rules.size(), fmt::join(texts_of(layout.columns.rules, rule_text), ", "));
    // Kept in a variable because it is both tested for emptiness and joined.
    const auto dropped = texts_of(layout.drop_indexes, [](const DroppedIndex& d) { return d.name; });
    text += fmt::format("indexes: {}\n", dropped.empty() ? std::string("none dropped")
                                                         : fmt::format("dropped with the column: {}",
                                                                       fmt::join(dropped, ", ")));
    // Lists what add_column or rename_column asked for; the other actions leave this empty.
    const auto created = texts_of(layout.create_indexes, [](const IndexRequest& r) { return r.name; });
    text += fmt::format("automatic: {}\n",
                        created.empty()
                            ? std::string("none created -- no column of this rewrite has a family it is given unasked")
                            : fmt::format("created after the layout is repointed: {}", fmt::join(created, ", ")));
  }
  // The notices collected during the compilation come last, in the order they were raised.
  for (const auto& notice : plan_notices) text += fmt::format("notice: {}\n", notice);
  return text;
}

}  // namespace dravino::lang::compile
