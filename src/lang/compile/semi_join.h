// Semi-joins: `_key IN (SELECT column FROM table)` (and the EXISTS form the
// parser reduces to it) evaluated while the statement compiles into the set
// of outer entities it names. An edge type's `source` or `destination`
// column reads that end's entities from the graph; a table's column holds
// external keys of the outer collection. The set is held in memory and
// bounded at kSemiJoinMaxIds, never spilled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"
#include "lang/compile/compile_ctx.h"
#include "lang/lang_error.h"

namespace dravino::lang::compile {

inline constexpr size_t kSemiJoinMaxIds = 1'048'576;

// The outer collection's entities, ascending, no two alike. `table` is the
// stored form of the subquery's relation. A table's column naming more than
// `max_ids` distinct outer rows fails the statement.
LangResult<std::vector<engine::store::EntityId>> compile_comparison(CompileCtx& ctx, uint32_t outer,
                                                                   std::string_view table, std::string_view column,
                                                                   size_t max_ids = kSemiJoinMaxIds);

}  // namespace dravino::lang::compile
