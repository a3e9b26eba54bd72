/*
 * Turns GQL text into a bound expression and, on request, evaluates it to a string. The text is
 * tokenized, parsed in GQL mode and then rebuilt node by node by a recursive binder that looks
 * names up in the caller's scope. For evaluation the bound expression becomes the one entry of a
 * plan, run as a value or as a condition. Text that does not tokenize, parse or bind fails the
 * test and throws; an error of the run itself comes back as text.
 */
#include "support/gql_bind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/gql/expr.h"
#include "lang/overloaded.h"
#include "lang/gql/evaluator.h"
#include "lang/tree_node.h"

namespace dravino::testing {

using lang::boxed;
using lang::gql::BoundCaseArm;
using lang::gql::BoundExpr;
using lang::gql::ParsedExpr;
using engine::query::gql::GqlValue;
using P = ParsedExpr;
using B = BoundExpr;

namespace {

// Records the failure before throwing, so the test stays failed even if something catches the
// exception. Because it never returns, callers can use the checked value right after the call.
[[noreturn]] void refuse_binding(const std::string& why) {
  ADD_FAILURE() << why;
  throw std::runtime_error(why);
}

struct TestBinder {
  // Borrowed from the caller: a binder is made for a single bind call and must not outlive the
  // scope.
  const GqlTestScope& scope;

  // Nodes are searched first, so a name in both lists means the node. Edge slots follow the node
  // slots: with nodes {a, b} and edges {e}, b gives slot 1 and e gives 2 + 0 = 2 with `edge` set.
  uint16_t slot_of(const std::string& name, bool& edge) const {
    auto n = std::ranges::find(scope.nodes, name);
    if (n != scope.nodes.end()) {
      edge = false;
      return static_cast<uint16_t>(n - scope.nodes.begin());
    }
    auto e = std::ranges::find(scope.edges, name);
    if (e == scope.edges.end()) refuse_binding("unbound name " + name);
    edge = true;
    return static_cast<uint16_t>(scope.nodes.size() + (e - scope.edges.begin()));
  }

  lang::Box<B> box(const ParsedExpr& e) const { return boxed(bind(e)); }
  std::vector<B> all(const std::vector<ParsedExpr>& es) const {
    std::vector<B> out;
    for (const ParsedExpr& e : es) out.push_back(bind(e));
    return out;
  }
  static B negated(B e, bool negate) { return negate ? B{B::Not{boxed(std::move(e))}} : e; }

  static GqlValue literal(const lang::gql::GqlLiteral& lit) {
    return std::visit(lang::Overloaded{
                          [](const lang::gql::GqlLiteral::Null&) { return GqlValue(); },
                          [](const lang::gql::GqlLiteral::Bool& b) { return GqlValue::boolean(b.value); },
                          [](const lang::gql::GqlLiteral::Num& n) {
                            const auto& x = n.exact;
                            // The signed 64-bit range has one more value below zero than above: a
                            // negative magnitude may be 2^63 itself, a positive one at most 2^63 -
                            // 1. So 9223372036854775807 becomes an Int and 9223372036854775808 a
                            // Float.
                            const bool fits = n.integer && !x.beyond &&
                                              (x.negative ? x.magnitude <= (uint64_t{1} << 63)
                                                          : x.magnitude < (uint64_t{1} << 63));
                            return fits ? GqlValue::integer(x.saturating_i64()) : GqlValue::floating(n.value);
                          },
                          [](const lang::gql::GqlLiteral::Text& t) { return GqlValue::text(t.text); },
                      },
                      lit.value);
  }

  B bind(const ParsedExpr& e) const {
    return std::visit(
        lang::Overloaded{
            [&](const P::Literal& n) { return lang::gql::bound_literal(literal(n.value)); },
            [&](const P::Param& n) { return B{B::Parameter{n.number - 1}}; },
            [&](const P::Name& n) {
              bool edge = false;
              return lang::gql::bound_slot(slot_of(n.name, edge));
            },
            [&](const P::Property& n) {
              // The flag matters here, unlike for a bare name: node and edge properties are
              // different bound nodes, though both carry a slot from the same numbering.
              bool edge = false;
              const uint16_t s = slot_of(n.variable, edge);
              return edge ? B{B::EdgeProperty{s, n.property}} : B{B::NodeProperty{s, n.property}};
            },
            [&](const P::Compare& n) { return B{B::Compare{n.op, box(*n.left), box(*n.right)}}; },
            [&](const P::Not& n) { return B{B::Not{box(*n.expr)}}; },
            [&](const P::And& n) { return B{B::And{box(*n.left), box(*n.right)}}; },
            [&](const P::Or& n) { return B{B::Or{box(*n.left), box(*n.right)}}; },
            [&](const P::Neg& n) { return B{B::Negate{box(*n.expr)}}; },
            [&](const P::Arith& n) { return B{B::Arith{n.op, box(*n.left), box(*n.right)}}; },
            [&](const P::Concat& n) { return B{B::Concat{box(*n.left), box(*n.right)}}; },
            [&](const P::IsNull& n) { return negated(B{B::IsNull{box(*n.expr)}}, n.negated); },
            [&](const P::InList& n) { return negated(B{B::InList{box(*n.expr), all(n.items)}}, n.negated); },
            [&](const P::InValue& n) { return negated(B{B::InExpr{box(*n.expr), box(*n.list)}}, n.negated); },
            [&](const P::Case& n) {
              B::Case c;
              // The first star opens the optional, the second the box. An absent operand stays
              // unset, which keeps CASE WHEN c apart from CASE x WHEN 1.
              if (n.operand) c.operand = box(**n.operand);
              for (const auto& arm : n.arms) c.arms.push_back(BoundCaseArm{bind(arm.when), bind(arm.then)});
              if (n.otherwise) c.otherwise = box(**n.otherwise);
              return B{std::move(c)};
            },
            [&](const P::Cast& n) { return B{B::Cast{n.target, box(*n.expr)}}; },
            [&](const P::Coalesce& n) { return B{B::Coalesce{all(n.args)}}; },
            [&](const P::NullIf& n) { return B{B::NullIf{box(*n.a), box(*n.b)}}; },
            [&](const P::Scalar& n) { return B{B::ScalarCall{n.function, all(n.args)}}; },
            [&](const P::Element& n) { return B{B::ElementCall{n.function, box(*n.arg)}}; },
            [&](const P::List& n) { return B{B::ListLiteral{all(n.items)}}; },
            [&](const auto&) -> B { refuse_binding("the test binder binds no aggregate, EXISTS or host call"); },
        },
        e.node);
  }
};

}  // namespace

BoundExpr bind_gql_for_test(std::string_view text, const GqlTestScope& scope) {
  auto tokens = lang::front::tokenize(text);
  if (!tokens) refuse_binding(std::string("tokens of ") + std::string(text));
  lang::front::Parser p(std::move(*tokens));
  // gql_expr reads through this parser, so the mode has to be set before that call.
  p.gql_mode = true;
  auto expr = lang::gql::gql_expr(p);
  if (!expr) refuse_binding(std::string(text) + ": " + expr.error().display());
  return TestBinder{scope}.bind(*expr);
}

std::string eval_gql_text(std::string_view text, engine::query::gql::GqlRow row,
                          engine::query::gql::EvalContext& context, const GqlTestScope& scope, bool condition) {
  lang::gql::GqlPlan plan;
  // The plan's only expression, hence the index 0 in both evaluations below.
  plan.expressions.push_back(bind_gql_for_test(text, scope));
  lang::gql::PlanEvaluator evaluator(plan);
  if (condition) {
    auto truth = evaluator.evaluate_condition(0, row, context);
    if (!truth) return evaluator.take_error(std::move(truth.error())).display();
    // Indexed by the numeric value of the truth, so the order must follow its enum: 0 is TRUE, 1
    // FALSE, 2 UNKNOWN.
    static constexpr const char* kTruths[] = {"TRUE", "FALSE", "UNKNOWN"};
    return kTruths[static_cast<size_t>(*truth)];
  }
  auto value = evaluator.evaluate_value(0, row, context);
  if (!value) return evaluator.take_error(std::move(value.error())).display();
  return value->debug_text();
}

}  // namespace dravino::testing
