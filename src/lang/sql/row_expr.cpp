/*
 * Holds the table of row function names and writes row expression trees out as debug text. The
 * parser asks the table, through is_row_function_name, whether a word standing before `(` begins a
 * row function call. The fmt_debug overloads append to the string they are given and keep no state
 * of their own. The one for ParsedRowExpr picks its case by the alternative the node holds and
 * passes that node's fields on to the debug helpers.
 */
#include "lang/sql/row_expr.h"

#include <array>

#include "lang/debug_render.h"
#include "lang/overloaded.h"

namespace dravino::lang::sql {

// Upper case, because the lookup compares exactly. The size is repeated in the header's extern
// declaration, so a new name changes both. It also needs a reader: an operand case in row_function
// or a branch in row_function_call.
const std::array<std::string_view, 34> ROW_FUNCTIONS = {
    "EXTRACT",   "DATE_TRUNC",  "NOW",         "CURRENT_DATE", "CURRENT_TIMESTAMP", "INTERVAL",   "AGE",
    "TO_CHAR",   "TO_TIMESTAMP", "TO_DATE",    "LOWER",        "UPPER",             "LENGTH",     "CHAR_LENGTH",
    "CONCAT",    "SUBSTRING",   "SUBSTR",      "LEFT",         "RIGHT",             "TRIM",       "BTRIM",
    "SPLIT_PART", "REPLACE",    "POSITION",    "STRPOS",       "STARTS_WITH",       "ST_ASBINARY", "ST_ASEWKB",
    "ST_ASTEXT", "ST_ASEWKT",   "ST_ASGEOJSON", "ST_X",        "ST_Y",              "ST_SRID",
};

// No case folding happens here: `LOWER` is found and `lower` is not, so callers fold the word with
// upper_ascii first.
bool is_row_function_name(std::string_view upper_word) {
  for (std::string_view name : ROW_FUNCTIONS) {
    if (name == upper_word) return true;
  }
  return false;
}

void fmt_debug(StrFunc func, std::string& out) {
  // Indexed by the enumerator's value, so the names must stay in the order of StrFunc: Concat is 3
  // and kNames[3] is "Concat".
  static constexpr std::array<std::string_view, 12> kNames = {
      "Lower", "Upper", "Length", "Concat", "Substring", "Left", "Right", "Trim", "SplitPart", "Replace",
      "Position", "StartsWith"};
  out += kNames[static_cast<size_t>(func)];
}

void fmt_debug(ByteOrder order, std::string& out) { out += order == ByteOrder::Little ? "Little" : "Big"; }

void fmt_debug(const GeoOutput& func, std::string& out) {
  using K = GeoOutput::Kind;
  // Only the field that belongs to the kind is written: the byte order for the two binary forms,
  // the digits for GeoJSON.
  switch (func.kind) {
    case K::AsBinary: debug_tuple("AsBinary", out, func.order); return;
    case K::AsEwkb: debug_tuple("AsEwkb", out, func.order); return;
    case K::AsText: out += "AsText"; return;
    case K::AsEwkt: out += "AsEwkt"; return;
    case K::AsGeoJson: debug_tuple("AsGeoJson", out, func.digits); return;
    case K::X: out += "X"; return;
    case K::Y: out += "Y"; return;
    case K::Srid: out += "Srid"; return;
  }
}

void fmt_debug(const ParsedRowExpr& expr, std::string& out) {
  using R = ParsedRowExpr;
  // There is no catch-all case, so a new alternative in the variant does not compile until it has
  // a line here.
  std::visit(Overloaded{
                 [&](const R::Column& c) { debug_tuple("Column", out, c.name); },
                 [&](const R::Lit& l) { debug_tuple("Lit", out, l.value); },
                 [&](const R::Now&) { out += "Now"; },
                 [&](const R::CurrentDate&) { out += "CurrentDate"; },
                 [&](const R::Interval& i) { debug_tuple("Interval", out, i.micros); },
                 [&](const R::Extract& e) { DebugRecord("Extract", out).field("unit", e.unit).field("arg", e.arg).close(); },
                 [&](const R::Trunc& t) { DebugRecord("Trunc", out).field("unit", t.unit).field("arg", t.arg).close(); },
                 [&](const R::Age& a) { DebugRecord("Age", out).field("left", a.left).field("right", a.right).close(); },
                 [&](const R::ToChar& t) {
                   DebugRecord("ToChar", out).field("arg", t.arg).field("format", t.format).close();
                 },
                 [&](const R::ToTimestamp& n) { debug_tuple("ToTimestamp", out, n.arg); },
                 [&](const R::ToDate& n) { debug_tuple("ToDate", out, n.arg); },
                 [&](const R::CastDate& n) { debug_tuple("CastDate", out, n.arg); },
                 [&](const R::CastText& n) { debug_tuple("CastText", out, n.arg); },
                 [&](const R::Str& s) { DebugRecord("Str", out).field("func", s.func).field("args", s.args).close(); },
                 [&](const R::Add& n) { debug_tuple("Add", out, n.left, n.right); },
                 [&](const R::Sub& n) { debug_tuple("Sub", out, n.left, n.right); },
                 [&](const R::Concat& n) { debug_tuple("Concat", out, n.left, n.right); },
                 [&](const R::Geo& g) { DebugRecord("Geo", out).field("func", g.func).field("arg", g.arg).close(); },
             },
             expr.node);
}

}  // namespace dravino::lang::sql
