// Which binding slots one plan item reads, as the reachability decision
// asks of the items after a path search: the slots of its expressions in
// the item's own order, a slot listed as often as the parts read it. An
// apply's inner items are asked on their own; a CALL's body answers
// through its CallApply.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lang/gql/bound_expr.h"
#include "lang/gql/node_source.h"
#include "lang/gql/plan.h"

namespace dravino::lang::gql {

std::vector<uint16_t> collect_slot_reads(const PlanItem& item, std::span<const BoundExpr> expressions,
                                         std::span<const NodeSource> node_sources);

// The distinct slots the expression at `index` reads, first seen first.
std::vector<uint16_t> expression_slot_reads(std::span<const BoundExpr> expressions, uint32_t index);

}  // namespace dravino::lang::gql
