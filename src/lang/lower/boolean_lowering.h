// Boolean filter lowering: a statement's compiled WHERE filters become the
// engine's QueryFilters and are lent to a consumer for one call, which plans,
// runs or explains the query while they live. Nothing is simplified on the
// way: double negations, single-child and empty connectives and duplicate
// leaves reach the consumer as compiled, in the compiled order; the limits
// on them are the planner's, returned through the consumer's result.
#pragma once

#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/query/typed_query.h"
#include "lang/compile/compiled_filter.h"

namespace dravino::lang::lower {

using engine::query::QueryFilter;

// One leaf (Scalar, Point, Geometry, Text, Key, Semi). A connective is an
// internal fault: connectives are lowered with their trees.
QueryFilter lower_boolean_leaf(const compile::CompiledFilter& filter);
// One filter with its whole tree: Or to Union, And to Intersection, Not to
// Complement, children in source order.
QueryFilter lower_boolean_tree(const compile::CompiledFilter& filter);

// The consumer gets the lowered list, as long as `filters`, for the call
// only, and must keep no reference to it; its result is returned unchanged.
template <typename Consumer>
std::invoke_result_t<Consumer, std::span<const QueryFilter>> lower_boolean_filters(
    std::span<const compile::CompiledFilter> filters, Consumer&& consumer) {
  std::vector<QueryFilter> lowered;
  lowered.reserve(filters.size());
  for (const auto& filter : filters) lowered.push_back(lower_boolean_tree(filter));
  return std::forward<Consumer>(consumer)(std::span<const QueryFilter>(lowered));
}

}  // namespace dravino::lang::lower
