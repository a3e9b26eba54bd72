/*
 * Maps comparison tokens to operators and operators to their symbols, and renders a whole
 * predicate as debug text. The Predicate overload finds the alternative held and hands its members
 * to DebugRecord; the nested types, such as TimeShape, TextFnShape and TsQuery, have overloads of
 * their own. Records name the alternative and then list its members in the order the struct
 * declares them. The enum texts come from arrays indexed by the enum's value, so those arrays and
 * the enums in predicate.h have to change together.
 */
#include "lang/sql/predicate.h"

#include <array>

#include "lang/debug_render.h"
#include "lang/overloaded.h"

namespace dravino::lang::sql {

using front::TokenKind;

// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view compare_op_symbol(CompareOp op) {
  // Entries stand in the order of CompareOp: Le has value 3 and finds `<=` at index 3. A new
  // operator needs its entry at the same position, or the lookup gives the wrong symbol or runs
  // past the end.
  static constexpr std::array<std::string_view, 6> kSymbols = {"=", "<>", "<", "<=", ">", ">="};
  return kSymbols[static_cast<size_t>(op)];
}

// Returns an empty optional for other tokens instead of an error, so a caller can probe a token
// that may not be a comparison and choose its own message.
std::optional<CompareOp> compare_op_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Eq: return CompareOp::Eq;
    case TokenKind::NotEq: return CompareOp::Ne;
    case TokenKind::Lt: return CompareOp::Lt;
    case TokenKind::LtEq: return CompareOp::Le;
    case TokenKind::Gt: return CompareOp::Gt;
    case TokenKind::GtEq: return CompareOp::Ge;
    default: return std::nullopt;
  }
}

void fmt_debug(CompareOp op, std::string& out) {
  // These are the enumerator names for debug text, in the same order as kSymbols above: Ne prints
  // as `Ne` here and as `<>` in messages.
  static constexpr std::array<std::string_view, 6> kNames = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge"};
  out += kNames[static_cast<size_t>(op)];
}

void fmt_debug(SpatialOp op, std::string& out) {
  // Indexed by SpatialOp, so DWithin must stay first and Overlaps, with value 4, last.
  static constexpr std::array<std::string_view, 5> kNames = {"DWithin", "Intersects", "Within", "Contains",
                                                             "Overlaps"};
  out += kNames[static_cast<size_t>(op)];
}

void fmt_debug(const TsQuery& query, std::string& out) {
  // Both flags are printed even when false, so a plain-text query and a tsquery over the same
  // source give different texts.
  DebugRecord("TsQuery", out)
      .field("source", query.source)
      .field("tsquery_syntax", query.tsquery_syntax)
      .field("fuzzy", query.fuzzy)
      .close();
}

void fmt_debug(const Clock& clock, std::string& out) {
  // The offset is a signed count of microseconds: a clock moved back by one hour carries
  // -3600000000.
  DebugRecord("Clock", out).field("date_only", clock.date_only).field("offset", clock.offset).close();
}

void fmt_debug(const DateOperand& operand, std::string& out) {
  // A literal bound is wrapped in `Lit`, while a clock bound gets no wrapper, because its own
  // record already starts with its name.
  std::visit(Overloaded{
                 [&](const DateOperand::Lit& l) { debug_tuple("Lit", out, l.value); },
                 [&](const Clock& c) { fmt_debug(c, out); },
             },
             operand.value);
}

void fmt_debug(const TimeShape& shape, std::string& out) {
  // As with the other visits in this file, each alternative has its own lambda, so adding a shape
  // breaks the build until it is rendered here.
  std::visit(Overloaded{
                 [&](const TimeShape::Extract& s) {
                   DebugRecord("Extract", out).field("unit", s.unit).field("op", s.op).field("value", s.value).close();
                 },
                 [&](const TimeShape::ExtractBetween& s) {
                   DebugRecord("ExtractBetween", out)
                       .field("unit", s.unit)
                       .field("lower", s.lower)
                       .field("upper", s.upper)
                       .close();
                 },
                 [&](const TimeShape::Trunc& s) {
                   // Trunc holds the same members as Extract, so the record name is what separates
                   // `date_trunc('unit', c) op value` from `EXTRACT(unit FROM c) op value`.
                   DebugRecord("Trunc", out).field("unit", s.unit).field("op", s.op).field("value", s.value).close();
                 },
                 [&](const TimeShape::TruncBetween& s) {
                   DebugRecord("TruncBetween", out)
                       .field("unit", s.unit)
                       .field("lower", s.lower)
                       .field("upper", s.upper)
                       .close();
                 },
                 [&](const TimeShape::CastDate& s) {
                   DebugRecord("CastDate", out).field("op", s.op).field("value", s.value).close();
                 },
                 [&](const TimeShape::Clock& s) {
                   // This is the comparison of a column with a clock expression, not the
                   // sql::Clock record of the same name: it shows `op` and `value`, and the inner
                   // one shows `date_only` and `offset`.
                   DebugRecord("Clock", out).field("op", s.op).field("value", s.value).close();
                 },
                 [&](const TimeShape::ClockBetween& s) {
                   // Each bound is a DateOperand, so a literal on one side and a clock on the
                   // other can appear in the same record.
                   DebugRecord("ClockBetween", out).field("lower", s.lower).field("upper", s.upper).close();
                 },
             },
             shape.shape);
}

void fmt_debug(const TextFnShape& shape, std::string& out) {
  std::visit(Overloaded{
                 [&](const TextFnShape::LowerEq& s) { DebugRecord("LowerEq", out).field("value", s.value).close(); },
                 [&](const TextFnShape::JsonEq& s) {
                   DebugRecord("JsonEq", out).field("member", s.member).field("value", s.value).close();
                 },
                 [&](const TextFnShape::LowerPrefix& s) {
                   // `written` is printed because the same operand means different things under
                   // LIKE and starts_with; without it the two predicates would read alike.
                   DebugRecord("LowerPrefix", out).field("value", s.value).field("written", s.written).close();
                 },
                 [&](const TextFnShape::Prefix& s) {
                   DebugRecord("Prefix", out).field("value", s.value).field("written", s.written).close();
                 },
             },
             shape.shape);
}

void fmt_debug(const Predicate& predicate, std::string& out) {
  using P = Predicate;
  std::visit(Overloaded{
                 [&](const P::Compare& p) {
                   DebugRecord("Compare", out).field("column", p.column).field("op", p.op).field("value", p.value).close();
                 },
                 [&](const P::Between& p) {
                   // NOT BETWEEN leaves no trace here: its NOT travels in PredicateRead::negated,
                   // outside the Predicate, as it does for NOT IN and NOT LIKE.
                   DebugRecord("Between", out)
                       .field("column", p.column)
                       .field("lower", p.lower)
                       .field("upper", p.upper)
                       .close();
                 },
                 [&](const P::IsNull& p) {
                   // Here the negation is part of the predicate itself, so it has to be printed to
                   // tell the two tests apart.
                   DebugRecord("IsNull", out).field("column", p.column).field("negated", p.negated).close();
                 },
                 [&](const P::IsMissing& p) { DebugRecord("IsMissing", out).field("column", p.column).close(); },
                 [&](const P::KeyCompare& p) {
                   // The key variants carry no column, since the variant itself says that `_key`
                   // is meant.
                   DebugRecord("KeyCompare", out).field("op", p.op).field("value", p.value).close();
                 },
                 [&](const P::KeyBetween& p) {
                   DebugRecord("KeyBetween", out).field("lower", p.lower).field("upper", p.upper).close();
                 },
                 [&](const P::Text& p) {
                   DebugRecord("Text", out).field("column", p.column).field("query", p.query).close();
                 },
                 [&](const P::Spatial& p) {
                   // `metres` is optional because it is the radius of DWithin; the field is listed
                   // for the other relations too.
                   DebugRecord("Spatial", out)
                       .field("predicate", p.predicate)
                       .field("column", p.column)
                       .field("argument", p.argument)
                       .field("metres", p.metres)
                       .close();
                 },
                 [&](const P::InList& p) {
                   // A list built by in_list has 1 to 64 values: it reads an operand before it
                   // looks for `)`, so `IN ()` does not parse, and it refuses the 65th value
                   // before reading it.
                   DebugRecord("InList", out).field("column", p.column).field("values", p.values).close();
                 },
                 [&](const P::KeyInList& p) { DebugRecord("KeyInList", out).field("values", p.values).close(); },
                 [&](const P::Semi& p) {
                   // `column` belongs to the subquery's `table`, not to the outer row, whose side
                   // of the semi-join is the external key.
                   DebugRecord("Semi", out).field("table", p.table).field("column", p.column).close();
                 },
                 [&](const P::Constant& p) { debug_tuple("Constant", out, p.value); },
                 [&](const P::Time& p) {
                   // The column stays in this outer record and the shape is nested under it, which
                   // is why the TimeShape and TextFnShape texts name no column.
                   DebugRecord("Time", out).field("column", p.column).field("shape", p.shape).close();
                 },
                 [&](const P::TextFn& p) {
                   DebugRecord("TextFn", out).field("column", p.column).field("shape", p.shape).close();
                 },
             },
             predicate.value);
}

}  // namespace dravino::lang::sql
