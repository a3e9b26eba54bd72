/*
 * Renders operands and geometry constructors as debug text, and tells whether a value has to wait
 * until the statement is bound. The fmt_debug overloads append to a string the caller owns and
 * call each other down the tree: an operand opens its boxed subquery, shape or call, whose own
 * operands come back to the operand overload. needs_binding descends into geometry in the same
 * way, with GeoArg::operands giving it a flat view of a constructor's arguments.
 */
#include "lang/sql/operand.h"

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/overloaded.h"

namespace dravino::lang::sql {
namespace {

// Writes the separator and label before a value; the caller appends the value and, after the last
// field, the closing brace. The first field of a record must pass `first` as true, since that
// opens the brace: a point over two parameters reads `PointArg { lon: Param(1), lat: Param(2) }`.
void field(std::string& out, const char* name, bool first) {
  out += first ? " { " : ", ";
  out += name;
  out += ": ";
}

}  // namespace

void fmt_debug(const Operand& operand, std::string& out) {
  // There is no catch-all lambda, so a new alternative of Operand does not compile until it is
  // given a text here.
  std::visit(Overloaded{
                 [&](const Operand::Null&) { out += "Null"; },
                 [&](const Operand::Bool& b) {
                   out += "Bool(";
                   debug_bool(b.value, out);
                   out += ")";
                 },
                 [&](const Operand::Num& n) {
                   out += "Num(";
                   // The number and its integer flag are printed, but not the literal's `exact`
                   // value, so this text is no substitute for that field.
                   debug_f64(n.value, out);
                   out += ", ";
                   debug_bool(n.integer, out);
                   out += ")";
                 },
                 [&](const Operand::Str& s) {
                   out += "Str(";
                   debug_str(s.text, out);
                   out += ")";
                 },
                 [&](const Operand::Param& p) { out += fmt::format("Param({})", p.number); },
                 [&](const Operand::Subquery& s) {
                   out += "Subquery(";
                   fmt_debug(*s.query, out);
                   out += ")";
                 },
                 [&](const Operand::Geo& g) {
                   out += "Geo(";
                   fmt_debug(*g.arg, out);
                   out += ")";
                 },
                 [&](const Operand::Call& c) {
                   out += "Call(";
                   fmt_debug(*c.call, out);
                   out += ")";
                 },
             },
             operand.value);
}

void fmt_debug(const ScalarSubquery& query, std::string& out) {
  out += "ScalarSubquery";
  field(out, "column", true);
  debug_str(query.column, out);
  field(out, "table", false);
  // The table is in stored form: outside `public` it holds a NUL between schema and name.
  debug_str(query.table, out);
  field(out, "key", false);
  fmt_debug(query.key, out);
  out += " }";
}

void fmt_debug(const CallExpr& call, std::string& out) {
  out += "CallExpr";
  field(out, "name", true);
  debug_str(call.name, out);
  field(out, "args", false);
  out += "[";
  // The comma goes before each argument except the first, so a call without arguments prints
  // `args: []`.
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) out += ", ";
    fmt_debug(call.args[i], out);
  }
  out += "] }";
}

void fmt_debug(const PointArg& point, std::string& out) {
  out += "PointArg";
  field(out, "lon", true);
  fmt_debug(point.lon, out);
  field(out, "lat", false);
  fmt_debug(point.lat, out);
  out += " }";
}

void fmt_debug(GeoFormat format, std::string& out) { out += format == GeoFormat::Wkb ? "Wkb" : "Wkt"; }

void fmt_debug(const GeoArg& arg, std::string& out) {
  std::visit(Overloaded{
                 [&](const GeoArg::Point& p) {
                   out += "Point(";
                   fmt_debug(p.point, out);
                   out += ")";
                 },
                 [&](const GeoArg::Envelope& e) {
                   out += "Envelope";
                   field(out, "minlon", true);
                   fmt_debug(e.minlon, out);
                   field(out, "minlat", false);
                   fmt_debug(e.minlat, out);
                   field(out, "maxlon", false);
                   fmt_debug(e.maxlon, out);
                   field(out, "maxlat", false);
                   fmt_debug(e.maxlat, out);
                   out += " }";
                 },
                 [&](const GeoArg::GeoJson& g) {
                   out += "GeoJson(";
                   fmt_debug(g.source, out);
                   out += ")";
                 },
                 [&](const GeoArg::Encoded& e) {
                   out += "Encoded";
                   field(out, "source", true);
                   fmt_debug(e.source, out);
                   field(out, "format", false);
                   fmt_debug(e.format, out);
                   out += " }";
                 },
             },
             arg.value);
}

// The pointers lead into this GeoArg and own nothing: they dangle once it is destroyed or its
// `value` takes another alternative.
std::vector<const Operand*> GeoArg::operands() const {
  return std::visit(Overloaded{
                        [](const Point& p) { return std::vector<const Operand*>{&p.point.lon, &p.point.lat}; },
                        [](const Envelope& e) {
                          return std::vector<const Operand*>{&e.minlon, &e.minlat, &e.maxlon, &e.maxlat};
                        },
                        [](const GeoJson& g) { return std::vector<const Operand*>{&g.source}; },
                        [](const Encoded& e) { return std::vector<const Operand*>{&e.source}; },
                    },
                    value);
}

bool GeoArg::needs_binding() const {
  for (const Operand* operand : operands()) {
    // One unbound argument is enough, so the loop stops there: in a point built from $1 and 2, the
    // latitude is not looked at.
    if (operand->needs_binding()) return true;
  }
  return false;
}

bool Operand::needs_binding() const {
  // A subquery or a call counts even when its key or arguments are all literals, because its
  // result is still not known from the text alone.
  if (std::holds_alternative<Param>(value) || std::holds_alternative<Subquery>(value) ||
      std::holds_alternative<Call>(value)) {
    return true;
  }
  // A shape is only as fixed as its arguments, so the question passes to GeoArg, which asks each
  // operand in turn and may recurse.
  if (const auto* geo = as<Geo>()) return geo->arg->needs_binding();
  return false;
}

bool pair_needs_binding(const Operand& a, const Operand& b) { return a.needs_binding() || b.needs_binding(); }

}  // namespace dravino::lang::sql
