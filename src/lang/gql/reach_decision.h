// The reachability decision: whether a path search may be answered by the
// runtime's node BFS (one row per end node, each node once at its first
// depth, at most 64 hops) instead of enumerating paths. Seven rules admit
// it only where nothing in the statement could tell the two answers apart;
// a search that fails one still runs, as an enumeration, and records the
// rule and why for EXPLAIN. The decision never refuses a statement.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lang/gql/plan.h"
#include "lang/gql/stage_schema.h"

namespace dravino::lang::gql {

struct ReachDecision {
  struct Enumerate {
    uint8_t rule = 0;
    std::string reason;
  };
  std::variant<Enumerate, ReachItem> value;
};

// The decision for the PathSearch at `position` of a flattened item list
// (flatten_plan_items), `slots` being those of the stage that owns it.
ReachDecision decide_reach(std::span<const PlanItem* const> flat, size_t position,
                           std::span<const BoundExpr> expressions, std::span<const NodeSource> node_sources,
                           std::span<const SlotEntry> slots);

// Hands each PathSearch of `items`, in flattened order, the next decision:
// a Reach replaces it, an Enumerate is recorded on it.
void apply_reach_decisions(std::vector<PlanItem>& items, std::vector<ReachDecision> decisions);

// Decides and applies every path search of a finished plan: the top-level
// items (apply bodies entered) with the schema of the stage each belongs
// to, then each union branch with its own schema and what follows the
// union.
void decide_plan_reach(std::vector<PlanItem>& items, std::span<const StageRecord> stages,
                       std::span<const BoundExpr> expressions, std::span<const NodeSource> node_sources);

}  // namespace dravino::lang::gql
