// The planning of one stage body's clauses (a stage, a CALL body or an
// EXISTS body) into plan items appended to the planner: each MATCH checked,
// typed and planned pattern by pattern (the cheapest start, its hops
// expanded outward or its path search, each predicate where its slots are
// bound), OPTIONAL MATCH wrapped in an OptionalApply, FILTER moved into the
// Seeds it traces back to where an index answers it, and every EXISTS
// planned as an ExistsApply placed after what it reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lang/gql/body.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// Plans `clauses` in written order into the planner's items. `stage` is
// the number every slot bound here records; `pattern_counter` numbers the
// stage's path patterns across all its bodies; `notes` collects the
// notices of the pattern checks. The first error ends planning, with the
// items so far left in the planner (which the caller drops).
LangResult<void> plan_match(GqlPlanner& planner, std::span<const GqlClause> clauses, uint16_t stage,
                            uint16_t& pattern_counter, std::vector<std::string>& notes);

}  // namespace dravino::lang::gql
