/*
 * Grows the two rows of a path pattern, nodes and links, while keeping them aligned: after a node
 * there is one link fewer than nodes, after an edge the counts are equal. The checker adds written
 * nodes and edges from left to right, and the functions here insert hidden nodes and empty links
 * where two things would otherwise touch. Slots are bound in the planner's schema on the way,
 * while WHERE and COST expressions are merely queued with the index of their element. The checker
 * sets `group_start` before it adds a group's nodes, and a repeat is recorded after the last of
 * them. The lookups at the end serve the later binding pass and read the finished rows.
 */
#include "lang/gql/path_builder.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/database/database.h"
#include "lang/gql/element_variable.h"

namespace dravino::lang::gql {

namespace {

std::string join_names(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, "|")); }

// A written name's collection in `public`.
LangResult<CollectionId> resolve_label(engine::database::Database& db, const std::string& name) {
  auto found = db.resolve_collection("public", name);
  // Two failures are told apart: the outer result is an engine error, passed on, and the inner
  // empty value is a lookup that worked but found no such name.
  if (!found) return std::unexpected(LangError::from_engine(std::move(found.error())));
  if (!*found) return std::unexpected(LangError::engine(fmt::format("no collection named `{}`", name)));
  return CollectionId{**found};
}

}  // namespace

bool PathPatternBuilder::needs_node(bool inside_repeat) const {
  if (nodes.empty() || !last_added_node()) return true;
  // With a repeat over positions 1 to 2 and three nodes, 2 + 1 == 3, so the last node closes the
  // repeat and a separate node must follow. The test is skipped inside a repeat because the open
  // group is not in `repeats` yet.
  return !inside_repeat && !repeats.empty() && repeats.back().last + size_t{1} == nodes.size();
}

std::vector<std::string> flatten_label_expression(const LabelExpr& label) {
  if (const auto* one = std::get_if<LabelExpr::Name>(&label.value)) return {one->name};
  std::vector<std::string> names;
  for (const std::string& name : std::get<LabelExpr::Alternation>(label.value).names) {
    // Keeps the first of equal names, so `A|B|A` yields A, B and a label is resolved once.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

void push_node_position(PathPatternBuilder& builder, PatternNode node) {
  // After an edge the link to this node already exists. After a node it does not, and without the
  // empty link `links[i]` would no longer join positions i and i + 1.
  if (builder.last_added_node()) {
    PatternLink empty;
    empty.site = builder.site();
    builder.links.push_back(std::move(empty));
  }
  builder.nodes.push_back(std::move(node));
}

LangResult<void> add_hidden_node(PathPatternBuilder& builder) {
  // The ordinal is not advanced, since a hidden node is not a written element. The slot has no
  // name and is a plain node even inside a repeat.
  const uint16_t slot =
      LANG_TRY(builder.planner.schema.bind(SlotEntry{GqlType::node({}), std::nullopt, builder.site(), false}));
  push_node_position(builder, PatternNode{{}, std::nullopt, {}, slot});
  return {};
}

LangResult<void> add_node_position(PathPatternBuilder& builder, const NodePattern& node, bool inside_repeat) {
  PatternNode added;
  if (node.label) {
    const std::vector<std::string> names = flatten_label_expression(*node.label);
    added.label_text = join_names(names);
    for (const std::string& name : names) {
      // Labels are resolved before the slot is bound, so an unknown label ends the call with no
      // slot or position added for this node.
      added.labels.push_back(LANG_TRY(resolve_label(builder.planner.db, name)));
    }
  }
  GqlType type = GqlType::node(added.labels);
  // Outside its repeat the variable stands for the nodes of all iterations, hence a list. Its own
  // inline predicate still reads it as one node, through `repeat_group_slots`.
  if (inside_repeat) type = GqlType::list_of(std::move(type));
  const BindingSite site = builder.site();
  if (node.variable) {
    added.slot = LANG_TRY(
        bind_element_variable(builder.planner.schema, *node.variable, std::move(type), site, ElementKind::Node));
  } else {
    added.slot = LANG_TRY(builder.planner.schema.bind(SlotEntry{std::move(type), std::nullopt, site, false}));
  }
  ++builder.ordinal;
  push_node_position(builder, std::move(added));
  if (node.where_condition) {
    // Must follow the push, as the index is that of the node just added. The expression is
    // borrowed, so the parsed pattern has to outlive the binding pass.
    builder.predicates.push_back(PendingExpr{PendingExpr::Element::Node, builder.nodes.size() - 1,
                                             &*node.where_condition});
  }
  return {};
}

LangResult<void> add_edge_link(PathPatternBuilder& builder, const EdgePattern& edge, bool inside_repeat) {
  if (builder.needs_node(inside_repeat)) LANG_TRY_VOID(add_hidden_node(builder));
  PatternLink link;
  link.site = builder.site();
  link.direction = edge.direction;
  // An engaged but empty list is what marks this link as crossing an edge. Without it
  // `crosses_edge()` would be false and the link would count as an empty one.
  link.predicates.emplace();
  std::vector<EdgeTypeId> resolved;
  if (edge.label) {
    const std::vector<std::string> names = flatten_label_expression(*edge.label);
    link.type_text = join_names(names);
    link.edge_types.emplace();
    for (const std::string& name : names) {
      auto id = builder.planner.db.edge_type_id(name);
      if (!id) return std::unexpected(LangError::from_engine(std::move(id.error())));
      // For `r|s` where just `r` is known, `edge_types` gets the id of `r` and the text `s`, while
      // `resolved`, which types the variable, gets `r` alone.
      if (*id) {
        resolved.push_back(**id);
        link.edge_types->emplace_back(**id);
      } else {
        link.edge_types->emplace_back(name);
        builder.notes.push_back(fmt::format("edge type `{}` has no edge yet: the hop matches nothing until one is "
                                            "written, and the name is looked up again each time the statement runs",
                                            name));
      }
    }
  }
  if (edge.variable) {
    GqlType type = GqlType::edge(std::move(resolved));
    if (inside_repeat) type = GqlType::list_of(std::move(type));
    link.slot = LANG_TRY(
        bind_element_variable(builder.planner.schema, *edge.variable, std::move(type), link.site, ElementKind::Edge));
  }
  ++builder.ordinal;
  // Taken before the link is pushed, so it is the position the link is about to have. The WHERE
  // and the COST share it.
  const size_t index = builder.links.size();
  if (edge.where_condition) {
    builder.predicates.push_back(PendingExpr{PendingExpr::Element::Link, index, &*edge.where_condition});
  }
  if (edge.cost) builder.costs.push_back(PendingExpr{PendingExpr::Element::Link, index, &*edge.cost});
  builder.links.push_back(std::move(link));
  return {};
}

LangResult<void> record_repeat_span(PathPatternBuilder& builder, const Quantifier& quantifier) {
  const size_t first = builder.group_start;
  const size_t last = builder.nodes.size() - 1;
  // Link i joins positions i and i + 1, so the links inside the group run from `first` up to but
  // not including `last`. For `((a)){2}` both are equal, the range is empty and the repeat is
  // refused.
  const bool crosses = std::any_of(builder.links.begin() + static_cast<ptrdiff_t>(first),
                                   builder.links.begin() + static_cast<ptrdiff_t>(last),
                                   [](const PatternLink& link) { return link.crosses_edge(); });
  if (!crosses) {
    return std::unexpected(LangError::unsupported(
        "a parenthesized path pattern repeats a subpath that crosses no edge: write at least one edge inside it"));
  }
  // The span stores 16-bit positions, so the range is tested before the casts below could cut a
  // larger number short.
  constexpr size_t kMaxPosition = std::numeric_limits<uint16_t>::max();
  if (first > kMaxPosition || last > kMaxPosition) {
    return std::unexpected(LangError::unsupported("a path pattern of more than 65,535 node positions"));
  }
  builder.repeats.push_back(runtime::RepeatSpan{quantifier.upper, quantifier.lower, static_cast<uint16_t>(first),
                                                static_cast<uint16_t>(last)});
  return {};
}

const runtime::RepeatSpan* repeat_at_step(const std::vector<runtime::RepeatSpan>& repeats, size_t step) {
  for (const runtime::RepeatSpan& repeat : repeats) {
    // Node positions are even steps and links odd ones. A repeat over positions 1 to 2 covers
    // steps 2 to 4, which leaves out the border links at steps 1 and 5. The returned pointer
    // refers into `repeats` and does not survive a change to that vector.
    if (size_t{repeat.first} * 2 <= step && step <= size_t{repeat.last} * 2) return &repeat;
  }
  return nullptr;
}

std::vector<uint16_t> repeat_group_slots(const PathPatternBuilder& builder, PendingExpr::Element element,
                                         size_t index) {
  // The enumerator's value, 0 for a node and 1 for a link, is part of the step formula: link 1
  // gives 1 + 2 * 1 = 3. Renumbering `Element` would break this.
  const runtime::RepeatSpan* repeat = repeat_at_step(builder.repeats, static_cast<size_t>(element) + 2 * index);
  if (!repeat) return {};
  std::vector<uint16_t> slots;
  // The counter is wider than `last`: a 16-bit one would wrap at 65,535 and not end the loop.
  for (size_t i = repeat->first; i <= repeat->last; ++i) slots.push_back(builder.nodes[i].slot);
  for (size_t i = repeat->first; i < repeat->last; ++i) {
    const PatternLink& link = builder.links[i];
    // An edge without a variable has no slot at this stage and adds nothing.
    if (link.crosses_edge() && link.slot) slots.push_back(*link.slot);
  }
  return slots;
}

}  // namespace dravino::lang::gql
