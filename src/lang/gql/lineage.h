// Lineage: how the slots of a stage trace back to the Seed that bound a
// node, so that a later FILTER, the outer WHERE or a vector ORDER BY can be
// served by that Seed's index. A stage's RETURN hands each returned column
// its lineage; a predicate is rewritten onto the seed's own slot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lang/gql/bound_expr.h"
#include "lang/gql/stage_schema.h"

namespace dravino::lang::gql {

// The lineage of a column a stage returns, for the slot that carries it into
// the next stage: a slot read takes its slot's lineage; a property read of
// a slot whose lineage is a plain slot read becomes the same property read
// of that slot, from the same seed. Anything else has none.
std::optional<Lineage> column_lineage(std::span<const LineageEntry> records, const BoundExpr& column);

// `expr` in the terms of the seed its slots trace back to, for the choice of
// an index seed: a slot read becomes a copy of its lineage's expression; a
// property read of a slot whose lineage is a plain slot read reads that slot
// instead; an expression that reads no slot comes back as it is. Every
// lineage used must come from one seed: the first sets `origin`, a later
// one from another seed fails. Anything else fails (none).
std::optional<BoundExpr> lineage_rewrite(std::span<const LineageEntry> records, const BoundExpr& expr,
                                         std::optional<uint64_t>& origin);

}  // namespace dravino::lang::gql
