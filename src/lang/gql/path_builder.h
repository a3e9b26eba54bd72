// PathPatternBuilder: the working state of one path pattern while its
// checker walks it left to right, and the steps that grow it. A pattern is
// a row of node positions joined by links; link i joins positions i and
// i + 1 and crosses one edge or none (an empty link, at a repeat's borders
// and between juxtaposed nodes). Steps number both in path order: node
// position i is step 2i, link i step 2i + 1. Each step resolves labels and
// edge types against the catalog, binds element variables in the stage,
// and records where inline predicates and COSTs stand; nothing evaluates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/query/gql/path_automaton.h"
#include "lang/gql/binder.h"
#include "lang/gql/pattern.h"
#include "lang/gql/plan.h"
#include "lang/gql/planner.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

struct PatternNode {
  std::vector<PlacedPredicate> predicates;  // filled once the pattern is walked
  std::optional<std::string> label_text;   // "A|B"; none without a label expression
  std::vector<CollectionId> labels;        // one per distinct name, first-written order
  uint16_t slot = 0;                       // named or anonymous, every position has one
};

struct PatternLink {
  // Absent: an empty link, which crosses no edge.
  std::optional<std::vector<PlacedPredicate>> predicates;
  EdgeTypeRefs edge_types;                  // absent: any type
  std::optional<std::string> type_text;     // "r|s"
  std::optional<uint16_t> slot;             // only an edge that names a variable, until the automaton
  BindingSite site;
  EdgeDirection direction = EdgeDirection::Right;

  bool crosses_edge() const { return predicates.has_value(); }
};

// An inline WHERE or a COST as written, and the element it stands on.
struct PendingExpr {
  enum class Element : uint8_t { Node = 0, Link = 1 };
  Element element = Element::Node;
  size_t index = 0;
  const ParsedExpr* expr = nullptr;  // borrowed from the parsed pattern
};

struct PathPatternBuilder {
  PathPatternBuilder(GqlPlanner& planner, std::vector<std::string>& notes, uint16_t pattern)
      : planner(planner), notes(notes), pattern(pattern) {}

  std::vector<PatternNode> nodes;
  std::vector<PatternLink> links;
  std::vector<runtime::RepeatSpan> repeats;
  std::vector<PendingExpr> predicates;  // in the order met
  std::vector<PendingExpr> costs;       // on links
  GqlPlanner& planner;
  std::vector<std::string>& notes;
  size_t group_start = 0;  // the first node position of the open group
  uint16_t pattern = 0;    // from 0 in the stage
  uint16_t ordinal = 0;    // of the next written element

  BindingSite site() const { return BindingSite{BindingSite::Kind::Pattern, pattern, ordinal}; }
  bool last_added_node() const { return !nodes.empty() && links.size() + 1 == nodes.size(); }
  // Where an edge or a repeat needs a node position first: none yet, the
  // last thing added an edge, or (outside any repeat) the last node closes
  // a repeat, so that repeats never touch.
  bool needs_node(bool inside_repeat) const;
};

// The distinct names of a label expression in first-written order.
std::vector<std::string> flatten_label_expression(const LabelExpr& label);

// Appends a node, after an empty link when the last thing added was a node.
void push_node_position(PathPatternBuilder& builder, PatternNode node);
// An anonymous node of any label, its slot bound at the builder's site.
LangResult<void> add_hidden_node(PathPatternBuilder& builder);
// A node as written: labels resolved ("no collection named `x`"), its
// variable bound (a list of nodes inside a repeat), its WHERE recorded.
LangResult<void> add_node_position(PathPatternBuilder& builder, const NodePattern& node, bool inside_repeat);
// An edge as written, after a hidden node where one is needed. A type the
// dictionary does not hold yet is kept by name, with a note.
LangResult<void> add_edge_link(PathPatternBuilder& builder, const EdgePattern& edge, bool inside_repeat);
// Closes the open group as a repeat of `quantifier` from the group start
// to the last node; the group must cross an edge.
LangResult<void> record_repeat_span(PathPatternBuilder& builder, const Quantifier& quantifier);

// The first repeat whose steps contain `step`, none when it lies in no
// repeat.
const runtime::RepeatSpan* repeat_at_step(const std::vector<runtime::RepeatSpan>& repeats, size_t step);
// The slots bound inside the repeat that holds the element (node position
// or link `index`): its positions' slots, then its edge links' slots. They
// read as one element in that element's inline predicate and COST. Empty
// outside any repeat.
std::vector<uint16_t> repeat_group_slots(const PathPatternBuilder& builder, PendingExpr::Element element,
                                         size_t index);

}  // namespace dravino::lang::gql
