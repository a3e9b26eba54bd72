/*
 * Compiles SELECT, INSERT, UPDATE and DELETE over edge tables, and property graph definitions,
 * into plain structs that a later run carries out. Values pass through bind_edge_end_key, which
 * splits them into row keys for REFERENCES columns and typed values for the rest;
 * compile_edge_where gathers the bound equalities into the selector that reads, updates and
 * deletes share. EXPLAIN of a write compiles it with the same functions and then applies the
 * engine's own checks. Property graph definitions take another path: names are resolved to
 * collection ids first, and both ends of each edge table are then checked against those ids.
 */
#include "lang/compile/edge_compile.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_table_rows.h"
#include "lang/compile/column_binding.h"
#include "lang/compile/constant.h"
#include "lang/compile/write_compile.h"
#include "lang/debug_render.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::EdgeTableReference;

// True when the column is one of the table's REFERENCES columns, that is, when its value names a
// row and not a property.
bool is_reference(References references, std::string_view column) {
  return std::ranges::find(references, column, &EdgeTableReference::column) != references.end();
}

// A column with no declared type is Plain. Type names are compared exactly as spelled here, so any
// other spelling or type also ends up Plain, and its whole numbers are shown as they are.
TimeForm time_form_of(const engine::catalog::CollectionInfo& info, std::string_view column) {
  const auto declared = std::ranges::find(info.declared_types, column, &engine::catalog::DeclaredColumnType::column);
  if (declared == info.declared_types.end()) return TimeForm::Plain;
  if (declared->type == "TIMESTAMPTZ" || declared->type == "TIMESTAMP") return TimeForm::Timestamp;
  if (declared->type == "DATE") return TimeForm::Date;
  return TimeForm::Plain;
}

LangResult<engine::catalog::CollectionInfo> edge_table_info(CompileCtx& ctx, uint32_t collection) {
  return from_engine(ctx.database.collection_info(collection));
}

// Only DO UPDATE carries data, its column list; whatever else the action holds becomes DoNothing,
// so a new kind of action needs its own branch here.
InsertConflict conflict_action(const sql::ConflictAction& action) {
  if (const auto* update = std::get_if<sql::ConflictAction::DoUpdate>(&action.value)) {
    return {InsertConflict::DoUpdate{update->columns}};
  }
  return {InsertConflict::DoNothing{}};
}

// The conflict target names the table's key, in any order.
LangResult<void> check_conflict_target(const EdgeTableTarget& target, std::span<const std::string> written,
                                       std::string_view display) {
  // Sorted copies make the comparison independent of order: with the key (src, dst), a target of
  // (dst, src) sorts to the same list and passes. Repeats are kept, so (src, src) does not match a
  // key of (src). The message prints the original lists, in the order they were written and
  // declared.
  std::vector<std::string> wanted(written.begin(), written.end());
  std::vector<std::string> key = target.binding.key_columns;
  std::ranges::sort(wanted);
  std::ranges::sort(key);
  // A table without key columns has nothing a conflict target could name, so it is refused even if
  // the written list is empty as well.
  if (key.empty() || wanted != key) {
    return std::unexpected(LangError::unsupported(
        fmt::format("ON CONFLICT ({}) on `{}`: the conflict target is the table's PRIMARY KEY ({})",
                    fmt::join(written, ", "), display, fmt::join(target.binding.key_columns, ", "))));
  }
  return {};
}

// The referenced table of an end, checked against the edge table's
// REFERENCES and the graph's vertex tables.
LangResult<void> check_graph_end(CompileCtx& ctx, std::string_view word, const sql::ddl::EdgeEnd& end,
                                 const EdgeTableTarget& table, std::span<const uint32_t> vertex_tables) {
  // Three checks in order: the key column must be a REFERENCES column, the table named in the
  // statement must be the one that column references, and that table must be among the graph's
  // vertex tables. `word` is SOURCE or DESTINATION and serves only the messages.
  const auto reference =
      std::ranges::find(table.binding.references, end.key_column, &EdgeTableReference::column);
  const std::string table_display = display_relation_name(table.table);
  const std::string end_display = display_relation_name(end.table);
  if (reference == table.binding.references.end()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{} KEY ({}): `{}` declares no REFERENCES on `{}`, so it names no row", word, end.key_column, table_display,
        end.key_column)));
  }
  const auto named = LANG_TRY(lookup_collection(ctx.database, end.table));
  // Tables are compared by collection id, not by name, so two spellings that resolve to the same
  // collection agree. A name that resolves to nothing gets the same refusal as a wrong table.
  if (!named || *named != reference->collection) {
    return std::unexpected(LangError::unsupported(fmt::format("{} KEY ({}) REFERENCES {}: `{}`.`{}` references another "
                                                              "table",
                                                              word, end.key_column, end_display, table_display,
                                                              end.key_column)));
  }
  if (std::ranges::find(vertex_tables, *named) == vertex_tables.end()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{} KEY ... REFERENCES {}: `{}` is not among the graph's VERTEX TABLES", word, end_display, end_display)));
  }
  return {};
}

}  // namespace

LangResult<json::JsonValue> bind_edge_end_key(CompileCtx& ctx, uint32_t collection, References references,
                                              std::string_view column, const sql::Operand& value) {
  // Property columns leave here for the ordinary column binding; what follows handles REFERENCES
  // columns only.
  if (!is_reference(references, column)) return bind_column_value(ctx, collection, column, value);
  // The value is evaluated now and its result stored in the plan, so the fold is noted on the
  // context before the operand is reduced to a constant.
  ctx.note_prepare_fold(value, "a value read into the plan");
  json::JsonValue bound = LANG_TRY(eval_constant(ctx.bind_context(), value));
  // Strings and null go through unchanged, with no lookup of the row they name. A number such as 7
  // is refused rather than turned into the text `7`.
  if (bound.is_null() || bound.is_string()) return bound;
  return std::unexpected(LangError::parameter(
      fmt::format("`{}` names a row by its TEXT key, not {}", column, json::render_json(bound))));
}

LangResult<json::JsonValue> compile_edge_where(CompileCtx& ctx, uint32_t collection, std::string_view table,
                                               References references, std::span<const sql::WhereExpr> conjuncts) {
  // The flattened list holds pointers, not copies, so the conjuncts must outlive the loop; the
  // selector keeps only column names and bound values. `src = 'a' AND kind = 2` becomes an object
  // with src as "a" and kind as 2. With no conjuncts the selector is an empty object, which is not
  // an error at this point.
  std::vector<const sql::WhereExpr*> flat;
  for (const auto& conjunct : conjuncts) sql::flatten_and(conjunct, flat);
  json::JsonValue selector = json::JsonValue::object();
  for (const sql::WhereExpr* conjunct : flat) {
    const auto* leaf = conjunct->as<sql::WhereExpr::Leaf>();
    const auto* compare = leaf ? leaf->predicate.as<sql::Predicate::Compare>() : nullptr;
    // A conjunct that is not a leaf, such as an OR, leaves `compare` null and is refused by the
    // same test as a comparison other than equality.
    if (!compare || compare->op != sql::CompareOp::Eq) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "a WHERE on edge table `{}` is `column = value` joined by AND, naming an end: the read is that end's edges "
          "(docs/core/EDGE_TABLES.md §5.1)",
          table)));
    }
    selector[compare->column] = LANG_TRY(bind_edge_end_key(ctx, collection, references, compare->column, compare->value));
  }
  return selector;
}

LangResult<EdgeSelect> compile_edge_table_select(CompileCtx& ctx, const EdgeTableTarget& target,
                                                 const sql::SelectStatement& select) {
  EdgeSelect out;
  out.table = display_relation_name(target.table);
  out.collection = target.collection;
  out.limit = select.limit;
  // Refused before the catalog is read, so these clauses are reported ahead of an unknown column.
  if (select.distinct || select.group_by || !select.having.empty()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "SELECT DISTINCT, GROUP BY and HAVING over edge table `{}`: GRAPH_TABLE ... RETURN groups edges; the table "
        "form reads one end's edges",
        out.table)));
  }
  const auto info = LANG_TRY(edge_table_info(ctx, target.collection));
  // Every declared column is kept, selected or not, because `outputs` and `order_column` are
  // positions in this list. It is built in the order of info.columns, which is why positions that
  // column_position finds there are valid here too.
  for (const auto& column : info.columns) out.columns.push_back({column.name, time_form_of(info, column.name)});

  for (const sql::SelectItem& item : select.items) {
    if (item.expr.as<sql::SelectExpr::Star>()) {
      // A star expands where it stands and does not exclude other items: over columns src, dst,
      // kind, `SELECT *, kind` gives the outputs 0, 1, 2, 2.
      for (size_t i = 0; i < out.columns.size(); ++i) {
        out.outputs.push_back(i);
        out.output_names.push_back(out.columns[i].name);
      }
    } else if (const auto* column = item.expr.as<sql::SelectExpr::Column>()) {
      out.outputs.push_back(LANG_TRY(column_position(info.columns, out.table, column->name)));
      // The alias changes the heading only; the output still points at the declared column.
      out.output_names.push_back(item.alias ? *item.alias : column->name);
    } else {
      return std::unexpected(LangError::unsupported(fmt::format(
          "the select list of edge table `{}` is `*` or its columns; {} is neither", out.table, debug_text(item.expr))));
    }
  }
  // The order column is looked up among all declared columns, so a query may order by one it does
  // not select. An alias from the select list is not consulted. Without ORDER BY, `order` stays
  // Unordered.
  if (select.order_by) {
    const auto* column = select.order_by->as<sql::OrderKey::Column>();
    if (!column) {
      return std::unexpected(
          LangError::unsupported(fmt::format("edge table `{}` is ordered by one of its columns", out.table)));
    }
    out.order_column = LANG_TRY(column_position(info.columns, out.table, column->column));
    out.order = select.order_by->descending ? EdgeOrder::Descending : EdgeOrder::Ascending;
  }
  out.selector = LANG_TRY(
      compile_edge_where(ctx, target.collection, out.table, target.binding.references, select.conjuncts));
  return out;
}

namespace {

// The lines every statement over an edge table opens with.
std::string edge_statement_head(std::string_view statement, std::string_view table, const json::JsonValue& selector) {
  // Ends with a line feed, so callers append their own lines directly.
  return fmt::format(
      "statement: {} edge table {}\ndriver: edges of one end (docs/core/EDGE_TABLES.md §5.1), read when the "
      "statement runs\nfilter: {}\n",
      statement, table, json::render_json(selector));
}

}  // namespace

std::string explain_edge_table_select(const EdgeSelect& select) {
  return edge_statement_head("SELECT from", select.table, select.selector) +
         fmt::format("columns: {}\n", fmt::join(select.output_names, ", "));
}

// The write is refused here as its run refuses it before reading an edge:
// an edge table no property graph has declared, a SET of an identity
// column, a WHERE that names no end.
LangResult<std::string> explain_edge_table_write(CompileCtx& ctx, const EdgeTableTarget& target,
                                                 const front::Statement& write) {
  const std::string display = display_relation_name(target.table);
  // `write` must hold an Update or a Delete: whatever is not an Update is taken with std::get,
  // which throws on any other alternative.
  const auto* update = std::get_if<front::Statement::Update>(&write.node);
  std::optional<WriteStatement::EdgeUpdate> updated;
  std::optional<WriteStatement::EdgeDelete> deleted;
  if (update) {
    updated = LANG_TRY(compile_edge_update(ctx, target, *update->update));
  } else {
    deleted = LANG_TRY(compile_edge_delete(ctx, target, *std::get<front::Statement::Delete>(write.node).del));
  }
  // Exactly one of the two optionals is set by the branch above, so the dereference of `deleted`
  // is reached only for a DELETE.
  const json::JsonValue& selector = updated ? updated->selector : deleted->selector;
  const auto table = LANG_TRY(from_engine(ctx.database.edge_table_binding(target.collection)));
  // The patch is checked before the filter, so an UPDATE that fails both checks reports its SET
  // first.
  if (updated) LANG_TRY_VOID(from_engine(engine::index::graph::check_edge_patch(table, display, updated->patch)));
  // The engine picks the end from the selector, and its errors are returned as they are. The
  // direction then decides which column name and which word the `end:` line prints.
  const uint8_t direction = LANG_TRY(from_engine(engine::index::graph::edge_filter_direction(table, selector)));
  const bool source = direction == engine::catalog::DIRECTION_SOURCE;
  std::string text = edge_statement_head(update ? "UPDATE" : "DELETE from", display, selector) +
                     fmt::format("end: {} (the {}): that row's edges of the table's type are read, each tested "
                                 "against the rest of the filter\n",
                                 source ? table.source_column : table.destination_column,
                                 source ? "source" : "destination");
  if (updated) text += fmt::format("set: {} (null removes the property)\n", json::render_json(updated->patch));
  return text.append(kPreparedNotRunNote);
}

LangResult<WriteStatement::EdgeInsert> compile_edge_insert(CompileCtx& ctx, const EdgeTableTarget& target,
                                                           const sql::InsertStatement& insert) {
  const std::string display = display_relation_name(insert.table);
  const auto info = LANG_TRY(edge_table_info(ctx, target.collection));
  std::vector<std::string> columns = insert.columns;
  // An INSERT without a column list means all declared columns in declared order, so each row must
  // then supply a value for every one of them.
  if (columns.empty()) {
    for (const auto& column : info.columns) columns.push_back(column.name);
  }
  WriteStatement::EdgeInsert out;
  out.collection = target.collection;
  for (size_t r = 0; r < insert.rows.size(); ++r) {
    const auto& values = insert.rows[r];
    // Checked before the inner loop, which indexes `values` by column position and would run past
    // a short row. Rows are counted from 1 in the message: a second row with one value for two
    // columns reads `row 2 has 1 value(s) for 2 column(s)`.
    if (values.size() != columns.size()) {
      return std::unexpected(LangError::syntax(
          fmt::format("row {} has {} value(s) for {} column(s) of `{}`", r + 1, values.size(), columns.size(), display),
          0));
    }
    json::JsonValue row = json::JsonValue::object();
    for (size_t c = 0; c < columns.size(); ++c) {
      row[columns[c]] =
          LANG_TRY(bind_edge_end_key(ctx, target.collection, target.binding.references, columns[c], values[c]));
    }
    out.rows.push_back(std::move(row));
  }
  // ON CONFLICT without a target skips the key comparison, but its action is still recorded.
  // Without the clause `on_conflict` is left as it was constructed.
  if (insert.on_conflict) {
    if (!insert.on_conflict->target.empty()) {
      LANG_TRY_VOID(check_conflict_target(target, insert.on_conflict->target, display));
    }
    out.on_conflict = conflict_action(insert.on_conflict->action);
  }
  return out;
}

LangResult<WriteStatement::EdgeUpdate> compile_edge_update(CompileCtx& ctx, const EdgeTableTarget& target,
                                                           const sql::UpdateStatement& update) {
  const std::string display = display_relation_name(update.table);
  WriteStatement::EdgeUpdate out;
  out.collection = target.collection;
  out.patch = json::JsonValue::object();
  for (const sql::Assignment& assignment : update.assignments) {
    // An assignment holds either a plain operand or a row expression. Only the operand can be
    // bound at compile time; an expression would need the edge's current values.
    const auto* operand = std::get_if<sql::Operand>(&assignment.value.value);
    if (!operand) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "UPDATE {} SET {} = <expression>: an edge's property takes a value; a row expression over the edge has no "
          "atomic",
          display, assignment.column)));
    }
    // Uses the same binding as INSERT and WHERE. A null stays in the patch as a null, since there
    // it means removing the property, not leaving it alone. Whether the column may be set at all
    // is not decided here.
    out.patch[assignment.column] =
        LANG_TRY(bind_edge_end_key(ctx, target.collection, target.binding.references, assignment.column, *operand));
  }
  out.selector =
      LANG_TRY(compile_edge_where(ctx, target.collection, display, target.binding.references, update.conjuncts));
  return out;
}

LangResult<WriteStatement::EdgeDelete> compile_edge_delete(CompileCtx& ctx, const EdgeTableTarget& target,
                                                           const sql::DeleteStatement& del) {
  const std::string display = display_relation_name(target.table);
  // CASCADE is refused outright instead of ignored, so the caller is not left thinking that more
  // than the edges was removed.
  if (del.cascade) {
    return std::unexpected(
        LangError::unsupported(fmt::format("DELETE FROM {} ... CASCADE: deleting an edge removes nothing else",
                                           display)));
  }
  WriteStatement::EdgeDelete out;
  out.collection = target.collection;
  out.selector = LANG_TRY(compile_edge_where(ctx, target.collection, display, target.binding.references, del.conjuncts));
  return out;
}

LangResult<WriteStatement::CreatePropertyGraph> compile_property_graph(CompileCtx& ctx,
                                                                       const sql::ddl::PropertyGraph& graph) {
  // A graph exists here exactly when some edge table is recorded under its name. That one lookup
  // decides both refusals: ALTER needs a non-empty result, CREATE an empty one.
  const auto recorded = LANG_TRY(from_engine(ctx.database.edge_tables_of_graph(graph.name)));
  if (graph.alter && recorded.empty()) {
    return std::unexpected(LangError::sql(fmt::format("property graph `{}` does not exist", graph.name), "42704"));
  }
  if (!graph.alter && !recorded.empty()) {
    return std::unexpected(LangError::sql(fmt::format("property graph `{}` already exists", graph.name), "42P07"));
  }
  // ALTER is exempt because the check above has already shown that its graph has recorded edge
  // tables.
  if (!graph.alter && graph.edge_tables.empty()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "CREATE PROPERTY GRAPH {} with no EDGE TABLES: a property graph here is recorded by the edge tables it "
        "declares, over the base graph, so one with none has nothing to hold it",
        graph.name)));
  }
  // Collected before the edge tables because check_graph_end looks both ends up in this list. The
  // ids come from this statement's VERTEX TABLES, for ALTER as well as for CREATE.
  std::vector<uint32_t> vertex_tables;
  for (const std::string& table : graph.vertex_tables) {
    const auto found = LANG_TRY(lookup_collection(ctx.database, table));
    if (!found) {
      return std::unexpected(LangError::engine(fmt::format("no table named `{}`", display_relation_name(table))));
    }
    // The table is known to exist by now, so a target found here means it is an edge table listed
    // under the wrong heading.
    if (LANG_TRY(edge_table_target(ctx.database, table))) {
      return std::unexpected(LangError::engine(
          fmt::format("`{}` is an edge table: list it under EDGE TABLES", display_relation_name(table))));
    }
    vertex_tables.push_back(*found);
  }
  WriteStatement::CreatePropertyGraph out;
  out.graph = graph.name;
  for (const sql::ddl::EdgeTableDef& def : graph.edge_tables) {
    const std::string display = display_relation_name(def.table);
    // The checks run from general to specific, so that a missing table, an ordinary table and an
    // already declared edge table each get their own message. `target` may be dereferenced only
    // after the second check.
    if (!LANG_TRY(lookup_collection(ctx.database, def.table))) {
      return std::unexpected(LangError::engine(fmt::format("no table named `{}`", display)));
    }
    const auto target = LANG_TRY(edge_table_target(ctx.database, def.table));
    if (!target) {
      return std::unexpected(LangError::engine(fmt::format(
          "`{}` is not an edge table: an edge table is a table whose REFERENCES columns name the rows its edges join",
          display)));
    }
    // A binding that is already set belongs to an earlier graph definition, and the label recorded
    // with it is not replaced.
    if (target->binding.binding) {
      return std::unexpected(LangError::engine(fmt::format(
          "`{}` is already declared by a property graph: an edge table has one label, for good "
          "(docs/core/EDGE_TABLES.md §2.3)",
          display)));
    }
    LANG_TRY_VOID(check_graph_end(ctx, "SOURCE", def.source, *target, vertex_tables));
    LANG_TRY_VOID(check_graph_end(ctx, "DESTINATION", def.destination, *target, vertex_tables));
    // Stores the two key columns by name and the table by id. Without a LABEL the result of
    // bare_relation_name serves as the label.
    out.edge_tables.push_back({def.source.key_column, def.destination.key_column, target->collection,
                               def.label ? *def.label : bare_relation_name(def.table)});
  }
  // Reached only when every table has passed, so a refused definition leaves no notice behind.
  ctx.notices.push_back(fmt::format(
      "property graph `{0}` is a definition over the base graph: GRAPH_TABLE ({0} ...) walks the base graph, and a "
      "label outside the graph's tables is not refused (docs/core/EDGE_TABLES.md §5.2)",
      graph.name));
  return out;
}

}  // namespace dravino::lang::compile
