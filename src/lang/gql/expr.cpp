/*
 * Walks and compares parsed expression trees. The children functions flatten the differing shapes
 * of the node types into one list of direct children, and has_aggregate recurses over that list
 * without knowing the shapes. The headers for clauses and host forms are needed here because
 * expr.h only forward-declares those types.
 */
#include "lang/gql/expr.h"

#include "lang/gql/body.h"
#include "lang/gql/host.h"
#include "lang/overloaded.h"

namespace dravino::lang::gql {
// The pointers lead into this tree and own nothing, so they hold only while the tree lives and its
// nodes are not replaced.
std::vector<const ParsedExpr*> ParsedExpr::children() const {
  std::vector<const ParsedExpr*> out;
  auto each = [&](const std::vector<ParsedExpr>& list) {
    for (const ParsedExpr& e : list) out.push_back(&e);
  };
  // There is no catch-all case, so a node type added to the variant fails to compile until its
  // children are stated here.
  std::visit(Overloaded{
                 [](const Literal&) {},
                 [](const Param&) {},
                 [](const Name&) {},
                 [](const Property&) {},
                 [&](const Compare& c) { out = {c.left.get(), c.right.get()}; },
                 [&](const Not& n) { out = {n.expr.get()}; },
                 [&](const And& a) { out = {a.left.get(), a.right.get()}; },
                 [&](const Or& o) { out = {o.left.get(), o.right.get()}; },
                 [&](const Neg& n) { out = {n.expr.get()}; },
                 [&](const Arith& a) { out = {a.left.get(), a.right.get()}; },
                 [&](const Concat& c) { out = {c.left.get(), c.right.get()}; },
                 [&](const IsNull& i) { out = {i.expr.get()}; },
                 [&](const InList& i) {
                   out.push_back(i.expr.get());
                   each(i.items);
                 },
                 [&](const InValue& i) { out = {i.expr.get(), i.list.get()}; },
                 [&](const Case& c) {
                   // An absent operand or ELSE adds nothing, so the list holds no null entries for
                   // them. CASE x WHEN 1 THEN a END gives x, 1, a.
                   if (c.operand) out.push_back(c.operand->get());
                   for (const GqlCaseArm& arm : c.arms) {
                     out.push_back(&arm.when);
                     out.push_back(&arm.then);
                   }
                   if (c.otherwise) out.push_back(c.otherwise->get());
                 },
                 [&](const Cast& c) { out = {c.expr.get()}; },
                 [&](const Coalesce& c) { each(c.args); },
                 [&](const NullIf& n) { out = {n.a.get(), n.b.get()}; },
                 [&](const Scalar& s) { each(s.args); },
                 [&](const Aggregate& a) {
                   if (a.arg) out.push_back(a.arg->get());
                 },
                 [&](const Element& e) { out = {e.arg.get()}; },
                 [&](const List& l) { each(l.items); },
                 [&](const Host& h) { out = h.form->children(); },
                 [](const Exists&) {},
             },
             node);
  return out;
}

std::vector<const ParsedExpr*> HostForm::children() const {
  return std::visit(Overloaded{
                        [](const Text& t) { return std::vector<const ParsedExpr*>{&t.field}; },
                        [](const Spatial& s) { return std::vector<const ParsedExpr*>{&s.field}; },
                        [](const Distance& d) { return std::vector<const ParsedExpr*>{&d.field}; },
                        [](const VectorDistance& v) { return std::vector<const ParsedExpr*>{&v.left, &v.right}; },
                    },
                    value);
}

// Stops at the first aggregate found. For SUM(x) + 1 the Arith node itself does not match, but its
// left child does.
bool ParsedExpr::has_aggregate() const {
  if (as<Aggregate>()) return true;
  for (const ParsedExpr* child : children()) {
    if (child->has_aggregate()) return true;
  }
  return false;
}

// Variants are equal when they hold the same alternative and its values compare equal, so the
// check covers structure as well as content.
bool ParsedExpr::operator==(const ParsedExpr& other) const { return node == other.node; }

}  // namespace dravino::lang::gql
