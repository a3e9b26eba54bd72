// The checks of a MATCH's path patterns, run before it is planned: every
// element variable bound in the stage, each pattern turned into node
// positions, links and repeats, the rules that tie a path mode or selector
// to quantifiers and COST enforced, the inline predicates and the COST
// bound on their elements once every pattern has been walked (so that they
// may name a later pattern's variables), and the MATCH's WHERE bound and
// split into its conjuncts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/query/gql/path_automaton.h"
#include "lang/gql/binder.h"
#include "lang/gql/path_builder.h"
#include "lang/gql/pattern.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// One checked pattern, its inline predicates bound and placed on their
// elements. A chain (no prefix, no path variable, no quantifier) is
// planned as seeds and expands, where every link crosses an edge; any
// other pattern becomes a path search through build_path_automaton.
struct CheckedPathPattern {
  std::vector<PatternNode> nodes;
  std::vector<PatternLink> links;  // one fewer than the nodes
  std::vector<runtime::RepeatSpan> repeats;
  std::optional<size_t> cost_link;  // ANY CHEAPEST: its one edge link
  std::optional<BoundExpr> cost;
  std::optional<uint16_t> path_slot;
  runtime::PathMode mode = runtime::PathMode::Walk;
  runtime::PathSelector selector = runtime::PathSelector::All;  // All: no selector
  bool chain = false;
  uint16_t number = 0;  // the pattern's number in the stage, from 0
};

struct CheckedMatch {
  std::vector<CheckedPathPattern> patterns;  // in written order
  std::vector<PlacedPredicate> where;        // the WHERE's top-level conjuncts
};

// Checks the patterns of one MATCH and its WHERE against the planner's
// stage. `pattern_counter` numbers the stage's patterns and advances by
// one per pattern; `notes` receives the note of each edge type no edge has
// used yet. On an error the slots bound so far stay bound: the statement
// fails as a whole.
LangResult<CheckedMatch> check_path_pattern(GqlPlanner& planner, std::span<const PathPattern> patterns,
                                            const ParsedExpr* where, uint16_t& pattern_counter,
                                            std::vector<std::string>& notes);

}  // namespace dravino::lang::gql
