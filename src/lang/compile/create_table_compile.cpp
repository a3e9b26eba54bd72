/*
 * Compiles a CREATE TABLE of ordinary rows into a statement listing its fields, column rules,
 * declared temporal types and planned indexes. Columns are checked and recorded in one pass that
 * also counts primary keys, and index planning follows because it needs the finished field list.
 * Notices for the user are added to the context along the way, so a refusal later in the pass
 * leaves the earlier ones there. The catalog is consulted but not changed.
 */
#include <fmt/format.h>

#include <algorithm>

#include "lang/compile/ddl_compile.h"
#include "lang/compile/index_plan.h"
#include "lang/compile/relations.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::store::Kind;

constexpr std::string_view kKeyColumn = "_key";

// `_key TEXT PRIMARY KEY` with no rule names the key every table has.
bool names_implicit_key(const sql::ddl::ColumnDef& column) {
  // All four conditions must hold. A `_key` column that has another type, lacks PRIMARY KEY or
  // carries a rule does not match, and compile_create_table then refuses it as a reserved name.
  return column.name == kKeyColumn && column.primary_key && column.column_type.kind == Kind::Text && !column.rule;
}

}  // namespace

bool is_temporal_type(std::string_view type_name) {
  // The match is exact and case-sensitive, so the caller must pass the type name in upper case.
  return type_name == "DATE" || type_name == "TIMESTAMP" || type_name == "TIMESTAMPTZ";
}

void default_rule_notices(std::vector<std::string>& notices, std::string_view column, std::string_view type_name,
                          const sql::ddl::ColumnRule& rule) {
  if (rule.generator) {
    // There is no catch-all case, so a new kind of generator does not compile until it is given a
    // notice here.
    std::visit(
        Overloaded{
            [&](const engine::catalog::ColumnGenerator::Now&) {
              // This notice comes on top of the one below: DEFAULT now() on a BIGINT column leaves
              // two notices, on a TIMESTAMPTZ column one.
              if (!is_temporal_type(type_name)) {
                notices.push_back(fmt::format(
                    "DEFAULT now() on `{}`, declared {}: the stored value is UTC microseconds and prints back as the "
                    "integer it is, because only a declared TIMESTAMPTZ/DATE prints as ISO-8601 (QL_CONTRACT §4.2)",
                    column, type_name));
              }
              notices.push_back(fmt::format(
                  "DEFAULT now() on `{}`: ONE clock read per row, taken when the row is assembled -- not at prepare "
                  "time, so two rows of one INSERT can differ",
                  column));
            },
            [&](const engine::catalog::ColumnGenerator::Uuid4&) {
              notices.push_back(fmt::format(
                  "DEFAULT uuid4() on `{}`: sixteen bytes from the operating system per row, RFC 4122 version 4 -- a "
                  "value the database chose, so an INSERT that wants its own writes it",
                  column));
            },
            [&](const engine::catalog::ColumnGenerator::Uuid5&) {
              notices.push_back(fmt::format(
                  "DEFAULT uuid5(...) on `{}`: RFC 4122 version 5 over a FIXED namespace and name, so every row that "
                  "takes the default takes the SAME uuid -- it is deterministic, not unique",
                  column));
            },
            [&](const engine::catalog::ColumnGenerator::Ulid&) {
              notices.push_back(fmt::format(
                  "DEFAULT ulid() on `{}`: a millisecond timestamp then eighty random bits, twenty-six Crockford "
                  "base32 characters. It ASCENDS, so as a key it appends beside the last row instead of splitting "
                  "pages across the tree the way a random uuid4() does, and it is ten bytes shorter",
                  column));
            },
        },
        rule.generator->value);
  }
  // Independent of the generator, so a column with both a DEFAULT and NOT NULL gets notices for
  // each.
  if (rule.not_null) {
    notices.push_back(fmt::format(
        "NOT NULL on `{}`: checked when the row is assembled; zq distinguishes MISSING from NULL and refuses both, "
        "naming the column",
        column));
  }
}

LangResult<WriteStatement> compile_create_table(CompileCtx& ctx, const sql::ddl::CreateTable& table) {
  const std::string display = display_relation_name(table.name);
  // A taken name ends the compile before any column is looked at, so a faulty definition still
  // gives the notice. The tail about indexes is added only when the WITH clause lists some.
  if (table.if_not_exists && LANG_TRY(lookup_collection(ctx.database, table.name))) {
    std::string with_tail =
        table.with_indexes.empty()
            ? std::string()
            : fmt::format(", nor any index of the WITH clause; `SHOW INDEXES ON {}` says what the collection already has",
                          display);
    return WriteStatement{WriteStatement::Notice{fmt::format(
        "CREATE TABLE IF NOT EXISTS {}: the collection is already in the catalog, so nothing was created -- and no "
        "AUTOMATIC index either, because a create that did not happen indexes nothing (docs/lang/INDEX_CONTRACT.md){}",
        display, with_tail)}};
  }

  WriteStatement::CreateTable out;
  out.table = table.name;
  const bool implicit_key = std::ranges::any_of(table.columns, names_implicit_key);
  // Naming the implicit key counts as one primary key, so `_key TEXT PRIMARY KEY` followed by
  // `code TEXT PRIMARY KEY` reaches 2 and is refused after the loop.
  size_t key_columns = implicit_key ? 1 : 0;
  std::optional<std::string> key_column;
  for (const auto& column : table.columns) {
    // Skipping the column keeps `_key` out of the stored fields and away from the reserved-name
    // check just below, which would refuse it.
    if (names_implicit_key(column)) continue;
    const std::string& type_name = column.column_type.declared_type;
    if (column.name.starts_with('_')) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "column `{}`: names beginning with `_` are reserved (`_id`, `_key`, `_collection`). Every table already "
          "has `_key` as its primary key; `_key TEXT PRIMARY KEY` may name it, and nothing else may use the name.",
          column.name)));
    }
    if (column.primary_key) {
      if (column.column_type.kind != Kind::Text) {
        return std::unexpected(LangError::unsupported(fmt::format(
            "PRIMARY KEY on `{}`: an external key is a string, so the primary-key column is TEXT", column.name)));
      }
      ++key_columns;
      key_column = column.name;
    }
    // TIMESTAMP gets no notice here, but its spelling is still recorded by the next check.
    if (type_name == "DATE" || type_name == "TIMESTAMPTZ") {
      ctx.notices.push_back(fmt::format(
          "`{}` is declared {} and stored as Kind::Int: UTC microseconds, no time-zone storage (QL_CONTRACT §5 "
          "deviation 8)",
          column.name, type_name));
    }
    if (is_temporal_type(type_name)) out.columns.declared_types.push_back({column.name, type_name});
    if (column.rule) {
      default_rule_notices(ctx.notices, column.name, type_name, *column.rule);
      out.columns.rules.push_back({column.name, column.rule->generator, column.rule->not_null});
    }
    // Fields are appended in the order the columns were declared, with the implicit key left out.
    out.columns.fields.push_back({column.name, column.column_type.kind});
  }
  if (key_columns > 1) {
    return std::unexpected(LangError::unsupported("two PRIMARY KEY columns: a row has one external key"));
  }
  // Set only when a column other than `_key` is the primary key. That column has also been
  // recorded as a field above, which is why its value is held twice.
  if (key_column) {
    ctx.notices.push_back(fmt::format(
        "PRIMARY KEY on `{}`: the column is stored as a declared field AND supplies the external key `Database::put` "
        "maps, so the key is held twice (virodu50d deviation 13)",
        display));
  }
  // Planning takes the complete field list, so it must stay after the loop. It is handed the
  // notices too and can fail, in which case no statement is returned.
  out.indexes = LANG_TRY(plan_table_indexes(ctx.database, ctx.notices, table, out.columns.fields));
  return WriteStatement{std::move(out)};
}

}  // namespace dravino::lang::compile
