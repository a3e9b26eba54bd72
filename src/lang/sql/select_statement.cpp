/*
 * Renders the parts of a parsed SELECT as debug text and supplies the lower-case names of the
 * aggregate functions. Each printer appends to the caller's string and clears nothing, so nested
 * values build up one text in the order in which the fields are visited. The variant types are
 * printed by visiting the alternative they hold, the plain records field by field. An aggregate's
 * optional argument goes through a small wrapper, so that select items and HAVING terms show it
 * alike.
 */
#include "lang/sql/select_statement.h"

#include <array>

#include "lang/debug_render.h"
#include "lang/overloaded.h"

namespace dravino::lang::sql {
namespace {

// An aggregate's argument prints as `Star` (count(*)) or `Column("x")`.
struct AggregateArgument {
  // Borrowed, not copied: the wrapper is built inside the printing expression and must not outlive
  // the aggregate or term it refers to.
  const std::optional<std::string>& column;
};

void fmt_debug(const AggregateArgument& argument, std::string& out) {
  if (argument.column) {
    debug_tuple("Column", out, *argument.column);
  } else {
    out += "Star";
  }
}

}  // namespace

// The enum value is the index, so the table must follow the order of AggregateFunction: Count is 0
// and gives `count`, Avg is 4 and gives `avg`. A new enumerator needs an entry in both this table
// and the next, or the lookup runs past the end. The parser also uses these spellings as the ORDER
// BY name of an aggregate without an alias.
std::string_view aggregate_function_name(AggregateFunction function) {
  static constexpr std::array<std::string_view, 5> kNames = {"count", "sum", "min", "max", "avg"};
  return kNames[static_cast<size_t>(function)];
}

void fmt_debug(AggregateFunction function, std::string& out) {
  static constexpr std::array<std::string_view, 5> kNames = {"Count", "Sum", "Min", "Max", "Avg"};
  out += kNames[static_cast<size_t>(function)];
}

void fmt_debug(const SelectExpr& expr, std::string& out) {
  using S = SelectExpr;
  // There is one handler for each alternative and no catch-all, so an alternative added to
  // SelectExpr does not compile until it is given a form here.
  std::visit(Overloaded{
                 [&](const S::Star&) { out += "Star"; },
                 [&](const S::Id&) { out += "Id"; },
                 [&](const S::Key&) { out += "Key"; },
                 [&](const S::Column& c) { debug_tuple("Column", out, c.name); },
                 [&](const S::OrderValue& o) { debug_tuple("OrderValue", out, o.label); },
                 [&](const S::Aggregate& a) {
                   DebugRecord("Aggregate", out)
                       .field("function", a.function)
                       .field("argument", AggregateArgument{a.argument})
                       .close();
                 },
                 [&](const S::Function& f) { debug_tuple("Function", out, f.expr); },
                 [&](const S::Divided& d) {
                   DebugRecord("Divided", out).field("column", d.column).field("divisor", d.divisor).close();
                 },
             },
             expr.value);
}

void fmt_debug(const SelectItem& item, std::string& out) {
  DebugRecord("SelectItem", out).field("expr", item.expr).field("alias", item.alias).close();
}

void fmt_debug(const GroupKey& key, std::string& out) {
  DebugRecord("GroupKey", out).field("column", key.column).field("divisor", key.divisor).close();
}

void fmt_debug(const HavingTerm& term, std::string& out) {
  // `argument` is wrapped so that a missing one prints as `Star` and not as an empty optional, the
  // same as for an aggregate in the select list.
  DebugRecord("HavingTerm", out)
      .field("function", term.function)
      .field("argument", AggregateArgument{term.argument})
      .field("op", term.op)
      .field("value", term.value)
      .close();
}

// Each kind of order prints with its direction, as its last field.
void fmt_debug(const OrderKey& key, std::string& out) {
  using O = OrderKey;
  // The direction belongs to OrderKey and not to the alternatives, so each handler takes it from
  // the outer `key` and its other fields from `k`.
  std::visit(Overloaded{
                 [&](const O::Column& k) {
                   DebugRecord("Column", out).field("column", k.column).field("descending", key.descending).close();
                 },
                 [&](const O::Nearest& k) {
                   DebugRecord("Nearest", out)
                       .field("column", k.column)
                       .field("point", k.point)
                       .field("descending", key.descending)
                       .close();
                 },
                 [&](const O::Vector& k) {
                   DebugRecord("Vector", out)
                       .field("column", k.column)
                       .field("op", k.op)
                       .field("target", k.target)
                       .field("descending", key.descending)
                       .close();
                 },
                 [&](const O::Text& k) {
                   DebugRecord("Text", out)
                       .field("column", k.column)
                       .field("query", k.query)
                       .field("descending", key.descending)
                       .close();
                 },
                 [&](const O::Score& k) {
                   DebugRecord("Score", out).field("tree", k.tree).field("descending", key.descending).close();
                 },
             },
             key.key);
}

}  // namespace dravino::lang::sql
