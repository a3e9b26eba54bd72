/*
 * Wraps a filter in a negation and renders a filter tree as one line of text. fmt_debug visits the
 * node: a leaf writes itself with the scalar, bound and rebind helpers, while a connective comes
 * back to fmt_debug for its children, so the depth of the recursion is the depth of the tree. The
 * helpers append to the caller's string and never clear it, so the order of the calls is the order
 * of the text.
 */
#include "lang/compile/compiled_filter.h"

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/overloaded.h"

namespace dravino::lang::compile {

namespace {

using engine::query::KeyBound;
using engine::query::ScalarBound;

// The type is written around the value so that like-looking values stay apart: the integer 1 gives
// Int(1), while the text "1" gives a Text(..) form.
void debug_scalar(const ScalarValue& value, std::string& out) {
  std::visit(Overloaded{
                 [&](bool b) { out += b ? "Bool(true)" : "Bool(false)"; },
                 [&](int64_t i) { out += fmt::format("Int({})", i); },
                 [&](double d) {
                   out += "Real(";
                   debug_f64(d, out);
                   out += ')';
                 },
                 [&](const std::string& s) {
                   out += "Text(";
                   debug_str(s, out);
                   out += ')';
                 },
             },
             value);
}

// The value comes as a callback so that one function serves both scalar and key bounds, and so
// that an unbounded side never has its value read. That case returns early, which also skips the
// closing parenthesis.
void debug_bound(KeyBound::Kind kind, const auto& write_value, std::string& out) {
  switch (kind) {
    case KeyBound::Kind::Included: out += "Included("; break;
    case KeyBound::Kind::Excluded: out += "Excluded("; break;
    case KeyBound::Kind::Unbounded: out += "Unbounded"; return;
  }
  write_value();
  out += ')';
}

// An empty list still prints as [], so the field keeps its place in the line. Two entries read
// like [$1 lower, $2 upper].
void debug_rebind(const std::vector<RebindEntry>& entries, std::string& out) {
  out += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    fmt_debug(entries[i].operand, out);
    switch (entries[i].side) {
      case RebindSide::Both: out += " both"; break;
      case RebindSide::Lower: out += " lower"; break;
      case RebindSide::Upper: out += " upper"; break;
    }
  }
  out += ']';
}

// Calls back into fmt_debug for each child. An Or over point index 2 and geometry index 5 gives
// Or[Point(2), Geometry(5)], and one without children gives Or[].
void debug_children(std::string_view name, const std::vector<CompiledFilter>& children, std::string& out) {
  out += name;
  out += '[';
  for (size_t i = 0; i < children.size(); ++i) {
    if (i > 0) out += ", ";
    fmt_debug(children[i], out);
  }
  out += ']';
}

// Indexed by the numeric value of the text query's mode, so the order must follow that enum. A
// mode added there needs its name here, or the lookup reads past the end of the array.
constexpr std::string_view kMatchNames[] = {"Any", "All", "Phrase", "Search"};

}  // namespace

// Adds a Not and simplifies nothing: negating Not(Point(3)) gives Not(Not(Point(3))). The child is
// boxed because a CompiledFilter cannot hold another one by value.
CompiledFilter negate(CompiledFilter child) {
  return CompiledFilter{CompiledFilter::Not{Box<CompiledFilter>::make(std::move(child))}};
}

void fmt_debug(const CompiledFilter& filter, std::string& out) {
  std::visit(
      Overloaded{
          [&](const CompiledFilter::Scalar& s) {
            out += fmt::format("Scalar({}, ", s.index);
            std::visit(Overloaded{
                           [&](const engine::query::ScalarFilter::Eq& eq) {
                             out += "Equal(";
                             debug_scalar(eq.value, out);
                             out += ')';
                           },
                           [&](const engine::query::ScalarFilter::Range& r) {
                             out += "Range(";
                             // Looping over addresses lets the body tell the lower bound from the
                             // upper one, so the separator is written once, between them.
                             for (const ScalarBound* b : {&r.lower, &r.upper}) {
                               debug_bound(b->kind, [&] { debug_scalar(b->value, out); }, out);
                               if (b == &r.lower) out += ", ";
                             }
                             out += ')';
                           },
                           [&](const engine::query::ScalarFilter::IsNull&) { out += "IsNull"; },
                           [&](const engine::query::ScalarFilter::IsMissing&) { out += "IsMissing"; },
                       },
                       s.condition.value);
            // Written after any condition, so a null test reads Scalar(3, IsNull, []). The column
            // and domain kept for a re-bind are not printed, and two leaves that differ only there
            // look alike.
            out += ", ";
            debug_rebind(s.rebind, out);
            out += ')';
          },
          [&](const CompiledFilter::Point& p) { out += fmt::format("Point({})", p.index); },
          [&](const CompiledFilter::Geometry& g) { out += fmt::format("Geometry({})", g.index); },
          [&](const CompiledFilter::Text& t) {
            // Only the presence of a rebind source is shown, not the source: Text(4, Any "cat")
            // becomes Text(4, Any "cat", rebind).
            out += fmt::format("Text({}, {} ", t.index, kMatchNames[static_cast<size_t>(t.query.mode)]);
            debug_str(t.query.text, out);
            out += t.rebind ? ", rebind)" : ")";
          },
          [&](const CompiledFilter::Key& k) {
            out += "Key(";
            for (const KeyBound* b : {&k.lower, &k.upper}) {
              debug_bound(
                  b->kind,
                  [&] { debug_str(std::string_view(reinterpret_cast<const char*>(b->key.data()), b->key.size()), out); },
                  out);
              // Follows both bounds, unlike the separator in a scalar range, because the rebind
              // list comes after the upper one.
              out += ", ";
            }
            debug_rebind(k.rebind, out);
            out += ')';
          },
          [&](const CompiledFilter::Or& o) { debug_children("Or", o.children, out); },
          [&](const CompiledFilter::And& a) { debug_children("And", a.children, out); },
          [&](const CompiledFilter::Not& n) {
            out += "Not(";
            fmt_debug(*n.child, out);
            out += ')';
          },
          [&](const CompiledFilter::Semi& s) {
            out += "Semi[";
            for (size_t i = 0; i < s.entities.size(); ++i) {
              // Each entity is written as collection:sequence, so sequences 2 and 3 of collection
              // 1 give Semi[1:2, 1:3].
              out += fmt::format("{}{}:{}", i > 0 ? ", " : "", s.entities[i].collection.value,
                                 s.entities[i].sequence);
            }
            out += ']';
          },
      },
      filter.value);
}

}  // namespace dravino::lang::compile
