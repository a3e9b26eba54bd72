/*
 * Prints parsed GQL expressions and path patterns by visiting each node and recursing into its
 * children. The expression and pattern printers call each other: EXISTS prints the patterns of its
 * MATCH clauses, and a pattern prints the WHERE and COST expressions of its elements. Operator and
 * function spellings mostly come from constant tables indexed by an enum's numeric value, so a
 * table has to keep the order and the length of its enum. Nothing is kept between calls; the text
 * depends on the tree alone.
 */
#include "support/gql_text.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lang/debug_render.h"
#include "lang/gql/body.h"
#include "lang/gql/host.h"
#include "lang/overloaded.h"

namespace dravino::testing {
namespace {

using namespace lang;
using namespace lang::gql;
using lang::front::NumberValue;

// The separator goes before every item but the first, so two items give "a, b". An empty list
// gives an empty string, which leaves the caller's brackets bare, as in "[]".
std::string list(const std::vector<ParsedExpr>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + gql_text(items[i]);
  return out;
}

// An integer with an exact form is printed from its sign and magnitude, not from the double:
// 9007199254740993 keeps its last digit, where a double would round it to 9007199254740992. Every
// other number is printed from its double value.
std::string number(const NumberValue& n) {
  if (n.integer && !n.exact.beyond) return fmt::format("{}{}", n.exact.negative ? "-" : "", n.exact.magnitude);
  std::string out;
  debug_f64(n.value, out);
  return out;
}

std::string literal(const GqlLiteral& lit) {
  return std::visit(Overloaded{
                        [](const GqlLiteral::Null&) -> std::string { return "NULL"; },
                        [](const GqlLiteral::Bool& b) -> std::string { return b.value ? "TRUE" : "FALSE"; },
                        [](const GqlLiteral::Num& n) { return number(n); },
                        [](const GqlLiteral::Text& t) { return fmt::format("'{}'", t.text); },
                    },
                    lit.value);
}

std::string host_text(const HostForm& form) {
  static constexpr std::array<std::string_view, 3> kDistance = {"<=>", "<->", "<#>"};
  // The last entry is an operator, yet it is printed in call form like the rest: index 4 gives
  // "&&(v.p, ...)".
  static constexpr std::array<std::string_view, 5> kSpatial = {"ST_DWITHIN", "ST_INTERSECTS", "ST_WITHIN",
                                                                "ST_CONTAINS", "&&"};
  return std::visit(
      Overloaded{
          [](const HostForm::Text& t) {
            const std::string q = debug_text(t.query.source);
            if (t.scored) return fmt::format("bm25({}, {})", gql_text(t.field), q);
            return fmt::format("match({}, {})", gql_text(t.field), q);
          },
          [](const HostForm::Spatial& s) {
            std::string out = fmt::format("{}({}, {}", kSpatial[static_cast<size_t>(s.predicate)],
                                          gql_text(s.field), debug_text(s.shape));
            // The radius is a third argument, present only when the form has one; without it the
            // call closes after the shape.
            if (s.radius) out += ", " + debug_text(*s.radius);
            return out + ")";
          },
          [](const HostForm::Distance& d) {
            return fmt::format("ST_DISTANCE({}, {})", gql_text(d.field), debug_text(d.point));
          },
          [](const HostForm::VectorDistance& v) {
            return fmt::format("({} {} {})", gql_text(v.left), kDistance[static_cast<size_t>(v.op)],
                               gql_text(v.right));
          },
      },
      form.value);
}

// A single colon leads the whole label, so the alternation of A and B prints as ":A|B" and not as
// ":A:B".
std::string label(const LabelExpr& l) {
  return std::visit(Overloaded{
                        [](const LabelExpr::Name& n) { return ":" + n.name; },
                        [](const LabelExpr::Alternation& a) { return ":" + fmt::format("{}", fmt::join(a.names, "|")); },
                    },
                    l.value);
}

// The inside of a node or an edge, without its brackets, such as "n:Person WHERE (n.age > 30)".
// Each part is optional: with none of them the result is empty and an anonymous node prints as
// "()". WHERE brings its own leading space, so a condition alone prints as "( WHERE ...)".
std::string filler(const std::optional<std::string>& variable, const std::optional<LabelExpr>& lab,
                   const std::optional<ParsedExpr>& where) {
  std::string out = variable.value_or("");
  if (lab) out += label(*lab);
  if (where) out += " WHERE " + gql_text(*where);
  return out;
}

// Doubled braces are fmt's way to write one brace. A lower bound of 1 without an upper gives
// "{1,}", bounds 2 and 5 give "{2,5}", and equal bounds are still both printed, as "{3,3}". No
// quantifier gives an empty string.
std::string quantifier(const std::optional<Quantifier>& q) {
  if (!q) return "";
  if (!q->upper) return fmt::format("{{{},}}", q->lower);
  return fmt::format("{{{},{}}}", q->lower, *q->upper);
}

// Elements are joined with nothing between them, since their brackets already part them. A group
// recurses and puts its quantifier after its own parentheses, as in "((a)-[e]->(b)){1,3}".
std::string elements(const std::vector<PathElement>& list) {
  std::string out;
  for (const PathElement& e : list) {
    out += std::visit(
        Overloaded{
            [](const NodePattern& n) { return "(" + filler(n.variable, n.label, n.where_condition) + ")"; },
            [](const EdgePattern& e) {
              std::string inside = filler(e.variable, e.label, e.where_condition);
              if (e.cost) inside += " COST " + gql_text(*e.cost);
              // Both tables are read at the same index, so their entries must stay paired: 0 gives
              // "-[e]->", 1 gives "<-[e]-" and 2, without an arrowhead, "-[e]-".
              static constexpr std::array<std::string_view, 3> kOpen = {"-[", "<-[", "-["};
              static constexpr std::array<std::string_view, 3> kClose = {"]->", "]-", "]-"};
              const size_t d = static_cast<size_t>(e.direction);
              return fmt::format("{}{}{}{}", kOpen[d], inside, kClose[d], quantifier(e.quantifier));
            },
            [](const PathElement::Group& g) { return "(" + elements(g.elements) + ")" + quantifier(g.quantifier); },
        },
        e.value);
  }
  return out;
}

}  // namespace

// The variable and the prefix stand before the elements, each only when the pattern has one. With
// the variable p and no prefix, the text is "p = (a)-[e]->(b)".
std::string gql_text(const lang::gql::PathPattern& pattern) {
  std::string out;
  if (pattern.variable) out += *pattern.variable + " = ";
  if (pattern.prefix) out += std::string(path_prefix_text(*pattern.prefix)) + " ";
  return out + elements(pattern.elements);
}

std::string gql_text(const lang::gql::ParsedExpr& expr) {
  static constexpr std::array<std::string_view, 6> kCompare = {"=", "<>", "<", "<=", ">", ">="};
  static constexpr std::array<std::string_view, 6> kArith = {"+", "-", "*", "/", "%", "^"};
  static constexpr std::array<std::string_view, 7> kCast = {"TEXT",  "BIGINT", "DOUBLE PRECISION", "BOOLEAN",
                                                            "JSONB", "DATE",   "TIMESTAMPTZ"};
  static constexpr std::array<std::string_view, 6> kAggregate = {"COUNT", "SUM", "AVG", "MIN", "MAX", "ARRAY_AGG"};
  using E = ParsedExpr;
  // Compare, And, Or, Arith and Concat share this form. Since the parentheses are added here, the
  // grouping shows without knowing precedence: "((a - b) - c)" and "(a - (b - c))" are different
  // trees.
  auto bin = [](const Box<E>& l, std::string_view op, const Box<E>& r) {
    return fmt::format("({} {} {})", gql_text(*l), op, gql_text(*r));
  };
  // Names, literals and calls stay bare, while operators get parentheses. That also tells a
  // negation node over 5, "(-5)", from a literal that itself holds a negative number, "-5".
  return std::visit(
      Overloaded{
          [](const E::Literal& l) { return literal(l.value); },
          [](const E::Param& p) { return fmt::format("${}", p.number); },
          [](const E::Name& n) { return n.name; },
          [](const E::Property& p) { return p.variable + "." + p.property; },
          [&](const E::Compare& c) { return bin(c.left, kCompare[static_cast<size_t>(c.op)], c.right); },
          [](const E::Not& n) { return "(NOT " + gql_text(*n.expr) + ")"; },
          [&](const E::And& a) { return bin(a.left, "AND", a.right); },
          [&](const E::Or& o) { return bin(o.left, "OR", o.right); },
          [](const E::Neg& n) { return "(-" + gql_text(*n.expr) + ")"; },
          [&](const E::Arith& a) { return bin(a.left, kArith[static_cast<size_t>(a.op)], a.right); },
          [&](const E::Concat& c) { return bin(c.left, "||", c.right); },
          [](const E::IsNull& i) { return fmt::format("({} IS {}NULL)", gql_text(*i.expr), i.negated ? "NOT " : ""); },
          [](const E::InList& i) {
            // A list of items gets parentheses of its own, "(a IN (1, 2))", while IN over a single
            // value expression has none, "(a IN $1)". So the two node kinds can be told apart.
            return fmt::format("({} {}IN ({}))", gql_text(*i.expr), i.negated ? "NOT " : "", list(i.items));
          },
          [](const E::InValue& i) {
            return fmt::format("({} {}IN {})", gql_text(*i.expr), i.negated ? "NOT " : "", gql_text(*i.list));
          },
          [](const E::Case& c) {
            // With an operand the text is "CASE a WHEN 1 THEN 'x' END"; without one, WHEN follows
            // CASE directly. An absent ELSE is left out and not shown as ELSE NULL, so the two
            // trees print differently.
            std::string out = "CASE";
            if (c.operand) out += " " + gql_text(**c.operand);
            for (const GqlCaseArm& arm : c.arms) out += " WHEN " + gql_text(arm.when) + " THEN " + gql_text(arm.then);
            if (c.otherwise) out += " ELSE " + gql_text(**c.otherwise);
            return out + " END";
          },
          [](const E::Cast& c) {
            return fmt::format("CAST({} AS {})", gql_text(*c.expr), kCast[static_cast<size_t>(c.target)]);
          },
          [](const E::Coalesce& c) { return "COALESCE(" + list(c.args) + ")"; },
          [](const E::NullIf& n) { return fmt::format("NULLIF({}, {})", gql_text(*n.a), gql_text(*n.b)); },
          [](const E::Scalar& s) { return fmt::format("{}({})", s.function.name(), list(s.args)); },
          [](const E::Aggregate& a) {
            const std::string_view name = kAggregate[static_cast<size_t>(a.function)];
            // An aggregate without an argument prints with a star, as in "COUNT(*)". The check
            // must come first, because the next line opens the argument.
            if (!a.arg) return fmt::format("{}(*)", name);
            return fmt::format("{}({}{})", name, a.distinct ? "DISTINCT " : "", gql_text(**a.arg));
          },
          [](const E::Element& e) { return fmt::format("{}({})", e.function.name(), gql_text(*e.arg)); },
          [](const E::List& l) { return "[" + list(l.items) + "]"; },
          [](const E::Host& h) { return host_text(*h.form); },
          [](const E::Exists& e) {
            std::string out = "EXISTS {";
            // Each clause starts with its own space. Clauses other than MATCH print only as a
            // placeholder, so two subqueries that differ just inside such a clause give the same
            // text.
            for (const GqlClause& clause : *e.clauses) {
              if (const auto* m = std::get_if<GqlClause::Match>(&clause.value)) {
                out += m->optional ? " OPTIONAL MATCH" : " MATCH";
                for (size_t i = 0; i < m->patterns.size(); ++i) out += (i ? ", " : " ") + gql_text(m->patterns[i]);
                if (m->where_condition) out += " WHERE " + gql_text(*m->where_condition);
              } else {
                out += " <clause>";
              }
            }
            return out + " }";
          },
      },
      expr.node);
}

}  // namespace dravino::testing
