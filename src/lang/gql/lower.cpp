/*
 * Folds a list of plan items into one nested operator tree, in which a later item becomes an outer
 * operator. Lowering sends an item to the `step` overload for its type, which moves the chain
 * built so far into the new operator; an unbuffered union is the exception and starts afresh from
 * its branches. The running row width is passed along by reference, so that a Project or Union can
 * change it for the items that follow. Bodies of applies and branches of unions recurse through
 * the same `lower`, and the database is consulted for edge type names alone.
 */
#include "lang/gql/lower.h"

#include <algorithm>
#include <memory>

#include "core/engine/database/database.h"
#include "lang/overloaded.h"

namespace dravino::lang::gql {

namespace {

using runtime::OperatorSpec;
using runtime::SpecInput;

// Puts a spec on the heap, since an operator that holds another operator as its input needs a
// pointer to it.
SpecInput boxed_spec(OperatorSpec spec) { return std::make_unique<OperatorSpec>(std::move(spec)); }

// Holds just the database and the context and keeps nothing between items, which lets `lower` call
// itself for nested bodies.
class Lowering {
 public:
  Lowering(engine::database::Database& db, std::optional<GraphContextId> context) : db_(db), context_(context) {}

  // `width` is a by-value copy: changes made by a step reach the later items of this list but not
  // the caller. After a Project of width 3, an OptionalApply in the same list gives its inner side
  // an Argument of width 3. An empty list returns `chain` unchanged.
  LangResult<OperatorSpec> lower(OperatorSpec chain, uint16_t width, std::span<const PlanItem> items) {
    for (const PlanItem& item : items) {
      // A step may move out of `chain`, so after an error the chain must not be used again; on
      // success it is replaced by the operator that now owns it.
      auto next = std::visit([&](const auto& it) { return step(it, chain, width); }, item.item);
      if (!next) return std::unexpected(std::move(next.error()));
      chain = std::move(*next);
    }
    return chain;
  }

 private:
  using Step = LangResult<OperatorSpec>;

  // The context and type set of one hop; with no context every hop matches nothing.
  struct Hop {
    GraphContextId context;
    std::optional<std::vector<EdgeTypeId>> edge_types;
  };

  LangResult<Hop> hop(const EdgeTypeRefs& refs) {
    // The type set here must be empty rather than absent, because an absent set stands for any
    // type and would let edges through.
    if (!context_) return Hop{GraphContextId{0}, std::vector<EdgeTypeId>{}};
    auto types = resolve_edge_types(db_, refs);
    if (!types) return std::unexpected(std::move(types.error()));
    return Hop{*context_, std::move(*types)};
  }

  Step step(const SeedItem& s, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::SeedSpec{boxed_spec(std::move(chain)), s.kind, s.slot, s.index, s.operand,
                                          s.collections}};
  }

  Step step(const ExpandItem& e, OperatorSpec& chain, uint16_t&) {
    auto h = hop(e.edge_types);
    if (!h) return std::unexpected(std::move(h.error()));
    return OperatorSpec{runtime::ExpandSpec{boxed_spec(std::move(chain)), e.near_slot, e.far_slot, e.into,
                                            e.edge_slot, e.edge_filter, e.far_filter, e.far_labels, e.direction,
                                            h->context, std::move(h->edge_types)}};
  }

  Step step(const FilterItem& f, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::FilterSpec{boxed_spec(std::move(chain)), f.condition}};
  }

  Step step(const ProjectItem& p, OperatorSpec& chain, uint16_t& width) {
    // Items after the projection see the new row layout, so the running width has to follow it.
    width = p.width;
    return OperatorSpec{runtime::ProjectSpec{boxed_spec(std::move(chain)), p.expressions, p.width}};
  }

  Step step(const PathSearchItem& p, OperatorSpec& chain, uint16_t&) {
    // The plan item is const and may be lowered again on a later run, so contexts and type ids are
    // filled into a copy of its automaton.
    runtime::PathAutomaton automaton = p.automaton;
    for (size_t i = 0; i < automaton.links.size(); ++i) {
      runtime::AutomatonLink& link = automaton.links[i];
      if (!link.crosses_edge()) continue;
      // link_edge_types runs parallel to the links by index; a link past its end is resolved with
      // default refs. Links that cross no edge were skipped above but still count in the index.
      auto h = hop(i < p.link_edge_types.size() ? p.link_edge_types[i] : EdgeTypeRefs{});
      if (!h) return std::unexpected(std::move(h.error()));
      link.context = h->context;
      link.edge_types = std::move(h->edge_types);
    }
    return OperatorSpec{runtime::PathSearchSpec{boxed_spec(std::move(chain)), p.selector, p.cost,
                                                std::move(automaton), p.start_slot}};
  }

  Step step(const ReachItem& r, OperatorSpec& chain, uint16_t&) {
    auto h = hop(r.edge_types);
    if (!h) return std::unexpected(std::move(h.error()));
    return OperatorSpec{runtime::ReachSpec{boxed_spec(std::move(chain)), r.start_slot, r.end_slot, r.end_predicate,
                                           r.end_labels, r.lo, r.hi, r.direction, h->context,
                                           std::move(h->edge_types)}};
  }

  Step step(const LetItem& l, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::LetSpec{boxed_spec(std::move(chain)), l.bindings}};
  }

  Step step(const UnnestItem& u, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::UnnestSpec{boxed_spec(std::move(chain)), u.list, u.slot}};
  }

  Step step(const AggregateItem& a, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::AggregateOpSpec{boxed_spec(std::move(chain)), a.keys, a.aggregates, a.width}};
  }

  Step step(const DistinctItem&, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::DistinctSpec{boxed_spec(std::move(chain))}};
  }

  Step step(const SortItem& s, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::SortSpec{boxed_spec(std::move(chain)), s.keys, s.input_order}};
  }

  Step step(const PageItem& p, OperatorSpec& chain, uint16_t&) {
    return OperatorSpec{runtime::PageSpec{boxed_spec(std::move(chain)), p.offset, p.limit}};
  }

  // An apply's inner side starts at an Argument of the running width.
  LangResult<SpecInput> inner(std::span<const PlanItem> items, uint16_t width) {
    // Width changes made inside the body stay there, because `lower` works on its own copy.
    auto spec = lower(OperatorSpec{runtime::ArgumentSpec{width}}, width, items);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return boxed_spec(std::move(*spec));
  }

  Step step(const OptionalApplyItem& o, OperatorSpec& chain, uint16_t& width) {
    auto in = inner(o.inner, width);
    if (!in) return std::unexpected(std::move(in.error()));
    return OperatorSpec{runtime::OptionalApplySpec{boxed_spec(std::move(chain)), std::move(*in), o.slots}};
  }

  Step step(const ExistsApplyItem& e, OperatorSpec& chain, uint16_t& width) {
    auto in = inner(e.inner, width);
    if (!in) return std::unexpected(std::move(in.error()));
    return OperatorSpec{
        runtime::ExistsApplySpec{boxed_spec(std::move(chain)), std::move(*in), e.into_slot, e.negated, e.slot}};
  }

  Step step(const CallApplyItem& c, OperatorSpec& chain, uint16_t& width) {
    auto in = inner(c.inner, width);
    if (!in) return std::unexpected(std::move(in.error()));
    return OperatorSpec{runtime::CallApplySpec{boxed_spec(std::move(chain)), std::move(*in), c.output_slots}};
  }

  // A plain union replaces the chain; a buffered one (after NEXT) replays
  // the chain before it to every branch.
  Step step(const UnionItem& u, OperatorSpec& chain, uint16_t& width) {
    runtime::UnionSpec spec{{}, u.width};
    for (const UnionBranch& branch : u.branches) {
      // With a running width of 4, a buffered branch starts at Replay{4}; an unbuffered one with
      // start_width 2 starts at Unit{2}, whatever the running width is.
      OperatorSpec leaf = u.buffered ? OperatorSpec{runtime::ReplaySpec{width}}
                                     : OperatorSpec{runtime::UnitSpec{branch.start_width}};
      const uint16_t start = u.buffered ? width : branch.start_width;
      auto lowered = lower(std::move(leaf), start, branch.items);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      spec.branches.push_back(std::move(*lowered));
    }
    // Updated after the loop, because buffered branches read the incoming width; setting it
    // earlier would give them the union's output width as their start.
    width = u.width;
    if (!u.buffered) return OperatorSpec{std::move(spec)};
    return OperatorSpec{runtime::BufferedSpec{boxed_spec(std::move(chain)), boxed_spec(OperatorSpec{std::move(spec)})}};
  }

  // Held by reference, so the database must outlive the lowering.
  engine::database::Database& db_;
  std::optional<GraphContextId> context_;
};

}  // namespace

LangResult<std::optional<std::vector<EdgeTypeId>>> resolve_edge_types(engine::database::Database& db,
                                                                      const EdgeTypeRefs& refs) {
  // Absent refs stay absent, which differs from an empty list: if none of the given names is
  // known, the result is an empty list and no edge matches.
  if (!refs) return std::nullopt;
  std::vector<EdgeTypeId> ids;
  for (const EdgeTypeRef& ref : *refs) {
    std::optional<EdgeTypeId> id;
    if (const auto* known = std::get_if<EdgeTypeId>(&ref)) {
      id = *known;
    } else {
      auto found = db.edge_type_id(std::get<std::string>(ref));
      // A failed lookup ends the resolution, whereas a name that is merely unknown leaves `id`
      // empty and is skipped below.
      if (!found) return std::unexpected(LangError::from_engine(std::move(found.error())));
      id = *found;
    }
    // Refs that resolve to 5, 5 and 2 give {5, 2}; an id and a name for the same type therefore
    // count once.
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

LangResult<runtime::OperatorSpec> lower_gql_operators(engine::database::Database& db,
                                                      std::optional<GraphContextId> context,
                                                      runtime::OperatorSpec start, uint16_t width,
                                                      std::span<const PlanItem> items) {
  return Lowering(db, context).lower(std::move(start), width, items);
}

}  // namespace dravino::lang::gql
