// Property graphs and the writes through edge tables. The engine checks a
// row's ends and columns and stores the edges; here the table's identity
// rules are kept: its PRIMARY KEY decides what conflicts, and neither an end
// nor a key column is ever rewritten in place. A rewrite that fails after
// the statement began changing edges poisons the database, which refuses
// every write until a rollback.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <type_traits>

#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_table_rows.h"
#include "lang/lower/write_executor.h"
#include "lang/names.h"
#include "lang/try.h"

namespace dravino::lang::lower {

namespace {

using engine::catalog::ResolvedEdgeTable;
using engine::database::Database;

LangError edge_refusal(std::string text) {
  return engine_error(engine::Error::invalid_input_owned(std::move(text)));
}

// Takes a result that has already been computed, so the write has run by the time this is entered.
// A success passes through unchanged; a failure poisons the database first and then becomes a
// language error. Wrap only calls that may have changed edges or descriptors: around a mere check,
// a refusal would block later writes although nothing was written.
template <typename T>
LangResult<T> poisoned_on_failure(Database& db, engine::Result<T> r) {
  if (!r) {
    db.poison();
    return std::unexpected(engine_error(std::move(r.error())));
  }
  // A void result holds no value to move out, so the choice is made at compile time and `*r` is
  // not instantiated for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

std::string descriptor_display(const engine::catalog::CollectionDescriptor& descriptor) {
  return display_qualified_name(descriptor.schema.value_or(""), descriptor.name);
}

LangResult<std::string> table_display(Database& db, uint32_t collection) {
  return descriptor_display(LANG_TRY(from_engine(db.live_collection(collection))));
}

// The length is compared first, so only four-byte names are lowered. Any casing matches: `Base`
// and `BASE` are refused as a graph name just like `base`.
bool is_word_base(std::string_view name) { return name.size() == 4 && ascii_lower(name) == "base"; }

// Advances `it` to the first name equal to either text.
template <typename It>
bool find_either_name(It& it, It end, std::string_view a, std::string_view b) {
  // `it` is taken by reference and stays on the match. After a false answer it equals `end` and
  // must not be dereferenced.
  for (; it != end; ++it) {
    if (*it == a || *it == b) return true;
  }
  return false;
}

// "Key (a, b)=(x, y)": texts as themselves, other values as JSON, an absent
// column as null.
engine::Error duplicate_key(const ResolvedEdgeTable& table, std::string_view display, const json::JsonValue& row) {
  // Values are collected in key column order, so the nth value printed belongs to the nth column
  // printed. With key columns (a, b, c) and the row {"a": "x", "b": 7}, the message reads Key (a,
  // b, c)=(x, 7, null).
  std::vector<std::string> values;
  for (const auto& column : table.binding.key_columns) {
    const auto member = row.find(column);
    if (member == row.end()) {
      values.emplace_back("null");
    } else if (member->is_string()) {
      values.push_back(member->get<std::string>());
    } else {
      values.push_back(json::render_json(*member));
    }
  }
  // 23505 is the SQLSTATE PostgreSQL gives a unique violation, so clients can recognise the
  // conflict without reading the text.
  return engine::Error::constraint(
      "23505", fmt::format("duplicate key value violates the primary key of `{}`: Key ({})=({}) already exists", display,
                           fmt::join(table.binding.key_columns, ", "), fmt::join(values, ", ")));
}

// Makes one table an edge type of the graph. The tests that need only the statement and the
// table's descriptor come first, so a refusal among them returns before the graph write is begun;
// the label is looked up after that, and the declaration itself comes last.
LangResult<void> declare_edge_table(Database& db, const std::string& graph,
                                    const WriteStatement::CreatePropertyGraph::EdgeTable& entry) {
  LANG_TRY_VOID(store_write_check(db));
  auto descriptor = LANG_TRY(from_engine(db.live_collection(entry.collection)));
  const std::string display = descriptor_display(descriptor);
  if (!descriptor.edge_table) {
    return std::unexpected(edge_refusal(
        fmt::format("`{}` is not an edge table: an edge table is a table with REFERENCES columns", display)));
  }
  // This refers into `descriptor`, which is handed over with std::move to the declaration below,
  // so it must not be read after that call.
  const auto& binding = *descriptor.edge_table;
  if (binding.binding) {
    return std::unexpected(edge_refusal(fmt::format("`{}` is already declared by a property graph", display)));
  }
  if (entry.source_column == entry.destination_column) {
    return std::unexpected(edge_refusal("SOURCE KEY and DESTINATION KEY name one column: an edge has two ends"));
  }
  // size() counts bytes, not characters: a name of 128 two-byte characters measures 256 and is
  // refused.
  if (graph.empty() || graph.size() > 255 || is_word_base(graph)) {
    return std::unexpected(edge_refusal(fmt::format(
        "`{}` cannot name a property graph: a name is 1..255 bytes and `base` is the default graph's", graph)));
  }
  // Both ends are tested against the same list of references, source first, and the message names
  // the first one that is not there.
  for (const std::string* column : {&entry.source_column, &entry.destination_column}) {
    if (std::ranges::find(binding.references, *column, &engine::catalog::EdgeTableReference::column) ==
        binding.references.end()) {
      return std::unexpected(
          edge_refusal(fmt::format("`{}` is not a REFERENCES column of `{}`: an end names a row", *column, display)));
    }
  }
  // A table without a PRIMARY KEY skips this test. Otherwise one end among the key columns is
  // enough: with ends src and dst, a key (src, kind) passes and a key (kind) is refused. The
  // position left in `it` is not used.
  if (!binding.key_columns.empty()) {
    auto it = binding.key_columns.begin();
    if (!find_either_name(it, binding.key_columns.end(), entry.source_column, entry.destination_column)) {
      return std::unexpected(edge_refusal(
          "the PRIMARY KEY names neither end: a key over properties alone needs an index over edge properties "
          "(docs/core/EDGE_TABLES.md §3)"));
    }
  }
  LANG_TRY_VOID(from_engine(db.begin_graph_write()));
  if (LANG_TRY(from_engine(db.edge_type_id(entry.label)))) {
    return std::unexpected(edge_refusal(fmt::format(
        "edge type `{}` already exists: an edge table's label must be new, because edges written without its types "
        "and key cannot be adopted",
        entry.label)));
  }
  // The engine refuses before it writes and poisons a write that fails.
  LANG_TRY_VOID(from_engine(db.declare_edge_type(
      {entry.label, std::move(descriptor), entry.source_column, entry.destination_column, graph})));
  // Has to come after the declaration: a binding resolved earlier describes the table as it stood
  // before it had a label and ends.
  db.forget_edge_table_bindings();
  return {};
}

// ON CONFLICT DO UPDATE over the stored edge: the listed columns take the
// row's values, or go when the row leaves them null.
LangResult<void> update_conflicting_edge(Database& db, const ResolvedEdgeTable& table,
                                         const engine::catalog::EdgeRow& stored, const json::JsonValue& row,
                                         const std::vector<std::string>& columns) {
  // Edits a copy that starts from the stored properties, so columns the SET list leaves out keep
  // their values. An edge whose properties are not an object starts from an empty one. With {"w":
  // 1, "note": "x"} stored, the columns w and note listed and the row {"w": 5}, the result is
  // {"w": 5}.
  json::JsonValue properties = stored.properties.is_object() ? stored.properties : json::JsonValue::object();
  for (const std::string& column : columns) {
    // Identity columns decide which edge this is, so setting one would turn it into a different
    // edge. Returning in the middle of the loop is harmless to the store, since only the local
    // copy has been edited so far.
    if (engine::index::graph::is_edge_identity_column(table, column)) {
      return std::unexpected(
          edge_refusal(fmt::format("ON CONFLICT DO UPDATE SET {0}: `{0}` is part of the edge's identity", column)));
    }
    const auto given = row.find(column);
    // A column that is absent from the row and one given as JSON null are treated alike: both
    // remove the property, so no null is stored for it.
    if (given != row.end() && !given->is_null()) {
      properties[column] = *given;
    } else {
      properties.erase(column);
    }
  }
  // Called for its verdict on the merged properties; the record it returns is dropped. It must
  // precede the write, because a refusal here is an ordinary error, while a failure in
  // update_one_edge poisons the database.
  LANG_TRY_VOID(from_engine(engine::index::graph::edge_table_row_record(table, properties)));
  LANG_TRY_VOID(poisoned_on_failure(db, db.update_one_edge(stored.key, stored.id, properties)));
  return {};
}

}  // namespace

LangResult<WriteOutcome> execute_create_property_graph(WriteStatement::CreatePropertyGraph create, Database& db,
                                                       const std::vector<std::string>& notices) {
  // Entries are declared in the order written and the first refusal ends the statement, so the
  // notice with the count is made only when all of them succeeded.
  for (const auto& entry : create.edge_tables) LANG_TRY_VOID(declare_edge_table(db, create.graph, entry));
  return write_notice(notices, fmt::format("CREATE PROPERTY GRAPH {}: {} edge table(s) declared", create.graph,
                                           create.edge_tables.size()));
}

LangResult<WriteOutcome> execute_drop_property_graph(WriteStatement::DropPropertyGraph drop, Database& db,
                                                     const std::vector<std::string>& notices) {
  LANG_TRY_VOID(store_write_check(db));
  // The graph is found only through the tables that carry its name, so an empty list is what "does
  // not exist" means here.
  const std::vector<uint32_t> tables = LANG_TRY(from_engine(db.edge_tables_of_graph(drop.graph)));
  if (tables.empty()) {
    if (drop.if_exists) {
      return write_notice(notices, fmt::format("DROP PROPERTY GRAPH IF EXISTS {}: no such property graph", drop.graph));
    }
    // 42704 is the SQLSTATE for an undefined object. With IF EXISTS the same situation is a notice
    // and not an error.
    return std::unexpected(LangError::sql(fmt::format("property graph `{}` does not exist", drop.graph), "42704"));
  }
  for (uint32_t table : tables) {
    auto descriptor = LANG_TRY(from_engine(db.live_collection(table)));
    // Only the graph's name is emptied; the binding stays in the descriptor that is written back,
    // and no edge is touched.
    if (descriptor.edge_table && descriptor.edge_table->binding) descriptor.edge_table->binding->property_graph.clear();
    // A descriptor half rewritten leaves the graph's tables disagreeing:
    // nothing more is written until a rollback.
    LANG_TRY_VOID(poisoned_on_failure(db, db.write_collection_descriptor(descriptor)));
  }
  // Runs once all descriptors are rewritten, so that no binding resolved from the old ones, with
  // the graph's name still in them, is used afterwards.
  db.forget_edge_table_bindings();
  return WriteOutcome{WriteOutcome::Rows{0}};
}

// Takes the rows one at a time: resolve the key and properties, look for a stored edge in
// conflict, then insert, update, refuse or skip. The count covers edges inserted and edges
// updated, so one new row, one updated and one skipped by DO NOTHING answer 2.
LangResult<uint64_t> execute_edge_insert(WriteStatement::EdgeInsert insert, Database& db) {
  uint64_t count = 0;
  for (const json::JsonValue& row : insert.rows) {
    LANG_TRY_VOID(store_write_check(db));
    const ResolvedEdgeTable table = LANG_TRY(from_engine(db.edge_table_binding(insert.collection)));
    auto [key, properties] = LANG_TRY(from_engine(db.edge_from_row(table, row)));
    const auto stored = LANG_TRY(from_engine(db.select_edges_by_end(table, key, properties)));
    if (!stored) {
      LANG_TRY_VOID(from_engine(db.insert_edge(table, key, properties)));
      ++count;
      continue;
    }
    const auto& action = insert.on_conflict.value;
    // Without an ON CONFLICT clause a conflict fails the statement. The display name is looked up
    // only on this path, since no other outcome prints it.
    if (std::holds_alternative<compile::InsertConflict::Absent>(action)) {
      const std::string display = LANG_TRY(table_display(db, insert.collection));
      return std::unexpected(engine_error(duplicate_key(table, display, row)));
    }
    // An action that is neither absent nor DO UPDATE falls through: the stored edge stays as it is
    // and the row is not counted.
    if (const auto* update = std::get_if<compile::InsertConflict::DoUpdate>(&action)) {
      LANG_TRY_VOID(update_conflicting_edge(db, table, *stored, row, update->columns));
      ++count;
    }
  }
  return count;
}

// Works in phases: check the patch, read all selected edges, patch them in memory, then write them
// with one call. A property check that fails on the last edge therefore leaves every stored edge
// unchanged.
LangResult<uint64_t> execute_edge_update(WriteStatement::EdgeUpdate update, Database& db) {
  LANG_TRY_VOID(store_write_check(db));
  const ResolvedEdgeTable table = LANG_TRY(from_engine(db.edge_table_binding(update.collection)));
  // Refused before an edge is read, as its EXPLAIN refuses it.
  const std::string display = LANG_TRY(table_display(db, update.collection));
  LANG_TRY_VOID(from_engine(engine::index::graph::check_edge_patch(table, display, update.patch)));
  auto edges = LANG_TRY(from_engine(db.select_edges(table, update.selector)));
  for (auto& edge : edges) {
    if (!edge.properties.is_object()) edge.properties = json::JsonValue::object();
    // A null in the patch removes the property and any other value replaces it: {"w": null, "n":
    // 3} over {"w": 1} gives {"n": 3}.
    for (const auto& [column, value] : update.patch.items()) {
      if (value.is_null()) {
        edge.properties.erase(column);
      } else {
        edge.properties[column] = value;
      }
    }
    // Each edge is checked after patching, since the result depends on what it already held.
    // Moving this behind the write would turn a plain refusal into a poisoned database.
    LANG_TRY_VOID(from_engine(engine::index::graph::edge_table_row_record(table, edge.properties)));
  }
  // The answer is the count update_edges gives. Its failure may come after some edges were
  // rewritten, hence the poisoning.
  return poisoned_on_failure(db, db.update_edges(edges));
}

LangResult<uint64_t> execute_edge_delete(WriteStatement::EdgeDelete del, Database& db) {
  LANG_TRY_VOID(store_write_check(db));
  const ResolvedEdgeTable table = LANG_TRY(from_engine(db.edge_table_binding(del.collection)));
  // The selection is complete before the first delete, so the loop runs over a fixed list that its
  // own deletions cannot alter.
  const auto edges = LANG_TRY(from_engine(db.select_edges(table, del.selector)));
  const bool retire = LANG_TRY(from_engine(db.endpoint_sets_enabled()));
  uint64_t count = 0;
  for (const auto& edge : edges) {
    LANG_TRY_VOID(store_write_check(db));
    const auto header = LANG_TRY(from_engine(db.graph_header()));
    // Edge type ids run from 1 up to, but not including, the header's next id. With next_edge_type
    // at 4, the ids 1 to 3 pass while 0 and 4 are refused.
    if (edge.key.edge_type.value == 0 || edge.key.edge_type.value >= header.next_edge_type) {
      return std::unexpected(edge_refusal("unknown edge type identity"));
    }
    // Unlike an edge type, context 0 is accepted; only the upper bound is tested.
    if (edge.key.context.value >= header.next_context) {
      return std::unexpected(edge_refusal("unknown graph context identity"));
    }
    // An edge no longer stored when its turn comes is passed over, so the count holds only edges
    // this statement removed.
    if (!LANG_TRY(from_engine(db.read_edge_pair(edge.key, edge.id)))) continue;
    LANG_TRY_VOID(poisoned_on_failure(db, db.delete_edges(edge.key, edge.id, retire)));
    ++count;
  }
  return count;
}

}  // namespace dravino::lang::lower
