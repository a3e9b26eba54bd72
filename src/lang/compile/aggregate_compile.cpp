/*
 * Turns a SELECT that folds rows into a CompiledAggregate, or answers NotAggregate when nothing in
 * the statement folds. compile_aggregate fills one result in a fixed order: collection, filters,
 * group key, select list, HAVING, group order, driver. Later steps read what earlier ones stored:
 * the select list is checked against the group key, HAVING looks for accumulators the select list
 * made, and the group order walks the outputs by position. Accumulators are referred to by their
 * index in one vector that is only appended to, so a stored index stays valid. The first error
 * ends the compilation.
 */
#include "lang/compile/aggregate_compile.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/engine/store/kind.h"
#include "lang/compile/bind.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/expr_text.h"
#include "lang/compile/relations.h"
#include "lang/compile/select_compile.h"
#include "lang/compile/where.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::IndexFamily;
using engine::catalog::IndexState;
using engine::store::Kind;
using sql::AggregateFunction;
using sql::SelectExpr;

LangError unsupported(std::string text) { return LangError::unsupported(std::move(text)); }

// HAVING alone is enough to fold: without GROUP BY or DISTINCT the key is then None and all the
// rows form one group.
bool folds(const sql::SelectStatement& select) {
  const bool has_aggregate =
      std::ranges::any_of(select.items, [](const sql::SelectItem& i) { return i.expr.as<SelectExpr::Aggregate>(); });
  return has_aggregate || select.distinct || select.group_by || !select.having.empty();
}

// The key column of a group key; empty for None.
std::string_view key_column(const GroupKey& key) {
  // Index, Column and Divided each have a `column` member, so one generic arm serves them. The
  // view points into `key` and must not outlive it or a change of its value.
  return std::visit(Overloaded{
                        [](const GroupKey::None&) { return std::string_view(); },
                        [](const auto& k) { return std::string_view(k.column); },
                    },
                    key.value);
}

// Settles how one plain column is grouped and, as a side effect, sets `key_rendering` on `out`. A
// ready scalar index is preferred and the stored value is the fallback, so a column without an
// index is accepted here, unlike under a divided key.
LangResult<GroupKey> keyed_by_column(CompileCtx& ctx, CompiledAggregate& out, const std::string& column) {
  const ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, out.collection, column));
  // Any temporal type other than DATE is shown as a timestamp. A column with no temporal type
  // keeps the default, Integer.
  if (facts.temporal_type) {
    out.key_rendering = *facts.temporal_type == "DATE" ? KeyRendering::Date : KeyRendering::Timestamp;
  }
  if (auto index = LANG_TRY(ready_scalar_index(ctx, out.collection, column))) return GroupKey{GroupKey::Index{column, *index}};
  return GroupKey{GroupKey::Column{column}};
}

// DISTINCT and GROUP BY end in the same GroupKey: `SELECT DISTINCT city` gets the key that `GROUP
// BY city` would get.
LangResult<GroupKey> compile_group_key(CompileCtx& ctx, const sql::SelectStatement& select, CompiledAggregate& out) {
  if (select.distinct && select.group_by) {
    return std::unexpected(unsupported(
        "SELECT DISTINCT with GROUP BY: DISTINCT is a group with no accumulators, so writing both names the group "
        "twice"));
  }
  if (select.distinct) {
    if (select.items.empty()) return std::unexpected(unsupported("SELECT DISTINCT names no column"));
    // The form of the items is checked before their number, so `DISTINCT a, count(*)` gets the
    // message about accumulators, and only a list of plain columns reaches the composite-key
    // refusal. After both checks `front()` is known to be a plain column.
    for (const sql::SelectItem& item : select.items) {
      if (!item.expr.as<SelectExpr::Column>()) {
        return std::unexpected(unsupported("SELECT DISTINCT takes one column: it is a group with no accumulators"));
      }
    }
    if (select.items.size() > 1) {
      return std::unexpected(LangError::refused(
          "DISTINCT <two columns>",
          "QL_CONTRACT §4.7: DISTINCT is a group with no accumulators, and GROUP BY takes ONE key; a composite key "
          "has no atomic.",
          Tier::Three));
    }
    return keyed_by_column(ctx, out, select.items.front().expr.as<SelectExpr::Column>()->name);
  }
  if (!select.group_by) return GroupKey{GroupKey::None{}};
  const sql::GroupKey& by = *select.group_by;
  // A divided key does not pass through keyed_by_column, so `key_rendering` stays Integer and the
  // quotient is shown as a number.
  if (!by.divisor) return keyed_by_column(ctx, out, by.column);
  const Kind kind = LANG_TRY(find_column(ctx.database, out.collection, by.column));
  // Only an Int column is looked up; another Kind counts as having no index and ends in the same
  // refusal. Ascending index order keeps equal quotients together: -12, -3, 7, 12 over 10 give -1,
  // 0, 0, 1, so no group comes back once the quotient has moved on.
  const auto index = kind == Kind::Int ? LANG_TRY(ready_scalar_index(ctx, out.collection, by.column)) : std::nullopt;
  if (!index) {
    return std::unexpected(LangError::refused(
        "GROUP BY <expression>",
        "QL_CONTRACT §4.7: `GROUP BY col / n` is accepted only when it can be computed INDEX-SIDE from the posting -- "
        "an Int scalar index on the column, whose own order the truncating division is monotone in. Without one, "
        "write `GROUP BY col` with a range filter instead; an expression folded over rows would be a scan wearing a "
        "group key's clothes.",
        Tier::Two));
  }
  return GroupKey{GroupKey::Divided{by.column, *by.divisor, *index}};
}

// Checks one select item against the group key already in `out` and tells where its value comes
// from. An aggregate also appends its accumulator to `out`, so the items have to be compiled in
// select-list order.
LangResult<AggregateOutput> compile_output(CompileCtx& ctx, CompiledAggregate& out, const sql::SelectItem& item) {
  const bool keyed = !std::holds_alternative<GroupKey::None>(out.group_key.value);
  // There is one group key, so its index carries no information and stays 0.
  const AggregateOutput key_output{AggregateOutput::Kind::GroupKey, 0};
  return std::visit(
      Overloaded{
          [&](const SelectExpr::Star&) -> LangResult<AggregateOutput> {
            return std::unexpected(unsupported("SELECT * with an aggregate: a folded answer has no row to expand"));
          },
          [&](const SelectExpr::Id&) -> LangResult<AggregateOutput> {
            return std::unexpected(unsupported(
                "an entity id or external key with an aggregate: a group is not a row and has neither"));
          },
          [&](const SelectExpr::Key&) -> LangResult<AggregateOutput> {
            return std::unexpected(unsupported(
                "an entity id or external key with an aggregate: a group is not a row and has neither"));
          },
          [&](const SelectExpr::Column& c) -> LangResult<AggregateOutput> {
            if (!keyed) {
              return std::unexpected(unsupported(fmt::format(
                  "`{}` is neither an aggregate nor a GROUP BY key: a statement that folds rows can only report what "
                  "is the same for every row of a group",
                  c.name)));
            }
            if (c.name != key_column(out.group_key)) {
              return std::unexpected(unsupported(fmt::format(
                  "`{}` is not the GROUP BY key `{}`: a statement that folds rows can only report the key it grouped by",
                  c.name, key_column(out.group_key))));
            }
            return key_output;
          },
          [&](const SelectExpr::Divided& d) -> LangResult<AggregateOutput> {
            if (!keyed) {
              return std::unexpected(
                  unsupported(fmt::format("`{} / {}` is neither an aggregate nor a GROUP BY key", d.column, d.divisor)));
            }
            const auto* divided = std::get_if<GroupKey::Divided>(&out.group_key.value);
            // Column and divisor both have to match: under `GROUP BY age / 10` the item `age / 5`
            // is refused, and so is `age / 10` when the key is plain `age`.
            if (!divided || divided->column != d.column || divided->divisor != d.divisor) {
              return std::unexpected(unsupported(fmt::format(
                  "`{} / {}` is not the GROUP BY key: a statement that folds rows can only report the key it grouped by",
                  d.column, d.divisor)));
            }
            return key_output;
          },
          [&](const SelectExpr::OrderValue& o) -> LangResult<AggregateOutput> {
            return std::unexpected(unsupported(fmt::format(
                "{} with an aggregate: the only expressions a folded answer reports are its group key and its "
                "accumulators",
                o.label)));
          },
          [&](const SelectExpr::Function& f) -> LangResult<AggregateOutput> {
            return std::unexpected(unsupported(fmt::format(
                "`{}` in a folded answer: QL_CONTRACT §4.1 and §4.2 make a function over projected values a ROW "
                "function, and a folded answer returns groups, not rows. Group by the value the function computes "
                "(`GROUP BY col`), or select the function without folding",
                render_row_expr(*f.expr))));
          },
          [&](const SelectExpr::Aggregate& a) -> LangResult<AggregateOutput> {
            // Repeated aggregates are not merged. For `SELECT city, count(*), sum(x)` the outputs
            // are the key, accumulator 0 and accumulator 1: the index counts accumulators, not
            // select items.
            out.accumulators.push_back(LANG_TRY(compile_accumulator(ctx, out.collection, a.function, a.argument)));
            return AggregateOutput{AggregateOutput::Kind::Accumulator, out.accumulators.size() - 1};
          },
      },
      item.expr.value);
}

// Reuses an accumulator with the same function and argument, and otherwise appends one that no
// output column refers to.
LangResult<HavingTest> compile_having(CompileCtx& ctx, CompiledAggregate& out, const sql::HavingTerm& term) {
  auto same = std::ranges::find_if(out.accumulators, [&](const Accumulator& a) {
    return a.function == term.function && a.argument == term.argument;
  });
  // Taken before the push: with no match the distance to end() is the old size, which is the slot
  // the new accumulator gets. With count(*) and sum(x) present, `HAVING max(y) > 3` gets position
  // 2. The push may move the vector's storage, so `same` is not used after it.
  uint64_t position = static_cast<uint64_t>(same - out.accumulators.begin());
  if (same == out.accumulators.end()) {
    out.accumulators.push_back(LANG_TRY(compile_accumulator(ctx, out.collection, term.function, term.argument)));
  }
  // A HavingTest holds its bound as a double. min and max return a value of the column itself, so
  // over a Text column there would be no number to compare with.
  if ((term.function == AggregateFunction::Min || term.function == AggregateFunction::Max) && term.argument &&
      LANG_TRY(find_column(ctx.database, out.collection, *term.argument)) == Kind::Text) {
    return std::unexpected(unsupported(fmt::format("HAVING {}({}) compares numbers, and this accumulator's value is text",
                                                   sql::aggregate_function_name(term.function), *term.argument)));
  }
  ctx.note_prepare_fold(term.value, "a number read into the plan");
  const double value = LANG_TRY(bind_number(ctx.bind_context(), term.value));
  return HavingTest{position, term.op, value};
}

// The groups' order: the key ascending unless an accumulator is named.
LangResult<void> compile_group_order(const sql::SelectStatement& select, CompiledAggregate& out) {
  // The defaults in `out` already mean key order, so a statement without ORDER BY records nothing.
  if (!select.order_by) return {};
  const auto* by = select.order_by->as<sql::OrderKey::Column>();
  if (!by) {
    return std::unexpected(unsupported(
        "ORDER BY on a folded answer takes the group key or an aggregate alias; a distance, a vector or a BM25 "
        "ranking ranks ROWS"));
  }
  const bool keyed = !std::holds_alternative<GroupKey::None>(out.group_key.value);
  // The key's own column name is tried first and wins over a select item whose alias is the same
  // word.
  bool names_key = keyed && by->column == key_column(out.group_key);
  std::optional<uint64_t> accumulator;
  // outputs[i] belongs to items[i], since one output is pushed per item. Only select items are
  // searched, so an accumulator added for HAVING alone cannot be named here. The first match ends
  // the loop.
  for (size_t i = 0; i < select.items.size() && !names_key && !accumulator; ++i) {
    const sql::SelectItem& item = select.items[i];
    const AggregateOutput& output = out.outputs[i];
    const auto* aggregate = item.expr.as<SelectExpr::Aggregate>();
    // An alias hides the function name: `count(*) AS n` answers to `n` and not to `count`. Without
    // aliases, `sum` in `sum(a), sum(b)` means the first one.
    const bool named = item.alias ? *item.alias == by->column
                                  : aggregate && sql::aggregate_function_name(aggregate->function) == by->column;
    if (!named) continue;
    // An aliased key is still the key: with `SELECT city AS c` and `GROUP BY city`, `ORDER BY c`
    // is key order.
    if (output.kind == AggregateOutput::Kind::GroupKey) names_key = true;
    else accumulator = output.index;
  }
  if (names_key) {
    if (!select.order_by->descending) return {};
    return std::unexpected(unsupported(
        "ORDER BY <group key> DESC: the groups arrive in the driving index's own ASCENDING order, and reversing them "
        "would mean holding every group to turn it round -- which is the hashed shape's sort, and it sorts by an "
        "accumulator, not by the key"));
  }
  if (!accumulator) {
    return std::unexpected(unsupported(fmt::format(
        "ORDER BY `{}`: a folded answer is ordered by its group key or by one of its own aggregate aliases", by->column)));
  }
  out.order_by_accumulator = true;
  out.descending = select.order_by->descending;
  out.order_accumulator = *accumulator;
  return {};
}

}  // namespace

LangResult<std::optional<uint64_t>> ready_scalar_index(CompileCtx& ctx, uint32_t collection, std::string_view column) {
  for (const auto& index : *LANG_TRY(ctx.indexes(collection))) {
    // An index over an expression is passed over, because its keys need not be the column's own
    // values.
    if (index.field == column && index.family == IndexFamily::Scalar && !index.expression &&
        index.lifecycle.state == IndexState::Ready) {
      return index.id;
    }
  }
  return std::nullopt;
}

// Picks what the accumulator reads: no column for `*`, the ready scalar index when there is one,
// otherwise the stored column. A missing index therefore changes the source and is not an error.
// count, min and max are not limited to numeric columns here.
LangResult<Accumulator> compile_accumulator(CompileCtx& ctx, uint32_t collection, AggregateFunction function,
                                            const std::optional<std::string>& argument) {
  Accumulator out;
  out.function = function;
  out.argument = argument;
  if (!argument) {
    if (function != AggregateFunction::Count) {
      return std::unexpected(unsupported(fmt::format("{}(*) is not a function", sql::aggregate_function_name(function))));
    }
    out.source = Accumulator::CountStar{};
    return out;
  }
  const Kind kind = LANG_TRY(find_column(ctx.database, collection, *argument));
  if ((function == AggregateFunction::Sum || function == AggregateFunction::Avg) && kind != Kind::Int &&
      kind != Kind::Real) {
    return std::unexpected(unsupported(fmt::format("{}({}): sum and avg take a numeric column",
                                                   sql::aggregate_function_name(function), *argument)));
  }
  if (auto index = LANG_TRY(ready_scalar_index(ctx, collection, *argument))) {
    out.source = Accumulator::Index{*index};
  } else {
    out.source = Accumulator::Column{*argument};
  }
  return out;
}

LangResult<AggregateCompilation> compile_aggregate(CompileCtx& ctx, const sql::SelectStatement& select) {
  if (!folds(select)) return NotAggregate{};
  if (!select.relation) {
    return std::unexpected(
        unsupported("an aggregate over FROM ALL: the aggregate atomic folds the candidates of ONE collection's plan"));
  }
  CompiledAggregate out;
  out.limit = select.limit;
  out.collection = LANG_TRY(resolve_collection(ctx.database, *select.relation));
  for (const sql::WhereExpr& conjunct : select.conjuncts) {
    out.filters.push_back(LANG_TRY(compile_where(ctx, out.collection, conjunct)));
  }
  // Has to come before the select list, which is compared with this key. `out` is passed as well
  // as assigned because the call reads its collection and sets `key_rendering`.
  out.group_key = LANG_TRY(compile_group_key(ctx, select, out));
  for (const sql::SelectItem& item : select.items) {
    const AggregateOutput output = LANG_TRY(compile_output(ctx, out, item));
    std::string name;
    // An alias comes first, then the function's name or the column's name: `SELECT sum(x)` yields
    // a column called `sum`.
    if (item.alias) {
      name = *item.alias;
    } else if (const auto* a = item.expr.as<SelectExpr::Aggregate>()) {
      name = sql::aggregate_function_name(a->function);
    } else if (const auto* c = item.expr.as<SelectExpr::Column>()) {
      name = c->name;
    } else {
      // compile_output has refused the remaining kinds by now, so this is a Divided and the
      // pointer is not null. The divisor is left out of the name: `age / 10` is called `age`.
      name = item.expr.as<SelectExpr::Divided>()->column;
    }
    out.columns.push_back(std::move(name));
    out.outputs.push_back(output);
  }
  const bool keyed = !std::holds_alternative<GroupKey::None>(out.group_key.value);
  const bool reports_key = std::ranges::any_of(
      out.outputs, [](const AggregateOutput& o) { return o.kind == AggregateOutput::Kind::GroupKey; });
  // Each output is either the key or an accumulator, so this holds only for an empty select list.
  // The test has to run before HAVING is compiled, since an accumulator added there would hide
  // that nothing is reported.
  if (keyed && !reports_key && out.accumulators.empty()) {
    return std::unexpected(unsupported("GROUP BY with an empty select list reports nothing"));
  }
  for (const sql::HavingTerm& term : select.having) out.having.push_back(LANG_TRY(compile_having(ctx, out, term)));
  LANG_TRY_VOID(compile_group_order(select, out));
  out.driver = driver_for(out.filters);
  return AggregateCompilation{std::move(out)};
}

}  // namespace dravino::lang::compile
