/*
 * Renders a bound expression as SQL text by walking its tree from the root down. Renderer::text
 * handles the expression nodes and calls itself for their operands; literals, comma lists and host
 * calls have helpers, and the helpers for lists and host calls lead back to text for nested
 * expressions. The only state is the borrowed slot table, through which slots become names, so the
 * same expression gives different text under another table.
 */
#include "lang/gql/sql_text.h"

#include <fmt/format.h>

#include "core/kernel/debug_text.h"
#include "core/kernel/fault.h"
#include "lang/gql/op_names.h"
#include "lang/overloaded.h"
#include "lang/sql/operand_text.h"

namespace dravino::lang::gql {

std::string binding_name(uint16_t slot, SlotNames names) {
  // The check stands before the lookup because indexing a span past its end is undefined
  // behaviour.
  kernel::check(slot < names.size(), "a rendered slot lies inside its stage's slot table");
  const std::optional<std::string>& name = names[slot];
  return name ? *name : fmt::format("#{}", slot);
}

namespace {

class Renderer {
 public:
  // The span is kept, not the names, so the table has to outlive the renderer.
  explicit Renderer(SlotNames names) : names_(names) {}

  std::string text(const BoundExpr& e) const {
    using E = BoundExpr;
    // There is no catch-all arm, so a new kind of node does not compile until it gets a text.
    // Parameters are counted from zero inside and from one in the text: index 0 prints as `$1`.
    return std::visit(
        Overloaded{
            [&](const E::Literal& l) { return literal(l.value); },
            [](const E::Parameter& p) { return fmt::format("${}", p.index + 1); },
            [&](const E::Slot& s) { return binding_name(s.slot, names_); },
            [&](const E::AggregateSlot& s) { return binding_name(s.slot, names_); },
            [&](const E::FoldedElement& s) { return binding_name(s.slot, names_); },
            [&](const E::NodeProperty& p) { return fmt::format("{}.{}", binding_name(p.slot, names_), p.property); },
            [&](const E::EdgeProperty& p) { return fmt::format("{}.{}", binding_name(p.slot, names_), p.property); },
            [&](const E::Compare& c) {
              // The parentheses come from each operator's own arm, so no precedence rule is
              // needed: `n.x + 1 > 2 AND NOT b` becomes `(((n.x + 1) > 2) AND (NOT b))`.
              return fmt::format("({} {} {})", text(*c.left), sql::compare_op_symbol(c.op), text(*c.right));
            },
            [&](const E::Not& n) { return fmt::format("(NOT {})", text(*n.expr)); },
            [&](const E::And& a) { return fmt::format("({} AND {})", text(*a.left), text(*a.right)); },
            [&](const E::Or& o) { return fmt::format("({} OR {})", text(*o.left), text(*o.right)); },
            [&](const E::Negate& n) { return fmt::format("(-{})", text(*n.expr)); },
            [&](const E::Arith& a) {
              return fmt::format("({} {} {})", text(*a.left), arith_op_symbol(a.op), text(*a.right));
            },
            [&](const E::Concat& c) { return fmt::format("({} || {})", text(*c.left), text(*c.right)); },
            [&](const E::IsNull& i) { return fmt::format("({} IS NULL)", text(*i.expr)); },
            [&](const E::InList& i) { return fmt::format("({} IN ({}))", text(*i.expr), joined(i.items)); },
            [&](const E::InExpr& i) { return fmt::format("({} IN {})", text(*i.expr), text(*i.list)); },
            [&](const E::Case& c) {
              // The operand and the ELSE branch are both optional and leave no gap when absent. A
              // searched CASE with one arm prints as `CASE WHEN c THEN 1 END`, with no `ELSE NULL`
              // added.
              std::string out = "CASE";
              if (c.operand) out += " " + text(**c.operand);
              for (const BoundCaseArm& arm : c.arms) {
                out += fmt::format(" WHEN {} THEN {}", text(arm.when), text(arm.then));
              }
              if (c.otherwise) out += " ELSE " + text(**c.otherwise);
              return out + " END";
            },
            [&](const E::Cast& c) {
              return fmt::format("CAST({} AS {})", text(*c.expr), cast_type_name(c.target));
            },
            [&](const E::Coalesce& c) { return fmt::format("COALESCE({})", joined(c.args)); },
            [&](const E::NullIf& n) { return fmt::format("NULLIF({}, {})", text(*n.a), text(*n.b)); },
            [&](const E::ScalarCall& s) { return fmt::format("{}({})", s.function.name(), joined(s.args)); },
            [&](const E::ElementCall& c) { return fmt::format("{}({})", c.function.name(), text(*c.arg)); },
            [&](const E::ListLiteral& l) { return fmt::format("[{}]", joined(l.items)); },
            [&](const E::HostCall& h) { return host(*h.form); },
            [&](const E::ListAggregate& a) {
              // The blank belongs to the DISTINCT text, so without it the argument follows the
              // bracket directly.
              return fmt::format("{}({}{})", aggregate_name(a.function),
                                 a.distinct ? "DISTINCT " : "", text(*a.arg));
            },
        },
        e.node);
  }

 private:
  static std::string literal(const GqlValue& v) {
    using Kind = GqlValue::Kind;
    switch (v.kind()) {
      case Kind::Null: return "NULL";
      case Kind::Bool: return v.as_bool() ? "TRUE" : "FALSE";
      // A negative integer literal prints bare, as `-5`, while a Negate node over the literal 5
      // prints as `(-5)`; the two stay distinct in the text.
      case Kind::Int: return std::to_string(v.as_int());
      case Kind::Float: {
        std::string out;
        kernel::debug_f64(v.as_float(), out);
        return out;
      }
      // Text goes through the SQL quoting helper instead of being pasted between quotes, since it
      // can itself hold a quote.
      case Kind::Text: return sql::sql_string_literal(v.as_text());
      // Kinds without a case of their own fall back to their debug text, which need not be valid
      // SQL.
      default: return v.debug_text();
    }
  }

  std::string joined(const std::vector<BoundExpr>& items) const {
    std::string out;
    // The separator goes before each item but the first, so one item has no comma and an empty
    // list gives an empty string: a list literal without items prints as `[]`.
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out += text(items[i]);
    }
    return out;
  }

  std::string host(const BoundHostForm& form) const {
    using H = BoundHostForm;
    return std::visit(
        Overloaded{
            [&](const H::Fulltext& f) {
              const std::string field = fmt::format("{}.{}", binding_name(f.slot, names_), f.field);
              const std::string query = sql::value_sql_text(f.query.source);
              // The ranked form prints as a bm25 call, the plain match as a `@@` test; both share
              // the field and query texts made above.
              if (f.bm25) return fmt::format("bm25({}, {})", field, query);
              return fmt::format("to_tsvector('simple', {}) @@ to_tsquery('simple', {})", field, query);
            },
            [&](const H::Spatial& s) {
              const std::string_view name = spatial_fn_name(s.function);
              // The third argument appears only when the call has a distance, so the dereference
              // below is guarded by this test.
              if (s.distance) {
                return fmt::format("{}({}, {}, {})", name, text(s.operand), sql::geometry_sql_text(s.geometry),
                                   sql::value_sql_text(*s.distance));
              }
              return fmt::format("{}({}, {})", name, text(s.operand), sql::geometry_sql_text(s.geometry));
            },
            [&](const H::GeoDistance& d) {
              return fmt::format("ST_DISTANCE({}, {})", text(d.operand), sql::geometry_sql_text(d.geometry));
            },
            [&](const H::VectorDistance& v) {
              return fmt::format("({} {} {})", text(v.left), vector_op_symbol(v.op), text(v.right));
            },
            [](const H::EfSearchSet&) -> std::string { return "SET LOCAL ef_search is set"; },
        },
        form.value);
  }

  SlotNames names_;
};

}  // namespace

std::string expr_sql_text(const BoundExpr& expr, SlotNames names) { return Renderer(names).text(expr); }

}  // namespace dravino::lang::gql
