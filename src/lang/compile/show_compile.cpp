/*
 * Answers SHOW statements and SELECTs without a FROM as CatalogRows: column names, rows, and text
 * for the statement and its driver. compile_show sends listings to catalog_rows with a filter and
 * a column list, and the single-answer forms to show_create_table and show_name, which build their
 * one cell through one_row. compile_fromless_select makes one row itself, pairing a name from
 * item_name with a value from item_value for each item.
 */
#include <fmt/format.h>
#include <unistd.h>

#include "core/engine/database/database.h"
#include "lang/catalog/column_types.h"
#include "lang/compile/catalog_select.h"
#include "lang/compile/ddl_text.h"
#include "lang/compile/relations.h"
#include "lang/names.h"
#include "lang/overloaded.h"
#include "lang/sql_text.h"
#include "lang/try.h"
#include "lang/value/row_compare.h"

namespace dravino::lang::compile {

namespace {

using value::RowOrder;

// One column and one row of one cell, so the row's width matches the header.
CatalogRows one_row(std::string column, RowValue value, std::string statement, std::string driver) {
  CatalogRows out;
  out.columns.push_back(std::move(column));
  out.rows.push_back({std::move(value)});
  out.statement = std::move(statement);
  out.driver = std::move(driver);
  return out;
}

// Rebuilds the DDL from the catalog's descriptor rather than from stored statement text. The
// `_key` line is written by hand ahead of the described columns and is counted in the driver text,
// so a collection with two described columns reports 3.
LangResult<CatalogRows> show_create_table(CompileCtx& ctx, const std::string& stored) {
  const uint32_t collection = LANG_TRY(resolve_collection(ctx.database, stored));
  auto info = LANG_TRY(from_engine(ctx.database.collection_info(collection)));
  std::vector<std::string> lines{fmt::format("  {} TEXT PRIMARY KEY", quote_ident("_key"))};
  for (const engine::store::Column& field : info.columns) {
    // The type declared for the column wins. A column with no declared entry falls back to the SQL
    // name of its storage kind, so it still prints a type.
    auto declared = std::ranges::find(info.declared_types, field.name, &engine::catalog::DeclaredColumnType::column);
    std::string line = fmt::format("  {} {}", quote_ident(field.name),
                                   declared != info.declared_types.end() ? declared->type
                                                                         : catalog::sql_type_name(field.kind));
    // A column without a rule prints just its name and type; with one, DEFAULT comes before NOT
    // NULL and either may be absent.
    auto rule = std::ranges::find(info.column_rules, field.name, &engine::catalog::ColumnRule::field);
    if (rule != info.column_rules.end()) {
      if (rule->generator) line += " DEFAULT " + default_generator_text(*rule->generator);
      if (rule->not_null) line += " NOT NULL";
    }
    lines.push_back(std::move(line));
  }
  std::string text = fmt::format("CREATE TABLE {} (\n", quoted_relation_name(stored));
  // The separator goes in front of every line but the first, which leaves no trailing comma. The
  // list is never empty, because the `_key` line is there even for a collection with no other
  // columns.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? ",\n" : "") + lines[i];
  text += "\n);";
  // Indexes follow the closing parenthesis as statements of their own. A failure to read them
  // fails the whole SHOW instead of returning a table without its indexes.
  for (const auto& index : *LANG_TRY(ctx.indexes(collection))) text += "\n" + index_ddl_text(stored, index) + ";";
  return one_row("create_table", RowValue::text(std::move(text)),
                 fmt::format("SHOW CREATE TABLE {}", display_relation_name(stored)),
                 fmt::format("rows(db_columns + db_indexes): one collection's descriptor, {} column(s)", lines.size()));
}

// A collection is tried before a client setting, so it hides a setting of the same name. A lookup
// that fails, as opposed to finding nothing, ends here and does not fall through to the settings.
LangResult<CatalogRows> show_name(CompileCtx& ctx, const std::string& name) {
  if (LANG_TRY(lookup_collection(ctx.database, name))) {
    return catalog_rows(ctx, "db_columns", fmt::format("SHOW {}", name),
                        CatalogRowsFilter{"table", display_relation_name(name)},
                        {"name", "kind", "declared_type", "position", "not_null", "has_default"});
  }
  // The heading keeps the setting's own spelling in lower case, while the statement text repeats
  // the name as it was asked for.
  if (auto setting = sql::client_setting(name)) {
    return one_row(ascii_lower(setting->name), RowValue::text(std::string(setting->value)),
                   fmt::format("SHOW {}", name), "rows(session): one client setting, answered from a constant");
  }
  return std::unexpected(LangError::unsupported(fmt::format(
      "SHOW {}: there is no collection of that name and no client setting of that name. `SHOW TABLES` lists the "
      "collections",
      name)));
}

// The column name of a constant item without an alias.
std::string_view item_name(const sql::FromlessItem& item) {
  using I = sql::FromlessItem;
  // `?column?` is the name PostgreSQL gives an expression that has none of its own. There is no
  // catch-all lambda, so a new kind of item does not compile until it is named here.
  return std::visit(Overloaded{
                        [](const I::Version&) { return "version"; },
                        [](const I::DbVersion&) { return "db_version"; },
                        [](const I::CurrentSchema&) { return "current_schema"; },
                        [](const I::CurrentDatabase&) { return "current_database"; },
                        [](const I::CurrentUser&) { return "current_user"; },
                        [](const I::BackendPid&) { return "pg_backend_pid"; },
                        [](const I::CurrentSetting&) { return "current_setting"; },
                        [](const I::PostgisVersion&) { return "postgis_version"; },
                        [](const I::Value&) { return "?column?"; },
                        [](const I::Equals&) { return "?column?"; },
                    },
                    item.value);
}

LangResult<RowValue> item_value(CompileCtx& ctx, const sql::FromlessItem& item) {
  using I = sql::FromlessItem;
  // The return type is spelled out because std::visit needs the same type from every lambda, and
  // some of the others can fail.
  auto text = [](std::string_view v) -> LangResult<RowValue> { return RowValue::text(std::string(v)); };
  return std::visit(
      Overloaded{
          [&](const I::Version&) { return text("PostgreSQL 16.0 (dravino 0.18.0)"); },
          [&](const I::DbVersion&) { return text("dravino 0.18.0"); },
          [&](const I::CurrentSchema&) { return text("public"); },
          [&](const I::CurrentDatabase&) { return text("dravino"); },
          [&](const I::CurrentUser&) { return text("postgres"); },
          [&](const I::BackendPid&) -> LangResult<RowValue> { return RowValue::integer(getpid()); },
          [&](const I::CurrentSetting& s) -> LangResult<RowValue> {
            // An unknown setting gives null here, whereas show_name refuses an unknown name with
            // an error.
            auto setting = sql::client_setting(s.name);
            return setting ? RowValue::text(std::string(setting->value)) : RowValue::null();
          },
          [&](const I::PostgisVersion&) { return text("3.4 USE_GEOS=0 USE_PROJ=0 USE_STATS=0"); },
          [&](const I::Value& v) { return catalog_filter_value(ctx, v.value); },
          [&](const I::Equals& e) -> LangResult<RowValue> {
            // Both sides are evaluated before the null test, so an error on the right is reported
            // even when the left is null.
            RowValue left = LANG_TRY(catalog_filter_value(ctx, e.left));
            RowValue right = LANG_TRY(catalog_filter_value(ctx, e.right));
            // SQL equality with null is null, not false: `1 = NULL` gives null. A missing value is
            // treated the same way.
            if (left.is_null_or_missing() || right.is_null_or_missing()) return RowValue::null();
            return RowValue::boolean(value::compare_row_values(left, right) == RowOrder::Equal);
          },
      },
      item.value);
}

}  // namespace

// Errors from whichever branch runs are passed through unchanged.
LangResult<CatalogRows> compile_show(CompileCtx& ctx, const sql::ShowKind& show) {
  using S = sql::ShowKind;
  constexpr std::string_view kIndexColumns[] = {"name", "family", "field", "expression", "state"};
  return std::visit(
      Overloaded{
          [&](const S::Tables&) { return catalog_rows(ctx, "db_tables", "SHOW TABLES", std::nullopt, {}); },
          [&](const S::Edges&) { return catalog_rows(ctx, "db_edges", "SHOW EDGES", std::nullopt, {}); },
          [&](const S::Indexes& i) {
            // Both forms of SHOW INDEXES show the same columns. The vector may be moved in either
            // call because the first one returns.
            std::vector<std::string_view> columns(std::begin(kIndexColumns), std::end(kIndexColumns));
            if (!i.table) return catalog_rows(ctx, "db_indexes", "SHOW INDEXES", std::nullopt, std::move(columns));
            // The display form serves both the statement text and the filter, so the filter
            // compares against the name as it is shown, not as it is stored.
            const std::string table = display_relation_name(*i.table);
            return catalog_rows(ctx, "db_indexes", fmt::format("SHOW INDEXES ON {}", table),
                                CatalogRowsFilter{"table", table}, std::move(columns));
          },
          [&](const S::TableDefinition& t) { return show_create_table(ctx, t.table); },
          [&](const S::Name& n) { return show_name(ctx, n.name); },
      },
      show.value);
}

// Names and values are appended in step, which keeps column n over value n. The first item that
// fails ends the statement with no partial row.
LangResult<CatalogRows> compile_fromless_select(CompileCtx& ctx, const sql::FromlessSelect& select) {
  CatalogRows out;
  std::vector<RowValue> row;
  for (const sql::FromlessSelect::Item& item : select.items) {
    // An alias replaces the default name. Repeated names are kept, so `SELECT 1, 2` has two
    // columns called `?column?`.
    out.columns.push_back(item.alias ? *item.alias : std::string(item_name(item.item)));
    row.push_back(LANG_TRY(item_value(ctx, item.item)));
  }
  out.rows.push_back(std::move(row));
  // The statement text is rebuilt from the output names, not the source: `SELECT 1 AS a, 2` is
  // reported as `SELECT a, ?column?`.
  std::string names;
  for (const std::string& c : out.columns) names += (names.empty() ? "" : ", ") + c;
  out.statement = fmt::format("SELECT {}", names);
  out.driver = "rows(session): one row of constants; no catalog is read";
  return out;
}

}  // namespace dravino::lang::compile
