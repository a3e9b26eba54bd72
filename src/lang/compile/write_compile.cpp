/*
 * Compiles the four write statements into their WriteStatement forms: the table is resolved to a
 * collection, values are bound to the facts of their columns, and WHERE conjuncts become filters.
 * Field values pass through bind_written_value and keys through compile_key_operand. Both record a
 * WriteSlot for a bare parameter, whose position says which row or SET entry it belongs to. The
 * order of the steps decides which error a faulty statement reports.
 */
#include "lang/compile/write_compile.h"

#include <fmt/format.h>

#include <algorithm>

#include "lang/compile/column_binding.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/constant.h"
#include "lang/compile/relations.h"
#include "lang/compile/row_scope.h"
#include "lang/compile/where.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

constexpr std::string_view kKeyFold = "text read into the plan";
constexpr std::string_view kKeyColumn = "_key";

LangError key_assignment_refusal() {
  return LangError::unsupported(
      "UPDATE ... SET _key = ...: the external key is the row's identity; a new key is a new row (INSERT) and the "
      "old one is a DELETE");
}

// Whether evaluating the operand draws fresh random bytes, at any depth of
// its calls: such a value is evaluated for every row it is written into.
bool draws_randomness(const sql::Operand& operand) {
  const auto* call = operand.as<sql::Operand::Call>();
  if (!call) return false;
  // Matched by exact name, so another function that returns fresh random bytes must be added here,
  // or one value would be shared by all rows.
  if (call->call->name == "gen_random_bytes" || call->call->name == "gen_salt") return true;
  // The search goes through the arguments, so crypt('x', gen_salt('bf')) counts as random although
  // crypt itself is not listed.
  return std::ranges::any_of(call->call->args, draws_randomness);
}

// Yields one filter for each top-level conjunct, in order. Without a WHERE clause the list is
// empty.
LangResult<std::vector<CompiledFilter>> compile_conjuncts(CompileCtx& ctx, uint32_t collection,
                                                          std::span<const sql::WhereExpr> conjuncts) {
  std::vector<CompiledFilter> filters;
  filters.reserve(conjuncts.size());
  for (const auto& conjunct : conjuncts) filters.push_back(LANG_TRY(compile_where(ctx, collection, conjunct)));
  return filters;
}

// A value a row write stores, bound to its column by `facts`. A bare
// parameter notes no fold and leaves a slot at `position`, which a re-bind
// fills in place; any other operand that needs binding notes its fold.
LangResult<JsonValue> bind_written_value(CompileCtx& ctx, const ColumnFacts& facts, std::string_view column,
                                         const sql::Operand& operand, uint32_t position,
                                         std::vector<WriteSlot>& slots) {
  if (!operand.as<sql::Operand::Param>()) return bind_column_value(ctx, facts, column, operand);
  JsonValue value = LANG_TRY(bind_column_facts(ctx.bind_context(), facts, operand, column));
  // Recorded after the bind has succeeded. The slot keeps the operand with the column's facts and
  // name, which is what binding it again takes.
  slots.push_back(WriteSlot{operand, facts, std::string(column), position});
  return value;
}

}  // namespace

LangResult<WriteStatement::Insert> compile_insert(CompileCtx& ctx, const sql::InsertStatement& insert) {
  const std::string display = display_relation_name(insert.table);
  const uint32_t collection = LANG_TRY(resolve_collection(ctx.database, insert.table));
  auto key_at = std::ranges::find(insert.columns, kKeyColumn);
  std::string_view key_column = kKeyColumn;
  // When `_key` is not named this is the column count, one past the last value, until the branch
  // below sets it to 0.
  size_t key_position = static_cast<size_t>(key_at - insert.columns.begin());
  const bool key_is_column = key_at == insert.columns.end();
  if (key_is_column) {
    // front() needs at least one column, which is a precondition of this function.
    const std::string& first = insert.columns.front();
    const engine::store::Kind kind = LANG_TRY(find_column(ctx.database, collection, first));
    if (kind != engine::store::Kind::Text) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "INSERT INTO {} names no `{}` and its first column `{}` is not TEXT: `Database::put` takes a string key, so "
          "either name `{}` or put the TEXT PRIMARY KEY first",
          display, kKeyColumn, first, kKeyColumn)));
    }
    ctx.notices.push_back(fmt::format(
        "INSERT INTO {}: the external key comes from `{}`, the first column; the value is ALSO stored as that "
        "declared field (virodu50d deviation 13)",
        display, first));
    // A view into the statement's own column list, which outlives this call.
    key_column = first;
    key_position = 0;
  }

  WriteStatement::Insert out;
  out.collection = collection;
  out.rows.reserve(insert.rows.size());
  // Each column is looked up once, when the first row reaches it.
  std::vector<std::optional<ColumnFacts>> facts(insert.columns.size());
  for (const auto& row : insert.rows) {
    // The index this row will have in out.rows, taken before the row is pushed; every slot of the
    // row carries it.
    const auto position = static_cast<uint32_t>(out.rows.size());
    // The key is compiled before the fields, so its error is reported first and its slot precedes
    // the row's field slots.
    InsertRow compiled{LANG_TRY(compile_key_operand(ctx, row[key_position], position, out.slots)), JsonValue::object()};
    for (size_t i = 0; i < insert.columns.size(); ++i) {
      const std::string& column = insert.columns[i];
      // Skips a column named `_key` but not a first column serving as the key. That one is bound a
      // second time as a field, so a parameter there leaves two slots, one for the key and one for
      // the document.
      if (column == kKeyColumn) continue;
      if (!facts[i]) facts[i] = LANG_TRY(lookup_column(ctx.database, collection, column));
      compiled.document[column] = LANG_TRY(bind_written_value(ctx, *facts[i], column, row[i], position, out.slots));
    }
    out.rows.push_back(std::move(compiled));
  }

  if (!insert.on_conflict) return out;
  const sql::OnConflict& conflict = *insert.on_conflict;
  // For INSERT INTO t (id, name) the key column is `id`, so ON CONFLICT (id) and ON CONFLICT
  // (_key) are accepted and ON CONFLICT (name) is refused.
  if (conflict.target.size() != 1 || (conflict.target[0] != kKeyColumn && conflict.target[0] != key_column)) {
    return std::unexpected(LangError::unsupported(
        fmt::format("ON CONFLICT ({}) on `{}`: the conflict target of a table of rows is its key, `{}`",
                    fmt::join(conflict.target, ", "), display, kKeyColumn)));
  }
  if (std::holds_alternative<sql::ConflictAction::DoNothing>(conflict.action.value)) {
    out.on_conflict.value = InsertConflict::DoNothing{};
    return out;
  }
  const auto& columns = std::get<sql::ConflictAction::DoUpdate>(conflict.action.value).columns;
  for (const auto& column : columns) {
    // Both names are refused, since changing the column that supplied the key would leave the
    // stored field at odds with it.
    if (column == kKeyColumn || column == key_column) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "ON CONFLICT DO UPDATE SET {}: the key is the row's identity; a new key is a new row", column)));
    }
  }
  out.on_conflict.value = InsertConflict::DoUpdate{columns};
  return out;
}

LangResult<WriteStatement::Update> compile_update(CompileCtx& ctx, const sql::UpdateStatement& update) {
  WriteStatement::Update out;
  out.collection = LANG_TRY(resolve_collection(ctx.database, update.table));
  StatementRowScope scope(ctx, engine::store::CollectionId{out.collection});
  for (const auto& assignment : update.assignments) {
    if (assignment.column == "_id" || assignment.column == kKeyColumn) {
      return std::unexpected(key_assignment_refusal());
    }
    const ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, out.collection, assignment.column));
    SetEntry entry{assignment.column, SetEntry::Constant{}};
    if (const auto* expr = std::get_if<sql::ParsedRowExpr>(&assignment.value.value)) {
      // All assignments share out.input_columns, so it gathers the inputs of every SET expression
      // in the statement.
      entry.value = SetEntry::Expr{facts.kind, LANG_TRY(compile_row_expr(scope, *expr, out.input_columns))};
    } else {
      // The position below is the index in out.sets, where expression entries count too: an
      // expression followed by a parameter gives the parameter position 1.
      const auto& operand = std::get<sql::Operand>(assignment.value.value);
      // Bound once here even when it is drawn again per row, so a value
      // that can never fit fails before any row is read.
      const auto position = static_cast<uint32_t>(out.sets.size());
      JsonValue bound =
          LANG_TRY(bind_written_value(ctx, facts, assignment.column, operand, position, out.slots));
      if (draws_randomness(operand)) {
        // Evaluation happens later, once per row, so the entry keeps the operand and its own copy
        // of the parameters. The value bound above is dropped.
        entry.value = SetEntry::Drawn{operand, std::vector<value::ParamValue>(ctx.params.begin(), ctx.params.end())};
      } else {
        entry.value = SetEntry::Constant{std::move(bound)};
      }
    }
    out.sets.push_back(std::move(entry));
  }
  // Compiled last, so an error in SET is reported before one in WHERE.
  out.filters = LANG_TRY(compile_conjuncts(ctx, out.collection, update.conjuncts));
  return out;
}

LangResult<WriteStatement::UpdateKey> compile_update_by_key(CompileCtx& ctx, const sql::UpdateKeyStatement& update) {
  WriteStatement::UpdateKey out;
  out.collection = LANG_TRY(resolve_collection(ctx.database, update.table));
  out.patch = JsonValue::object();
  for (const auto& [column, operand] : update.values) {
    if (column == kKeyColumn) return std::unexpected(key_assignment_refusal());
    const ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, out.collection, column));
    // The patch is a single document, so the position is 0 for each value and the column name
    // tells the slots apart.
    out.patch[column] = LANG_TRY(bind_written_value(ctx, facts, column, operand, 0, out.slots));
  }
  out.key = LANG_TRY(compile_key_operand(ctx, update.key, 0, out.slots));
  return out;
}

LangResult<std::string> compile_key_operand(CompileCtx& ctx, const sql::Operand& operand, uint32_t position,
                                            std::vector<WriteSlot>& slots) {
  if (operand.as<sql::Operand::Param>()) {
    std::string key = LANG_TRY(eval_text_constant(ctx.bind_context(), operand));
    // No facts and an empty column name set a key's slot apart from a field's slot at the same
    // position.
    slots.push_back(WriteSlot{operand, std::nullopt, {}, position});
    return key;
  }
  // Any operand other than a bare parameter gets no slot, so its text stays fixed in the plan.
  ctx.note_prepare_fold(operand, kKeyFold);
  return eval_text_constant(ctx.bind_context(), operand);
}

LangResult<WriteStatement::Delete> compile_delete(CompileCtx& ctx, const sql::DeleteStatement& del) {
  if (!del.table) return std::unexpected(from_all_refusal("DELETE FROM ALL"));
  WriteStatement::Delete out;
  out.collection = LANG_TRY(resolve_collection(ctx.database, *del.table));
  out.cascade = del.cascade;
  // A missing predicate is allowed and gets a notice, not an error; the filter list then stays
  // empty.
  if (del.conjuncts.empty()) {
    ctx.notices.push_back(fmt::format(
        "DELETE FROM {} names no predicate, so every row of the collection matches and the candidate walk is the "
        "entity cursor -- a SCAN by definition (QL_CONTRACT §6). `DROP TABLE` removes the collection itself in "
        "bounded, resumable steps.",
        display_relation_name(*del.table)));
  }
  out.filters = LANG_TRY(compile_conjuncts(ctx, out.collection, del.conjuncts));
  return out;
}

}  // namespace dravino::lang::compile
