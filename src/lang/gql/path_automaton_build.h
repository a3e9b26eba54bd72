// The position automaton of a checked path pattern: each inline predicate
// placed at the first step where everything it reads is bound, the ones
// that read a later pattern deferred to the MATCH's WHERE (or refused where
// the search would test them before their variable exists), an anonymous
// slot for each edge that a predicate or the COST needs, and the slots
// bound inside repeats collected as group slots. The result carries the
// runtime's form of the automaton; the lowering resolves its edge types at
// every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/query/gql/path_automaton.h"
#include "lang/gql/binder.h"
#include "lang/gql/path_check.h"
#include "lang/gql/plan.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

struct PathAutomaton {
  // Node position 0 has no predicate, labels or slot: the seed binds the
  // start. A position without a slot is not bound by the search; an edge
  // link's context and type set are left for the lowering.
  runtime::PathAutomaton steps;
  std::vector<EdgeTypeRefs> link_edge_types;                // one per link; absent for an empty link
  std::vector<std::optional<std::string>> link_type_texts;  // one per link, for EXPLAIN
  std::vector<BoundExpr> seed_predicates;                   // placed at the start, not joined
  std::vector<PlacedPredicate> deferred;                    // for the MATCH's WHERE
  runtime::PathSelector selector = runtime::PathSelector::All;
  std::optional<uint32_t> cost;  // AnyCheapest: the COST's expression
  uint16_t start_slot = 0;
};

// Builds the automaton of `pattern`, registering each joined predicate and
// the COST in the planner's expression table. The slots in scope are the
// planner's bound slots. `bind_end` makes the search bind the last node
// position's slot even when nothing names or tests it.
LangResult<PathAutomaton> build_path_automaton(CheckedPathPattern pattern, GqlPlanner& planner, bool bind_end);

// The plan item that runs the automaton as a path search.
PathSearchItem path_search_item(PathAutomaton automaton);

}  // namespace dravino::lang::gql
