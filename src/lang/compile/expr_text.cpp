/*
 * Turns parsed operands, clocks and row expressions back into SQL-like text by visiting their
 * variants. render_operand is the base: render_clock and render_row_expr both hand their literals
 * to it. Calls and nested expressions recurse through the same functions, with `joined` laying out
 * argument lists. Some forms are placeholders, such as `(SELECT ...)` and `<geometry>`, so the
 * result is for reading and cannot always be parsed again.
 */
#include "lang/compile/expr_text.h"

#include <fmt/format.h>

#include "lang/compile/row_expr.h"
#include "lang/overloaded.h"
#include "lang/value/row_value_convert.h"
#include "lang/value/sql_literal.h"

namespace dravino::lang::compile {
namespace {

using Parsed = sql::ParsedRowExpr;

// The sign is stored apart from the magnitude, so zero is handled first; otherwise a negative zero
// would print as `-0`. Magnitude 42 with the negative flag gives `-42`.
std::string integer_digits(const front::ExactInt& exact) {
  if (exact.magnitude == 0) return "0";
  return fmt::format("{}{}", exact.negative ? "-" : "", exact.magnitude);
}

template <typename Items, typename Render>
std::string joined(const Items& items, Render render) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += render(item);
  }
  return out;
}

}  // namespace

std::string render_operand(const sql::Operand& operand) {
  using O = sql::Operand;
  // There is no catch-all lambda, so a new operand kind fails to compile until it is given a text
  // here. The explicit std::string return types are needed because std::visit requires the same
  // type from every alternative.
  return std::visit(
      Overloaded{
          [](const O::Null&) -> std::string { return "NULL"; },
          [](const O::Bool& b) -> std::string { return b.value ? "TRUE" : "FALSE"; },
          [](const O::Num& n) {
            // Past u64 the exact magnitude is lost; the double's digits are
            // the closest text left.
            return n.integer && !n.exact.beyond ? integer_digits(n.exact) : value::float_text(n.value);
          },
          [](const O::Str& s) { return value::sql_string_literal(s.text); },
          [](const O::Param& p) { return fmt::format("${}", p.number); },
          [](const O::Subquery&) -> std::string { return "(SELECT ...)"; },
          [](const O::Geo&) -> std::string { return "<geometry>"; },
          [](const O::Call& c) { return fmt::format("{}({})", c.call->name, joined(c.call->args, render_operand)); },
      },
      operand.value);
}

std::string render_clock(const sql::DateOperand& clock) {
  if (const auto* lit = std::get_if<sql::DateOperand::Lit>(&clock.value)) return render_operand(lit->value);
  // Anything that is not a literal must be a Clock; std::get throws otherwise.
  const auto& folded = std::get<sql::Clock>(clock.value);
  std::string out = folded.date_only ? "current_date" : "now()";
  // An offset of 0 matches neither test and adds nothing. For -5 the cast below wraps to 2^64 - 5,
  // and subtracting that from 0 gives 5, so the text ends in ` - interval 5us`.
  if (folded.offset > 0) out += fmt::format(" + interval {}us", folded.offset);
  // The magnitude as unsigned, so that the most negative offset prints too.
  if (folded.offset < 0) out += fmt::format(" - interval {}us", 0 - static_cast<uint64_t>(folded.offset));
  return out;
}

std::string render_row_expr(const sql::ParsedRowExpr& expr) {
  auto arg = [](const Box<Parsed>& child) { return render_row_expr(*child); };
  // Binary operators bring their own parentheses, so parents need no precedence rules: a sum of a
  // and b under a date cast prints as `(a + b)::date`, and a minus that sum as `(a - (b + c))`
  // when the sum is of b and c.
  return std::visit(
      Overloaded{
          [](const Parsed::Column& c) { return c.name; },
          [](const Parsed::Lit& l) { return render_operand(l.value); },
          [](const Parsed::Now&) -> std::string { return "now()"; },
          [](const Parsed::CurrentDate&) -> std::string { return "current_date"; },
          [](const Parsed::Interval& i) { return fmt::format("interval {}us", i.micros); },
          [&](const Parsed::Extract& e) { return fmt::format("EXTRACT({} FROM {})", e.unit.name(), arg(e.arg)); },
          [&](const Parsed::Trunc& t) { return fmt::format("date_trunc('{}', {})", t.unit.name(), arg(t.arg)); },
          [&](const Parsed::Age& a) {
            // The second argument is optional and is tested before it is dereferenced; the
            // one-argument form is printed as such, with no default filled in.
            if (a.right) return fmt::format("age({}, {})", arg(a.left), arg(*a.right));
            return fmt::format("age({})", arg(a.left));
          },
          [&](const Parsed::ToChar& t) {
            // The format is free text, so it is quoted as a literal, with its inner quotes
            // doubled.
            return fmt::format("to_char({}, {})", arg(t.arg), value::sql_string_literal(t.format));
          },
          [&](const Parsed::ToTimestamp& u) { return fmt::format("to_timestamp({})", arg(u.arg)); },
          [&](const Parsed::ToDate& u) { return fmt::format("to_date({})", arg(u.arg)); },
          [&](const Parsed::CastDate& u) { return arg(u.arg) + "::date"; },
          [&](const Parsed::CastText& u) { return arg(u.arg) + "::text"; },
          [](const Parsed::Str& s) {
            // Passing render_row_expr to `joined` lets the arguments be whole expressions, not
            // only columns or literals.
            return fmt::format("{}({})", str_func_name(s.func), joined(s.args, render_row_expr));
          },
          [&](const Parsed::Add& b) { return fmt::format("({} + {})", arg(b.left), arg(b.right)); },
          [&](const Parsed::Sub& b) { return fmt::format("({} - {})", arg(b.left), arg(b.right)); },
          [&](const Parsed::Concat& b) { return fmt::format("({} || {})", arg(b.left), arg(b.right)); },
          [&](const Parsed::Geo& g) { return fmt::format("{}({})", geo_func_name(g.func), arg(g.arg)); },
      },
      expr.node);
}

}  // namespace dravino::lang::compile
