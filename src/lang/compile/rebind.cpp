/*
 * Puts new parameter values into a statement that is already compiled, or compiles it again where
 * that cannot be done. CompiledStatement::rebind asks rebinds_in_place first; a yes leads to
 * rebind_in_place, which finds the payload's kind and walks its filters, ranking or write slots,
 * evaluating each kept operand against one BindContext. A no compiles the kept parsed statement
 * and replaces the plan, its blockers and its notices. Errors travel up as LangResult values and
 * end the walk at the first failure, when the slots visited before it already hold their new
 * values.
 */
#include "lang/compile/rebind.h"

#include "lang/compile/column_binding.h"
#include "lang/compile/compile_statement.h"
#include "lang/compile/constant.h"
#include "lang/compile/prepared_sql.h"
#include "lang/compile/spatial_predicate.h"
#include "core/kernel/fault.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::query::KeyBound;
using engine::query::ScalarBound;
using engine::query::ScalarFilter;

// Shared by the scalar cases where an entry does not fit the compiled condition: a single side on
// an equality, Both on a range, a condition that is neither of the two, or a bound that is
// unbounded.
LangError no_such_position() {
  return LangError::unsupported("a rebind found a scalar slot whose compiled predicate has no such position");
}

// A range bound keeps whether it is inclusive or exclusive; only its value
// changes. An unbounded side has no slot to fill.
LangResult<void> set_bound(ScalarBound& bound, engine::query::ScalarValue value) {
  if (bound.kind == KeyBound::Kind::Unbounded) return std::unexpected(no_such_position());
  bound.value = std::move(value);
  return {};
}

// An entry pairs an operand with the side of the condition it fills. An equality takes Both, a
// range takes Lower or Upper, so a range with parameters at both ends has two entries and needs
// two passes of the loop. The condition keeps its alternative; only the values inside it change.
LangResult<void> rebind_scalar(const BindContext& bind, CompiledFilter::Scalar& leaf) {
  for (const RebindEntry& entry : leaf.rebind) {
    // Binding against the leaf's domain and column comes before the shape checks, so a value that
    // fails to bind is reported ahead of a position that does not fit.
    auto value = LANG_TRY(bind_scalar_value(bind, leaf.domain, entry.operand, leaf.column));
    if (auto* eq = std::get_if<ScalarFilter::Eq>(&leaf.condition.value)) {
      if (entry.side != RebindSide::Both) return std::unexpected(no_such_position());
      eq->value = std::move(value);
      continue;
    }
    // range is null when the condition is neither Eq nor Range, which is why the next test must
    // stand before any use of it.
    auto* range = std::get_if<ScalarFilter::Range>(&leaf.condition.value);
    if (!range || entry.side == RebindSide::Both) return std::unexpected(no_such_position());
    LANG_TRY_VOID(set_bound(entry.side == RebindSide::Lower ? range->lower : range->upper, std::move(value)));
  }
  return {};
}

// The operand is evaluated as text and its bytes become the key. Only the key bytes of a bound are
// replaced, so whatever else the bounds hold stays as compiled.
LangResult<void> rebind_key(const BindContext& bind, CompiledFilter::Key& leaf) {
  for (const RebindEntry& entry : leaf.rebind) {
    const std::string text = LANG_TRY(eval_text_constant(bind, entry.operand));
    const std::vector<uint8_t> key(text.begin(), text.end());
    // The two tests are negative so that Both passes them both and writes the same bytes to lower
    // and upper. Lower passes only this one, Upper only the next.
    if (entry.side != RebindSide::Upper) leaf.lower.key = key;
    if (entry.side != RebindSide::Lower) leaf.upper.key = key;
  }
  return {};
}

// Recurses through rebind_filter, which the header declares and which calls back here for the
// children of And and Or. Children are visited in their stored order.
template <typename Children>
LangResult<void> rebind_all(const BindContext& bind, Children& children) {
  for (auto& child : children) LANG_TRY_VOID(rebind_filter(bind, child));
  return {};
}

// Only an order that kept its operands is bound again; one written with constants has an empty
// rebind and keeps its compiled value. A Rank order hands its whole expression tree to
// rebind_score, and the last arm accepts the orders that have nothing to fill.
LangResult<void> rebind_order(const BindContext& bind, SelectOrder& order) {
  return std::visit(
      Overloaded{
          [&](SelectOrder::Distance& d) -> LangResult<void> {
            if (d.rebind) d.centre = LANG_TRY(bind_point(bind, *d.rebind));
            return {};
          },
          [&](SelectOrder::TextRank& t) -> LangResult<void> {
            if (t.query.rebind) t.query.query = LANG_TRY(bind_text_query_value(bind, *t.query.rebind));
            return {};
          },
          [&](SelectOrder::Vector& v) -> LangResult<void> {
            if (v.rebind) v.vector = LANG_TRY(bind_vector(bind, *v.rebind));
            return {};
          },
          [&](SelectOrder::Rank& r) { return rebind_score(bind, r.expr); },
          [](auto&) -> LangResult<void> { return {}; },
      },
      order.value);
}

// The value of one slot of a row write: the key as text, a column's value
// bound to the column.
LangResult<JsonValue> slot_value(const BindContext& bind, const WriteSlot& slot) {
  // A slot without facts stands for the row key. The result is then a JSON string, which the
  // callers rely on when they take a std::string reference out of it.
  if (!slot.facts) return JsonValue(LANG_TRY(eval_text_constant(bind, slot.operand)));
  return bind_column_facts(bind, *slot.facts, slot.operand, slot.column);
}

// Every slot in the order compilation bound them, then the filters.
LangResult<void> rebind_write(const BindContext& bind, WriteStatement& write) {
  using W = WriteStatement;
  // Slots are stored apart from the values they fill: position picks a row or a SET entry, column
  // names the field. In a two-row insert, a slot with position 1 and no facts replaces the second
  // row's key, while one with facts replaces a single field of that row's document. Values without
  // a slot are constants of the statement and are left alone.
  return std::visit(
      Overloaded{
          [&](W::Insert& insert) -> LangResult<void> {
            for (const WriteSlot& slot : insert.slots) {
              InsertRow& row = insert.rows[slot.position];
              JsonValue value = LANG_TRY(slot_value(bind, slot));
              if (slot.facts) {
                row.document[slot.column] = std::move(value);
              } else {
                row.key = std::move(value.get_ref<std::string&>());
              }
            }
            return {};
          },
          [&](W::UpdateKey& update) -> LangResult<void> {
            for (const WriteSlot& slot : update.slots) {
              JsonValue value = LANG_TRY(slot_value(bind, slot));
              if (slot.facts) {
                update.patch[slot.column] = std::move(value);
              } else {
                update.key = std::move(value.get_ref<std::string&>());
              }
            }
            return {};
          },
          [&](W::DeleteKey& del) -> LangResult<void> {
            for (const WriteSlot& slot : del.slots) {
              // A delete by key has no columns to set, so its slots are read as key text without
              // looking at facts.
              del.key = std::move(LANG_TRY(slot_value(bind, slot)).get_ref<std::string&>());
            }
            return {};
          },
          [&](W::Update& update) -> LangResult<void> {
            for (const WriteSlot& slot : update.slots) {
              // A slot must point at a SET entry compiled as a constant; std::get throws for any
              // other alternative, so compilation has to keep positions and entries in step.
              std::get<SetEntry::Constant>(update.sets[slot.position].value).value = LANG_TRY(slot_value(bind, slot));
            }
            return rebind_all(bind, update.filters);
          },
          [&](W::Delete& del) { return rebind_all(bind, del.filters); },
          [](auto&) -> LangResult<void> {
            // Not reached through rebind, because rebinds_in_place lets a write pass only if
            // writes_rows_in_place accepts its kind.
            kernel::fault("a write re-bound in place is a row write of a table of rows");
          },
      },
      write.value);
}

// The payload holds one alternative, so at most one of these tests succeeds. A select binds its
// filters before its order, and a failing filter leaves the order untouched.
LangResult<void> rebind_in_place(const BindContext& bind, CompiledStatement& compiled) {
  if (auto* select = std::get_if<CompiledSelect>(&compiled.payload)) {
    for (auto& filter : select->filters) LANG_TRY_VOID(rebind_filter(bind, filter));
    return rebind_order(bind, select->order);
  }
  if (auto* aggregate = std::get_if<CompiledAggregate>(&compiled.payload)) {
    for (auto& filter : aggregate->filters) LANG_TRY_VOID(rebind_filter(bind, filter));
  }
  if (auto* explained = std::get_if<ExplainedWrite>(&compiled.payload)) {
    for (auto& filter : explained->filters) LANG_TRY_VOID(rebind_filter(bind, filter));
  }
  if (auto* write = std::get_if<WriteStatement>(&compiled.payload)) return rebind_write(bind, *write);
  // A GQL plan reads its parameters when it runs, which checks their count
  // and kinds.
  if (auto* gql = std::get_if<CompiledGql>(&compiled.payload)) gql->params.assign(bind.params.begin(), bind.params.end());
  // Texts and the other kinds have no slots: the compiler leaves a rebind
  // blocker for every parameter it folds into them.
  return {};
}

}  // namespace

// Each kind accepted here needs its own arm in rebind_write, whose fallback arm is a fault. Kinds
// not listed, new ones included, are compiled again on a rebind.
bool writes_rows_in_place(const WriteStatement& write) {
  switch (write.kind()) {
    case WriteKind::Insert:
    case WriteKind::UpdateKey:
    case WriteKind::DeleteKey:
    case WriteKind::UpdateWhere:
    case WriteKind::DeleteWhere: return true;
    default: return false;
  }
}

// Gives a copy of the kept statement. An insert's copy carries its rows, conflict rule and
// collection but an empty slot list, so the slots stay with the kept statement alone and a rebind
// in place must be done there, before copying. Other payloads are copied whole.
CompiledStatement run_copy(const CompiledStatement& kept) {
  const auto* write = std::get_if<WriteStatement>(&kept.payload);
  const auto* insert = write ? std::get_if<WriteStatement::Insert>(&write->value) : nullptr;
  if (!insert) return kept;
  return CompiledStatement{
      kept.kind, WriteStatement{WriteStatement::Insert{insert->rows, insert->on_conflict, insert->collection, {}}},
      kept.fold_notes};
}

// One blocker is enough to refuse, whatever the statement's kind, since a parameter folded into
// the plan has no slot through which its new value could arrive.
bool rebinds_in_place(const PreparedSql& prepared) {
  if (!prepared.rebind_blockers.empty()) return false;
  switch (prepared.compiled.kind) {
    // Catalog rows are built at prepare: a run with the rows of an earlier
    // catalog would answer stale counts, so they are always built again.
    case CompiledKind::CatalogRows: return false;
    // A row write keeps a slot for each value a parameter gives it; every
    // other write compiles again, so that no parameter value of its first
    // run is ever written again.
    case CompiledKind::Write: return writes_rows_in_place(std::get<WriteStatement>(prepared.compiled.payload));
    default: return true;
  }
}

// And, Or and Not only pass the walk down, while the leaves do the binding. Point and geometry
// leaves rebuild their whole predicate from the kept relation, argument and metres, because a new
// distance or shape changes more than one value. A Semi leaf has nothing to fill.
LangResult<void> rebind_filter(const BindContext& bind, CompiledFilter& node) {
  return std::visit(
      Overloaded{
          [&](CompiledFilter::Scalar& s) { return rebind_scalar(bind, s); },
          [&](CompiledFilter::Point& p) -> LangResult<void> {
            if (p.rebind) p.filter = LANG_TRY(bind_point_filter(bind, p.rebind->relation, p.rebind->argument, p.rebind->metres));
            return {};
          },
          [&](CompiledFilter::Geometry& g) -> LangResult<void> {
            if (g.rebind) {
              g.predicate = LANG_TRY(bind_geometry_predicate(bind, g.rebind->relation, g.rebind->argument, g.rebind->metres));
            }
            return {};
          },
          [&](CompiledFilter::Text& t) -> LangResult<void> {
            if (t.rebind) t.query = LANG_TRY(bind_text_query_value(bind, *t.rebind));
            return {};
          },
          [&](CompiledFilter::Key& k) { return rebind_key(bind, k); },
          [&](CompiledFilter::Or& o) { return rebind_all(bind, o.children); },
          [&](CompiledFilter::And& a) { return rebind_all(bind, a.children); },
          [&](CompiledFilter::Not& n) { return rebind_filter(bind, *n.child); },
          [](CompiledFilter::Semi&) -> LangResult<void> { return {}; },
      },
      node.value);
}

LangResult<void> rebind_score(const BindContext& bind, CompiledRank& node) {
  return std::visit(
      Overloaded{
          [&](CompiledRank::TextRank& t) -> LangResult<void> {
            if (t.query.rebind) t.query.query = LANG_TRY(bind_text_query_value(bind, *t.query.rebind));
            return {};
          },
          [&](CompiledRank::VectorDistance& v) -> LangResult<void> {
            if (v.rebind) v.vector = LANG_TRY(bind_vector(bind, *v.rebind));
            return {};
          },
          [&](CompiledRank::GeoDistance& g) -> LangResult<void> {
            if (g.rebind) g.centre = LANG_TRY(bind_point(bind, *g.rebind));
            return {};
          },
          [&]<typename Node>(Node& n) -> LangResult<void> {
            if constexpr (requires { n.left; }) {
              LANG_TRY_VOID(rebind_score(bind, *n.left));
              return rebind_score(bind, *n.right);
            } else if constexpr (requires { n.arg; }) {
              return rebind_score(bind, *n.arg);
            } else {
              return {};
            }
          },
      },
      node.node);
}

// The in-place path needs no parsed statement; the other path cannot work without one, hence the
// check between them.
LangResult<void> CompiledStatement::rebind(PreparedSql& prepared, engine::database::Database& database,
                                           std::span<const value::ParamValue> params) {
  if (rebinds_in_place(prepared)) return rebind_in_place(BindContext{database, params}, prepared.compiled);
  if (!prepared.statement) {
    return std::unexpected(
        LangError::unsupported("this prepared statement cannot be rebound and did not keep its parsed form"));
  }
  std::vector<std::string> notices;
  // The new plan is built in a local, and prepared is assigned only after success, so a failed
  // compile leaves the earlier plan, blockers and notices in place.
  auto compiled = compile_statement(*prepared.statement, database, params, notices, {}, nullptr);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // The new plan's fold notes become the blockers the next rebind consults. They must be taken
  // before the plan itself is moved, and the clear gives the moved-from list a definite empty
  // state.
  prepared.rebind_blockers = std::move(compiled->fold_notes);
  compiled->fold_notes.clear();
  prepared.compiled = std::move(*compiled);
  prepared.notices = std::move(notices);
  return {};
}

}  // namespace dravino::lang::compile
