/*
 * Compiles a CREATE TABLE whose REFERENCES columns are the ends of its edges into a
 * CreateEdgeTable statement. The ends are gathered first, because the later checks on the primary
 * key look columns up among them. One pass then validates the columns and collects the key, and a
 * second pass fills in the column definitions once nothing can be refused any more. The catalog is
 * only read, to see whether the name is taken.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "lang/compile/ddl_compile.h"
#include "lang/compile/relations.h"
#include "lang/try.h"

namespace dravino::lang::compile {

LangResult<WriteStatement> compile_create_edge_table(CompileCtx& ctx, const sql::ddl::CreateTable& table) {
  const std::string display = display_relation_name(table.name);
  // This comes before every other check, so a taken name gives the notice even if the rest of the
  // definition would be refused.
  if (table.if_not_exists && LANG_TRY(lookup_collection(ctx.database, table.name))) {
    return WriteStatement{WriteStatement::Notice{fmt::format(
        "CREATE TABLE IF NOT EXISTS {}: the table is already in the catalog, so nothing was created", display)}};
  }
  WriteStatement::CreateEdgeTable out;
  out.table = table.name;
  for (const auto& column : table.columns) {
    if (column.references) out.references.push_back({column.name, column.references->table});
  }
  // Without an end the table cannot hold edges, so its table-level PRIMARY KEY is refused here.
  if (out.references.empty()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "PRIMARY KEY ({}) on `{}`: a row has one external key, `_key`; a key of several columns is an edge table's -- "
        "a table whose REFERENCES columns name the rows its edges join (docs/core/EDGE_TABLES.md)",
        fmt::join(table.primary_key, ", "), display)));
  }
  // Any auto-index setting other than the All alternative counts as a WITH option, even when no
  // index is listed.
  const bool with_pairs =
      !table.with_indexes.empty() || !std::holds_alternative<sql::ddl::AutoIndexSpec::All>(table.auto_index.value);
  if (with_pairs) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "CREATE TABLE {0} ... WITH (...): `{0}` is an edge table, and there is no index over edge properties", display)));
  }
  // The table-level key goes in first, so an inline PRIMARY KEY on a column then finds the list
  // filled and is refused. Two inline keys meet the same check.
  out.primary_key = table.primary_key;
  for (const auto& column : table.columns) {
    // Leaving the column out and writing `_key` both pass; REFERENCES person (id) does not.
    if (column.references && column.references->column && *column.references->column != "_key") {
      return std::unexpected(LangError::unsupported(
          fmt::format("`{}` REFERENCES {} ({}): an edge's end names a row by its key, `{}`", column.name,
                      display_relation_name(column.references->table), *column.references->column, "_key")));
    }
    if (column.name.starts_with('_')) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "column `{}` of edge table `{}`: an edge table has no `_key` -- its ends name the rows it joins, and names "
          "beginning with `_` are reserved",
          column.name, display)));
    }
    if (column.references && column.column_type.kind != engine::store::Kind::Text) {
      return std::unexpected(LangError::unsupported(
          fmt::format("`{}` REFERENCES a table: an end names a row by its key, which is TEXT", column.name)));
    }
    if (column.primary_key) {
      if (!out.primary_key.empty()) {
        return std::unexpected(
            LangError::unsupported(fmt::format("`{}` names its PRIMARY KEY twice: a table has one key", display)));
      }
      out.primary_key.push_back(column.name);
    }
  }
  // One end among the key columns is enough: with src as an end, PRIMARY KEY (src, since) passes
  // and PRIMARY KEY (since) does not. A table with no primary key at all passes too.
  const bool keyed_by_an_end = std::ranges::any_of(out.primary_key, [&](const std::string& name) {
    return std::ranges::find(out.references, name, &WriteStatement::CreateEdgeTable::Reference::column) !=
           out.references.end();
  });
  if (!out.primary_key.empty() && !keyed_by_an_end) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "PRIMARY KEY ({}) of edge table `{}` must name an end: a key over properties alone needs an index over edge "
        "properties, which does not exist (docs/core/EDGE_TABLES.md §3)",
        fmt::join(out.primary_key, ", "), display)));
  }
  for (const auto& column : table.columns) {
    const std::string& type_name = column.column_type.declared_type;
    // The kind alone does not say how a temporal column was declared, so its spelling is kept
    // beside the field.
    if (is_temporal_type(type_name)) out.columns.declared_types.push_back({column.name, type_name});
    if (column.rule) out.columns.rules.push_back({column.name, column.rule->generator, column.rule->not_null});
    out.columns.fields.push_back({column.name, column.column_type.kind});
  }
  return WriteStatement{std::move(out)};
}

}  // namespace dravino::lang::compile
