// The lowering of a plan's items into the runtime's nested OperatorSpec,
// where the plan's edge type names meet the catalog. It runs once at
// compile time when every name resolves, else at the start of every run, so
// a type written after the statement was prepared is found by the next run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/database/database_fwd.h"
#include "lang/gql/plan.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// Builds the chain from `start` (Unit of the plan's leading width, for the
// top-level items) over `items` in order, each operator owning the chain
// before it. `width` is the running row width at the start. An absent
// `context` (the plan's context does not exist yet) gives every Expand,
// Reach and edge link context 0 and an empty type set: no hop matches. A
// failed lookup is returned through LangError::from_engine.
LangResult<runtime::OperatorSpec> lower_gql_operators(engine::database::Database& db,
                                                      std::optional<GraphContextId> context,
                                                      runtime::OperatorSpec start, uint16_t width,
                                                      std::span<const PlanItem> items);

// The ids of `refs` in first-seen order without repeats: ids as they are,
// names through the dictionary, a name it does not hold skipped. Absent
// refs (any type) give none.
LangResult<std::optional<std::vector<EdgeTypeId>>> resolve_edge_types(engine::database::Database& db,
                                                                      const EdgeTypeRefs& refs);

}  // namespace dravino::lang::gql
