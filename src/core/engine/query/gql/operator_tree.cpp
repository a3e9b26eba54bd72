/*
 * Turns a plan description into pull operators by recursion. build_operator_tree checks where a
 * node stands, then visits Builder, whose overload for that kind builds the input first, takes the
 * row width it reports, checks its own slots against that width and wraps the input in a new
 * operator. Widths and operators thus come up from the leaves, while the PlanPosition goes down
 * unchanged along inputs and is replaced only where an apply's inner side or a Buffered's branches
 * begin. The first refusal is returned through the callers, and the operators built so far are
 * destroyed on the way.
 */
#include "core/engine/query/gql/operator_tree.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/engine/query/graph_search.h"
#include "core/engine/query/gql/operators.h"
#include "core/engine/query/gql/path_rules.h"

namespace dravino::engine::query::gql {

namespace {

using Context = PlanPosition::Context;
using Apply = PlanPosition::Apply;

std::unexpected<Error> refused(std::string text) { return std::unexpected(Error::invalid_input_owned(std::move(text))); }

// Sorts a copy, because the caller's list order must stay as it is, and looks for equal
// neighbours: {7, 3, 7} becomes {3, 7, 7} and is refused. An empty list passes.
template <typename Id>
Result<void> distinct_ids(std::span<const Id> ids) {
  std::vector<Id> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return refused("a label or edge type is named twice");
  }
  return {};
}

// Unwraps the ids to plain u32, which picks the 32-bit overload of check_distinct_ids; edge types
// go through the 64-bit one.
std::vector<uint32_t> collection_numbers(const std::vector<store::CollectionId>& ids) {
  std::vector<uint32_t> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(id.value);
  return out;
}

std::vector<uint64_t> edge_type_numbers(const std::vector<catalog::EdgeTypeId>& ids) {
  std::vector<uint64_t> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(id.value);
  return out;
}

// The kinds an OptionalApply's or ExistsApply's inner side may hold: those
// that can be pulled again after their end, once a new row is lent.
bool repullable(const OperatorSpec::Body& body) {
  // A list of what is allowed, so a kind added to Body is refused inside these applies until it is
  // named here. Unit and Replay are left out, which makes Argument the one possible leaf.
  return std::holds_alternative<ArgumentSpec>(body) || std::holds_alternative<SeedSpec>(body) ||
         std::holds_alternative<ExpandSpec>(body) || std::holds_alternative<FilterSpec>(body) ||
         std::holds_alternative<LetSpec>(body) || std::holds_alternative<UnnestSpec>(body) ||
         std::holds_alternative<PathSearchSpec>(body) || std::holds_alternative<ReachSpec>(body) ||
         std::holds_alternative<OptionalApplySpec>(body) || std::holds_alternative<ExistsApplySpec>(body);
}

// Where each kind may stand, checked before anything under it is built.
Result<void> check_position(const OperatorSpec::Body& body, PlanPosition position) {
  // Builder::input hands the position down unchanged, so these two refusals hold at any depth of
  // the inner side or branch, not just at its top. In the first part a Union may stand inside
  // another Union's branch.
  const bool branching = std::holds_alternative<UnionSpec>(body) || std::holds_alternative<BufferedSpec>(body);
  if (branching && position.context == Context::ApplyInner) {
    return refused("an apply's inner side holds no Union and no Buffered");
  }
  if (branching && position.context == Context::BufferedBranch) {
    return refused("a branch after NEXT holds no Union and no Buffered");
  }
  // Under a CallApply this test is skipped, so Project, Aggregate, Distinct, Sort and Page may
  // stand there too; a Unit or a Replay still fails below.
  if (position.context == Context::ApplyInner && position.apply != Apply::Call && !repullable(body)) {
    return refused(
        "the inner side of an OptionalApply or an ExistsApply holds only Argument, Seed, Expand, Filter, Let, "
        "Unnest, PathSearch, Reach, OptionalApply and ExistsApply");
  }
  if (std::holds_alternative<UnitSpec>(body) && position.context != Context::FirstPart) {
    return refused("a Unit stands only at the leaf of a plan's first part");
  }
  // The operators above an Argument check their slots against its declared width, while the row
  // they get is the one lent by the apply. The two widths must agree, or a slot that passed its
  // check could lie outside the lent row.
  if (const auto* argument = std::get_if<ArgumentSpec>(&body)) {
    if (position.context != Context::ApplyInner) return refused("an Argument stands only at the leaf of an apply's inner side");
    if (argument->width != position.incoming_width) {
      return refused(fmt::format("an Argument of {} slots under an apply whose input rows have {}", argument->width,
                                 position.incoming_width));
    }
  }
  // The same rule for a branch under a Buffered: its rows are the held ones, so the declared width
  // must be that of the Buffered's input.
  if (const auto* replay = std::get_if<ReplaySpec>(&body)) {
    if (position.context != Context::BufferedBranch) {
      return refused("a Replay stands only at the leaf of a branch under a Buffered");
    }
    if (replay->width != position.incoming_width) {
      return refused(
          fmt::format("a Replay of {} slots over an incoming table of {}", replay->width, position.incoming_width));
    }
  }
  return {};
}

// Stops at the first slot outside the row; an empty list passes.
Result<void> check_slots(uint16_t width, std::span<const uint16_t> slots) {
  for (const uint16_t slot : slots) {
    if (auto r = check_slot(width, slot); !r) return r;
  }
  return {};
}

// Builds the branches in spec order, all at the position given: a plain Union passes its own, a
// Buffered passes BufferedBranch. The widths must be equal because the operator above sees one
// width, whichever branch a row came from.
Result<std::deque<OperatorBox>> build_branches(const UnionSpec& spec, std::span<const GqlValue> parameters,
                                               PlanPosition position) {
  std::deque<OperatorBox> branches;
  for (const OperatorSpec& branch : spec.branches) {
    auto built = build_operator_tree(branch, parameters, position);
    if (!built) return std::unexpected(std::move(built.error()));
    if (built->width != spec.width) {
      return refused(fmt::format("a union branch gives rows of {} slots, not {}", built->width, spec.width));
    }
    branches.push_back(std::move(built->op));
  }
  return branches;
}

// The visitor for one node. std::visit needs an overload for each alternative of Body, so a new
// kind does not compile until it has one here. The result's width is what the operator above
// checks its slots against, so an overload that changes the row's shape must return the new width,
// not its input's.
struct Builder {
  std::span<const GqlValue> parameters;
  PlanPosition position;

  // Keeps this node's position, which is how the context of an apply or a Buffered reaches the
  // leaf. The input pointer must not be null.
  Result<BuiltOperator> input(const SpecInput& spec) const {
    return build_operator_tree(*spec, parameters, position);
  }

  // The three leaves take their width from the spec. For Argument and Replay check_position has
  // already matched it with the incoming rows, which is why their makers need no width.
  Result<BuiltOperator> operator()(const UnitSpec& s) const { return BuiltOperator{make_unit(s.width), s.width}; }
  Result<BuiltOperator> operator()(const ArgumentSpec& s) const { return BuiltOperator{make_argument(), s.width}; }
  Result<BuiltOperator> operator()(const ReplaySpec& s) const { return BuiltOperator{make_replay(), s.width}; }

  Result<BuiltOperator> operator()(const SeedSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    if (auto r = check_slot(in->width, s.out_slot); !r) return std::unexpected(std::move(r.error()));
    // Only the Key and Scan kinds have their collections checked for duplicates. An absent list
    // becomes an empty one and passes.
    if (s.kind == SeedKind::Key || s.kind == SeedKind::Scan) {
      const auto numbers = s.collections ? collection_numbers(*s.collections) : std::vector<uint32_t>{};
      if (auto r = check_distinct_ids(numbers); !r) return std::unexpected(std::move(r.error()));
    }
    // Only a Bound seed reads a node from a slot, so `operand` is not checked for the other kinds.
    if (s.kind == SeedKind::Bound) {
      if (auto r = check_slot(in->width, s.operand); !r) return std::unexpected(std::move(r.error()));
    }
    return BuiltOperator{make_seed(std::move(in->op), s), in->width};
  }

  Result<BuiltOperator> operator()(const ExpandSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    const uint16_t slots[] = {s.near_slot, s.far_slot};
    if (auto r = check_slots(in->width, slots); !r) return std::unexpected(std::move(r.error()));
    if (s.edge_slot) {
      if (auto r = check_slot(in->width, *s.edge_slot); !r) return std::unexpected(std::move(r.error()));
    } else if (s.edge_filter) {
      return refused("an edge predicate needs the edge in a slot");
    }
    // A type listed twice would give two equal passes in edge_walk_list, and the same edges would
    // be walked twice.
    if (s.edge_types) {
      if (auto r = check_distinct_ids(edge_type_numbers(*s.edge_types)); !r) return std::unexpected(std::move(r.error()));
    }
    // An ExistsApply needs to know only whether a row exists, so its Expands begin with a batch of
    // one entry. The nearest apply decides: an Expand on the inner side of an OptionalApply that
    // itself stands under an ExistsApply starts at 256.
    const bool under_exists = position.context == Context::ApplyInner && position.apply == Apply::Exists;
    return BuiltOperator{make_expand(std::move(in->op), s, edge_walk_list(s.direction, s.edge_types), under_exists ? 1 : 256),
                         in->width};
  }

  Result<BuiltOperator> operator()(const FilterSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    return BuiltOperator{make_filter(std::move(in->op), s.condition), in->width};
  }

  Result<BuiltOperator> operator()(const LetSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    for (const auto& [slot, expression] : s.bindings) {
      if (auto r = check_slot(in->width, slot); !r) return std::unexpected(std::move(r.error()));
    }
    return BuiltOperator{make_let(std::move(in->op), s), in->width};
  }

  // A projection replaces the row, so the width from here up is its own, not the input's. It may
  // fill fewer columns than the row has: 3 expressions in a row of 5 pass, 6 are refused.
  Result<BuiltOperator> operator()(const ProjectSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    if (s.expressions.size() > s.width) return refused("a projection has more columns than its row");
    return BuiltOperator{make_project(std::move(in->op), s), s.width};
  }

  Result<BuiltOperator> operator()(const UnnestSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    if (auto r = check_slot(in->width, s.slot); !r) return std::unexpected(std::move(r.error()));
    return BuiltOperator{make_unnest(std::move(in->op), s), in->width};
  }

  Result<BuiltOperator> operator()(const OptionalApplySpec& s) const {
    auto outer = input(s.input);
    if (!outer) return outer;
    if (auto r = check_slots(outer->width, s.slots); !r) return std::unexpected(std::move(r.error()));
    // This inner tree is built once, with the outer tree, and pulled again for later rows, hence
    // the repullable kinds. Its width needs no check: those kinds all keep their input's width,
    // and the Argument at the leaf has the outer width.
    auto inner = build_operator_tree(*s.inner, parameters, {Context::ApplyInner, Apply::Optional, outer->width});
    if (!inner) return inner;
    return BuiltOperator{make_optional_apply(std::move(outer->op), std::move(inner->op), s.slots), outer->width};
  }

  Result<BuiltOperator> operator()(const ExistsApplySpec& s) const {
    auto outer = input(s.input);
    if (!outer) return outer;
    // Without into_slot the apply only filters and `slot` has no meaning, so it is not checked.
    if (s.into_slot) {
      if (auto r = check_slot(outer->width, s.slot); !r) return std::unexpected(std::move(r.error()));
    }
    // InnerSide keeps a pointer to the inner spec and its position so that it can build the tree
    // again, so the spec must outlive the operator.
    auto inner = InnerSide::build(*s.inner, parameters, Apply::Exists, outer->width);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return BuiltOperator{make_exists_apply(std::move(outer->op), std::move(*inner), s), outer->width};
  }

  Result<BuiltOperator> operator()(const CallApplySpec& s) const {
    auto outer = input(s.input);
    if (!outer) return outer;
    if (auto r = check_slots(outer->width, s.output_slots); !r) return std::unexpected(std::move(r.error()));
    // Sorted in a copy, because the operator is given the output slots in their spec order.
    std::vector<uint16_t> sorted = s.output_slots;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      return refused("a CallApply names an output slot twice");
    }
    auto inner = InnerSide::build(*s.inner, parameters, Apply::Call, outer->width);
    if (!inner) return std::unexpected(std::move(inner.error()));
    // The inner side may project, so its width is its own and has to match the number of slots:
    // rows of 2 fit output slots {4, 7}, but not three slots.
    if (inner->width() != s.output_slots.size()) {
      return refused(fmt::format("a CallApply writes {} output slots from rows of {}", s.output_slots.size(),
                                 inner->width()));
    }
    return BuiltOperator{make_call_apply(std::move(outer->op), std::move(*inner), s.output_slots), outer->width};
  }

  Result<BuiltOperator> operator()(const UnionSpec& s) const {
    auto branches = build_branches(s, parameters, position);
    if (!branches) return std::unexpected(std::move(branches.error()));
    return BuiltOperator{make_union(std::move(*branches)), s.width};
  }

  Result<BuiltOperator> operator()(const BufferedSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    const auto* union_spec = s.union_spec ? s.union_spec->as<UnionSpec>() : nullptr;
    if (union_spec == nullptr) return refused("a Buffered stands over a Union");
    // The input is built at this node's position, the branches at a new one that carries the
    // input's width. With an input of 6 slots each Replay must declare 6, while the result has the
    // Union's width. The Union is unpacked here and does not pass through build_operator_tree
    // itself; the Apply value has no meaning in this context.
    auto branches = build_branches(*union_spec, parameters, {Context::BufferedBranch, Apply::Optional, in->width});
    if (!branches) return std::unexpected(std::move(branches.error()));
    return BuiltOperator{make_buffered(std::move(in->op), std::move(*branches)), union_spec->width};
  }

  Result<BuiltOperator> operator()(const PathSearchSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    if (auto r = check_slot(in->width, s.start_slot); !r) return std::unexpected(std::move(r.error()));
    // Without a selector the depth-first walk serves; the others take the breadth-first search. A
    // cost is handed on only for AnyCheapest and ignored for the rest. make_path_bfs can itself
    // refuse the pattern, so its result is unwrapped before use.
    const bool selective = s.selector != PathSelector::All;
    if (auto r = check_path_automaton(s.automaton, in->width, selective); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (!selective) return BuiltOperator{make_path_walk(std::move(in->op), s.start_slot, s.automaton), in->width};
    std::optional<uint32_t> cost;
    if (s.selector == PathSelector::AnyCheapest) {
      if (!s.cost) return refused("ANY CHEAPEST minimises a COST, and its plan carries none");
      cost = s.cost;
    }
    auto op = make_path_bfs(std::move(in->op), s.start_slot, s.automaton, cost);
    if (!op) return std::unexpected(std::move(op.error()));
    return BuiltOperator{std::move(*op), in->width};
  }

  Result<BuiltOperator> operator()(const ReachSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    if (auto r = check_slot(in->width, s.start_slot); !r) return std::unexpected(std::move(r.error()));
    if (s.end_slot) {
      if (auto r = check_slot(in->width, *s.end_slot); !r) return std::unexpected(std::move(r.error()));
    } else if (s.end_predicate) {
      return refused("an end predicate needs the end in a slot");
    }
    // No list and an empty list both pass here, as does a single type.
    if (s.edge_types && s.edge_types->size() > 1) return refused("the node BFS walks one edge type");
    // With lo held to 0 or 1, 0..0 and 1..3 pass when the depth limit allows them, while 2..3 and
    // 1..0 are refused.
    if (s.lo > 1 || s.hi > kMaxTraversalDepth || s.lo > s.hi) {
      return refused(fmt::format("the node BFS starts at 0 or 1 hops and stops by {}, not {}..{}", kMaxTraversalDepth,
                                 s.lo, s.hi));
    }
    if (s.end_labels) {
      if (auto r = check_distinct_ids(collection_numbers(*s.end_labels)); !r) return std::unexpected(std::move(r.error()));
    }
    return BuiltOperator{make_reach(std::move(in->op), s), in->width};
  }

  Result<BuiltOperator> operator()(const SortSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    // No page stands directly above, so there is no bound and the Sort holds its whole input.
    return BuiltOperator{make_sort(std::move(in->op), s, std::nullopt), in->width};
  }

  Result<BuiltOperator> operator()(const DistinctSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    return BuiltOperator{make_distinct(std::move(in->op)), in->width};
  }

  Result<BuiltOperator> operator()(const AggregateOpSpec& s) const {
    auto in = input(s.input);
    if (!in) return in;
    // Keys and aggregates share one row, keys first: 2 keys and 3 aggregates need a width of at
    // least 5.
    if (s.keys.size() + s.aggregates.size() > s.width) return refused("an aggregate has more columns than its row");
    return BuiltOperator{make_aggregate(std::move(in->op), s), s.width};
  }

  // A LIMIT over a Sort is handed down into the Sort, which then holds only
  // the rows the page can deliver.
  Result<BuiltOperator> operator()(const PageSpec& s) const {
    // Both counts are resolved before the input is built, so a bad count is reported ahead of a
    // fault further down. An absent OFFSET means 0; an absent LIMIT stays empty and means no
    // bound.
    uint64_t offset = 0;
    if (s.offset.kind != PageOperand::Kind::Absent) {
      auto resolved = resolve_offset_limit(s.offset, parameters);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      offset = *resolved;
    }
    std::optional<uint64_t> limit;
    if (s.limit.kind != PageOperand::Kind::Absent) {
      auto resolved = resolve_offset_limit(s.limit, parameters);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      limit = *resolved;
    }
    // Only a Sort that is the direct input can be bounded. With another operator between them, the
    // number of rows the page needs from the Sort is not known here.
    const auto* sort = s.input->as<SortSpec>();
    if (!limit || sort == nullptr) {
      auto in = input(s.input);
      if (!in) return in;
      return BuiltOperator{make_offset_limit(std::move(in->op), offset, limit), in->width};
    }
    // The Sort is built here and not through build_operator_tree, so its position check is made by
    // hand before anything under it is built.
    if (auto r = check_position(s.input->body, position); !r) return std::unexpected(std::move(r.error()));
    auto in = input(sort->input);
    if (!in) return in;
    // OFFSET 20 LIMIT 10 makes the Sort keep 30 rows: the page above still skips the first 20
    // itself, so they must be held too.
    OperatorBox sorted = make_sort(std::move(in->op), *sort, sort_keep(offset, *limit));
    return BuiltOperator{make_offset_limit(std::move(sorted), offset, limit), in->width};
  }
};

}  // namespace

Result<BuiltOperator> build_operator_tree(const OperatorSpec& spec, std::span<const GqlValue> parameters,
                                          PlanPosition position) {
  if (auto r = check_position(spec.body, position); !r) return std::unexpected(std::move(r.error()));
  return std::visit(Builder{parameters, position}, spec.body);
}

// Slots count from 0: in a row of 5 slots, slot 4 passes and slot 5 does not. A row of width 0
// refuses every slot.
Result<void> check_slot(uint16_t width, uint16_t slot) {
  if (slot < width) return {};
  return refused(fmt::format("slot {} is outside a row of {} slots", slot, width));
}

Result<void> check_distinct_ids(std::span<const uint32_t> ids) { return distinct_ids(ids); }
Result<void> check_distinct_ids(std::span<const uint64_t> ids) { return distinct_ids(ids); }

std::vector<WalkEntry> edge_walk_list(EdgeDirection direction,
                                      const std::optional<std::vector<catalog::EdgeTypeId>>& types) {
  std::vector<uint8_t> codes;
  // A direction that is neither Outgoing nor Incoming passes both tests and walks both ways. With
  // types {7, 9} it gives (0, 7), (0, 9), (1, 7), (1, 9).
  if (direction != EdgeDirection::Incoming) codes.push_back(0);
  if (direction != EdgeDirection::Outgoing) codes.push_back(1);
  std::vector<WalkEntry> walk;
  for (const uint8_t code : codes) {
    // An absent list means one pass for every type; an empty list falls through to the loop below
    // and adds nothing.
    if (!types) {
      walk.push_back({code, std::nullopt});
      continue;
    }
    for (const auto& type : *types) walk.push_back({code, type});
  }
  return walk;
}

}  // namespace dravino::engine::query::gql
