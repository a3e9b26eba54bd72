/*
 * Turns compiled WHERE filters into engine filters by walking each tree from the top. The tree
 * function handles the connectives and calls itself through the child helper, while everything
 * else goes to the leaf function. Or(a, And(b, c)) thus becomes Union{a, Intersection{b, c}}.
 */
#include "lang/lower/boolean_lowering.h"

#include <memory>

#include "core/kernel/fault.h"
#include "lang/overloaded.h"

namespace dravino::lang::lower {

namespace {

using compile::CompiledFilter;

// Keeps one output per child in the same order; an empty list stays an empty list.
std::vector<QueryFilter> lower_children(const std::vector<CompiledFilter>& children) {
  std::vector<QueryFilter> lowered;
  lowered.reserve(children.size());
  for (const auto& child : children) lowered.push_back(lower_boolean_tree(child));
  return lowered;
}

}  // namespace

QueryFilter lower_boolean_leaf(const CompiledFilter& filter) {
  return std::visit(
      Overloaded{
          [](const CompiledFilter::Scalar& s) { return QueryFilter{QueryFilter::Scalar{s.index, s.condition}}; },
          [](const CompiledFilter::Point& p) { return QueryFilter{QueryFilter::Point{p.index, p.filter}}; },
          [](const CompiledFilter::Geometry& g) { return QueryFilter{QueryFilter::Geometry{g.index, g.predicate}}; },
          [](const CompiledFilter::Text& t) {
            return QueryFilter{QueryFilter::Text{t.index, t.query.text, t.query.mode}};
          },
          [](const CompiledFilter::Key& k) { return QueryFilter{QueryFilter::Key{k.lower, k.upper}}; },
          [](const CompiledFilter::Semi& s) { return QueryFilter{QueryFilter::SemiJoin{s.entities}}; },
          [](const auto&) -> QueryFilter {
            // Reached only when a connective is passed to the leaf function directly, since the
            // tree function takes out Or, And and Not first.
            kernel::fault(
                "internal error: entered unreachable code: a boolean filter is borrowed through `with_boolean`");
          },
      },
      filter.value);
}

QueryFilter lower_boolean_tree(const CompiledFilter& filter) {
  return std::visit(
      Overloaded{
          [](const CompiledFilter::Or& o) { return QueryFilter{QueryFilter::Union{lower_children(o.children)}}; },
          [](const CompiledFilter::And& a) {
            return QueryFilter{QueryFilter::Intersection{lower_children(a.children)}};
          },
          [](const CompiledFilter::Not& n) {
            // The child pointer must be set, as it is dereferenced unchecked. The lowered child
            // sits behind a shared pointer because a filter cannot contain itself by value.
            return QueryFilter{QueryFilter::Complement{std::make_shared<const QueryFilter>(lower_boolean_tree(*n.child))}};
          },
          [&](const auto&) { return lower_boolean_leaf(filter); },
      },
      filter.value);
}

}  // namespace dravino::lang::lower
