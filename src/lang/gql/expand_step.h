// One hop of a node chain as an Expand item: from a bound node over the
// edge to the far node, or, when the far node is bound already, a check
// that the edge reaches it. Each predicate of the edge and the far node is
// tested at the first step where every slot it reads is bound; the others
// wait for the MATCH's final Filter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lang/gql/binder.h"
#include "lang/gql/path_builder.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// The expressions of the predicates whose every read slot is `bound`, in
// order; every other predicate goes, whole and in order, to `deferred`.
std::vector<BoundExpr> split_ready_predicates(std::span<const uint16_t> bound, std::vector<PlacedPredicate> predicates,
                                              std::vector<PlacedPredicate>& deferred);

// Appends the Expand of `hop` from `near_slot` to `far`; `reversed` when
// the step walks toward the start of the chain. The hop's and the far
// node's own predicates are consumed. A hop whose edge variable is bound
// already walks a fresh unnamed slot and tests that it is that edge.
LangResult<void> plan_expand_step(GqlPlanner& planner, uint16_t near_slot, PatternLink& hop, PatternNode& far,
                                  bool reversed, std::vector<PlacedPredicate>& deferred);

}  // namespace dravino::lang::gql
