// EXISTS subqueries: the runtime never evaluates one inside an expression,
// so each becomes an ExistsApply item whose body runs once per input row.
// A top-level EXISTS or NOT EXISTS conjunct of a MATCH's WHERE, of an
// element's WHERE or of a FILTER is a test that keeps or drops the row,
// placed right after the items that bind what it reads; any other EXISTS
// writes TRUE or FALSE into an unnamed Bool slot that its expression reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lang/gql/body.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// What planning a body passes on to the bodies inside it.
struct ExistsScope {
  uint16_t stage = 0;
  uint16_t& pattern_counter;
  std::vector<std::string>& notes;
};

// The EXISTS parts a clause set aside before it was planned.
struct ExistsParts {
  struct Test {
    std::vector<GqlClause> body;
    bool negated = false;
  };
  struct Slot {
    std::vector<GqlClause> body;
    uint16_t slot = 0;
  };
  std::vector<Test> tests;
  std::vector<Slot> slots;  // a MATCH's only
};

// Whether the MATCH's WHERE or any of its elements holds an EXISTS.
bool match_has_exists(const GqlClause::Match& match);

// The MATCH without its EXISTS parts: EXISTS conjuncts of element WHEREs
// hoisted into its WHERE, EXISTS and NOT EXISTS conjuncts set aside as
// tests, every other EXISTS given a hidden slot (bound now, in scope only
// once placed). An EXISTS that would run inside a path search (in a
// quantified or selective pattern, or a COST) is refused.
LangResult<GqlClause::Match> split_match_exists(GqlPlanner& planner, const GqlClause::Match& match,
                                                const ExistsScope& scope, ExistsParts& parts);

// Plans the set-aside parts of the MATCH whose items begin at `item_mark`:
// each hidden slot's apply before the MATCH's WHERE Filter, each test after
// the last item that binds a variable its body reads.
LangResult<void> place_match_exists(GqlPlanner& planner, ExistsParts parts, size_t item_mark,
                                    const ExistsScope& scope);

// The FILTER's condition without its EXISTS and NOT EXISTS conjuncts (set
// aside as tests); the EXISTS inside the other conjuncts are planned now
// into hidden slots. None when nothing else remains.
LangResult<std::optional<ParsedExpr>> split_filter_exists(GqlPlanner& planner, const ParsedExpr& condition,
                                                          const ExistsScope& scope, ExistsParts& parts);

// Appends each test's ExistsApply at the end of the items.
LangResult<void> append_exists_tests(GqlPlanner& planner, std::vector<ExistsParts::Test> tests,
                                     const ExistsScope& scope);

// Plans each distinct EXISTS in `exprs` into a hidden slot of its own (one
// slot for EXISTS of equal text), appended at the end of the items.
LangResult<void> plan_exists_slots(GqlPlanner& planner, std::span<const ParsedExpr* const> exprs,
                                   const ExistsScope& scope);

// The items of an EXISTS body, planned as a pipeline of its own and moved
// out of the planner; the body's variables go out of scope after it. A CALL
// in the body is refused.
LangResult<std::vector<PlanItem>> plan_exists_body(GqlPlanner& planner, std::span<const GqlClause> clauses,
                                                   const ExistsScope& scope);

// Every variable name the body mentions, in clause order, duplicates kept.
std::vector<std::string> names_read(std::span<const GqlClause> clauses);

}  // namespace dravino::lang::gql
