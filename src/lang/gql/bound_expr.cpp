/*
 * Compares, tags and walks bound expression trees, and builds a few common nodes. The walk rests
 * on children(), which lists one level of operands and hands host calls over to the host form's
 * own list; referenced_slots recurses through it and stops at the nodes that read a slot
 * themselves. Tags follow from a node's position in the variant, so the order of its alternatives
 * is part of the contract.
 */
#include "lang/gql/bound_expr.h"

#include <algorithm>

#include "lang/overloaded.h"
#include "lang/tree_node.h"

namespace dravino::lang::gql {

// Kinds must match first, so an integer never equals a float of the same amount. Under `==` a NaN
// literal differs even from itself, while 0.0 and -0.0 are equal.
bool BoundExpr::Literal::operator==(const Literal& other) const {
  if (value.kind() != other.value.kind()) return false;
  // Like parsed number literals, a float literal equals only by `==`.
  if (value.kind() == GqlValue::Kind::Float) return value.as_float() == other.value.as_float();
  return GqlValue::total_cmp(value, other.value) == 0;
}

// A literal gives its value's kind, since its own index 0 would collapse all kinds into 12. The
// rest are offset by index: Parameter at 1 gives 13, Compare at 5 gives 17, FoldedElement at 25
// gives 37. Inserting an alternative before the end shifts every later tag.
uint8_t BoundExpr::tag() const {
  if (const Literal* literal = as<Literal>()) return static_cast<uint8_t>(literal->value.kind());
  return static_cast<uint8_t>(12 + node.index());
}

// The pointers lead into this tree and hold only while it is neither changed nor destroyed. A new
// kind needs its own branch here, or std::visit does not compile.
std::vector<const BoundExpr*> BoundExpr::children() const {
  std::vector<const BoundExpr*> out;
  auto each = [&](const std::vector<BoundExpr>& list) {
    for (const BoundExpr& e : list) out.push_back(&e);
  };
  std::visit(Overloaded{
                 [](const Literal&) {},
                 [](const Parameter&) {},
                 [](const Slot&) {},
                 [](const NodeProperty&) {},
                 [](const EdgeProperty&) {},
                 [&](const Compare& c) { out = {c.left.get(), c.right.get()}; },
                 [&](const Not& n) { out = {n.expr.get()}; },
                 [&](const And& a) { out = {a.left.get(), a.right.get()}; },
                 [&](const Or& o) { out = {o.left.get(), o.right.get()}; },
                 [&](const Negate& n) { out = {n.expr.get()}; },
                 [&](const Arith& a) { out = {a.left.get(), a.right.get()}; },
                 [&](const Concat& c) { out = {c.left.get(), c.right.get()}; },
                 [&](const IsNull& i) { out = {i.expr.get()}; },
                 [&](const InList& i) {
                   out.push_back(i.expr.get());
                   each(i.items);
                 },
                 [&](const InExpr& i) { out = {i.expr.get(), i.list.get()}; },
                 [&](const Case& c) {
                   // Operand and ELSE are optional and skipped when absent, so a child's position
                   // alone does not tell its role: with no operand the first child is the first
                   // arm's WHEN.
                   if (c.operand) out.push_back(c.operand->get());
                   for (const BoundCaseArm& arm : c.arms) {
                     out.push_back(&arm.when);
                     out.push_back(&arm.then);
                   }
                   if (c.otherwise) out.push_back(c.otherwise->get());
                 },
                 [&](const Cast& c) { out = {c.expr.get()}; },
                 [&](const Coalesce& c) { each(c.args); },
                 [&](const NullIf& n) { out = {n.a.get(), n.b.get()}; },
                 [&](const ScalarCall& s) { each(s.args); },
                 [&](const ElementCall& e) { out = {e.arg.get()}; },
                 [&](const ListLiteral& l) { each(l.items); },
                 [&](const HostCall& h) { out = h.form->children(); },
                 [&](const ListAggregate& a) { out = {a.arg.get()}; },
                 [](const AggregateSlot&) {},
                 [](const FoldedElement&) {},
             },
             node);
  return out;
}

// Reads of slots 3, 1 and 3 from left to right append 3, then 1. Slots already in `out` are kept
// and not repeated, so one vector can gather over several expressions.
void BoundExpr::referenced_slots(std::vector<uint16_t>& out) const {
  std::optional<uint16_t> read = read_slot();
  if (const NodeProperty* p = as<NodeProperty>()) read = p->slot;
  if (const EdgeProperty* p = as<EdgeProperty>()) read = p->slot;
  // Only a text form names a slot itself; other host forms leave `read` unset and are searched
  // through their children.
  if (const HostCall* h = as<HostCall>()) {
    if (const auto* text = std::get_if<BoundHostForm::Fulltext>(&h->form->value)) read = text->slot;
  }
  if (read) {
    if (std::find(out.begin(), out.end(), *read) == out.end()) out.push_back(*read);
    // Nothing is lost by stopping: each node that sets `read` has no children.
    return;
  }
  for (const BoundExpr* child : children()) child->referenced_slots(out);
}

// Property reads give nullopt, although they depend on a slot, because their value is not the
// slot's own; referenced_slots adds them itself.
std::optional<uint16_t> BoundExpr::read_slot() const {
  if (const Slot* s = as<Slot>()) return s->slot;
  if (const AggregateSlot* s = as<AggregateSlot>()) return s->slot;
  if (const FoldedElement* s = as<FoldedElement>()) return s->slot;
  return std::nullopt;
}

// Lists bound operands only. A Spatial's distance and the geometry arguments are SQL-side types,
// so a walk over children() does not meet them.
std::vector<const BoundExpr*> BoundHostForm::children() const {
  return std::visit(Overloaded{
                        [](const Fulltext&) { return std::vector<const BoundExpr*>{}; },
                        [](const Spatial& s) { return std::vector<const BoundExpr*>{&s.operand}; },
                        [](const GeoDistance& d) { return std::vector<const BoundExpr*>{&d.operand}; },
                        [](const VectorDistance& v) { return std::vector<const BoundExpr*>{&v.left, &v.right}; },
                        [](const EfSearchSet&) { return std::vector<const BoundExpr*>{}; },
                    },
                    value);
}

BoundExpr bound_literal(GqlValue value) { return BoundExpr{BoundExpr::Literal{std::move(value)}}; }

BoundExpr bound_slot(uint16_t slot) { return BoundExpr{BoundExpr::Slot{slot}}; }

// The order is kept, and equality is structural: `a AND b` does not equal `b AND a` unless the two
// sides are equal.
BoundExpr bound_and(BoundExpr left, BoundExpr right) {
  return BoundExpr{BoundExpr::And{boxed(std::move(left)), boxed(std::move(right))}};
}

}  // namespace dravino::lang::gql
