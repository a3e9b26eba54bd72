// Where a node chain starts: each node is priced as a start (its key, index
// probes from its own predicates and the MATCH's WHERE, the fact that it is
// bound already, or nothing), and the winner becomes the chain's Seed item,
// consuming the predicates it answers. A scan that would read a whole label
// only to test a predicate is refused with a hint on what answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lang/gql/binder.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/node_source.h"
#include "lang/gql/path_builder.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// The MATCH's WHERE conjuncts while its patterns are planned; a conjunct a
// seed consumed is taken (none) and every later reader skips it.
using WhereConjuncts = std::vector<std::optional<PlacedPredicate>>;

// A predicate a seed consumes: one of the node's own (by position) or a
// WHERE conjunct (by index).
struct PredicateRef {
  bool own = true;
  size_t index = 0;
};

struct SeedCandidate {
  struct Key {
    BoundExpr value;
    PredicateRef predicate;
  };
  struct Index {
    NodeSource source;
    std::vector<PredicateRef> consumed;                      // in the order found
    std::vector<std::pair<std::string, std::string>> notes;  // (index name, description), same order
    std::vector<std::string> access_names;                   // one per probe
    bool equality = false;                                   // some scalar probe compares by `=`
  };
  struct Bound {};
  struct None {};

  std::variant<Key, Index, Bound, None> value = None{};

  // Key 0, an Index with an equality probe 1, any other Index 2, Bound 3,
  // None 4: the lowest starts the chain.
  int cost() const;
};

// What `node` could start from. Reads the catalog once for the node's one
// collection; an `_key` compared by `=` with a literal that is neither text
// nor NULL is refused.
LangResult<SeedCandidate> evaluate_node_seed(GqlPlanner& planner, const PatternNode& node,
                                             const WhereConjuncts& where);

// Appends the Seed item of `candidate` for `node`, consuming the predicates
// it answers; an index or single-collection scan Seed gives the node's
// slot its lineage, and the slot joins the bound slots.
LangResult<void> build_seed_item(GqlPlanner& planner, PatternNode& node, SeedCandidate candidate,
                                 WhereConjuncts& where);

// The collections a scan or key lookup of the node reads: the label's, or
// every collection (listed once per planner and kept).
LangResult<std::vector<CollectionId>> node_collections(GqlPlanner& planner, const PatternNode& node);

// The refusal of a label scan of `node` that exists only to test `predicate`.
LangError refuse_label_scan(const PatternNode& node, const BoundExpr& predicate);

}  // namespace dravino::lang::gql
