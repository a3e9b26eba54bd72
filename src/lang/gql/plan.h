// GqlPlan: a GQL body compiled once and run any number of times with new
// parameters. The planner appends PlanItems (the plan steps, in execution
// order; apply items and union branches own their inner lists), keeps
// every expression in one table beside its SQL text and the index seeds'
// node sources in another, and records each finished stage; the lowering
// turns the items into the runtime's OperatorSpec. Slots and widths are
// u16, stage numbers u16 from 1, expression and node-source indexes u32.
//
// PlanItem tags (EXPLAIN and the lowering read them): 0 Seed, 1 Expand,
// 2 Filter, 3 Project, 4 PathSearch, 5 Reach, 6 an operator item (6.0 Let,
// 6.1 Unnest, 6.2 Aggregate, 6.3 Distinct, 6.4 Sort, 6.5 Page),
// 7 OptionalApply, 8 ExistsApply, 9 CallApply, 10 Union.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/query/gql/gql_type.h"
#include "core/engine/query/gql/operator_spec.h"
#include "core/engine/query/gql/path_automaton.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/node_source.h"
#include "lang/gql/stage_schema.h"

namespace dravino::lang::gql {

namespace runtime = engine::query::gql;
using engine::catalog::EdgeTypeId;
using engine::catalog::GraphContextId;
using engine::query::gql::GqlType;
using engine::store::CollectionId;

// An edge type as a pattern names it: an id, or a name still to resolve
// against the dictionary when the plan is lowered.
using EdgeTypeRef = std::variant<EdgeTypeId, std::string>;
// Absent: any edge type.
using EdgeTypeRefs = std::optional<std::vector<EdgeTypeRef>>;

struct PlanItem;

struct SeedItem {
  runtime::SeedKind kind = runtime::SeedKind::Scan;
  uint16_t operand = 0;   // Bound: the slot holding the node
  uint32_t index = 0;     // Key: the key expression; NodeSource: the node source
  std::optional<std::vector<CollectionId>> collections;
  uint16_t slot = 0;
  int32_t seed_id = 0;
  std::optional<std::string> label_text;
  std::vector<std::pair<std::string, std::string>> notes;  // (index name, description), for EXPLAIN
  std::string access_names;  // the resources it charges, ", "-separated: "scalar_postings"
};

struct ExpandItem {
  EdgeTypeRefs edge_types;
  std::optional<std::string> edge_label_text;
  std::optional<uint32_t> edge_filter;
  std::optional<uint32_t> far_filter;
  std::optional<std::string> far_label_text;
  std::optional<std::vector<CollectionId>> far_labels;
  runtime::EdgeDirection direction = runtime::EdgeDirection::Outgoing;
  std::optional<uint16_t> edge_slot;
  bool into = false;
  uint16_t far_slot = 0;
  uint16_t near_slot = 0;
};

enum class FilterOrigin : uint8_t { Pattern = 0, MatchWhere = 1, Filter = 2, OuterWhere = 3, Having = 4 };

struct FilterItem {
  uint32_t condition = 0;
  FilterOrigin origin = FilterOrigin::Pattern;
};

struct ProjectItem {
  std::vector<uint32_t> expressions;  // the returned columns, then the hidden sort columns
  uint16_t width = 0;                 // the row it produces: the next stage's slot count
};

struct PathSearchItem {
  // Its edge links' contexts and type sets are filled by the lowering from
  // link_edge_types, one entry per link.
  runtime::PathAutomaton automaton;
  std::vector<EdgeTypeRefs> link_edge_types;
  std::vector<std::optional<std::string>> link_type_texts;  // as written, one per link, for EXPLAIN
  runtime::PathSelector selector = runtime::PathSelector::All;
  std::optional<uint32_t> cost;  // AnyCheapest: the COST expression
  uint16_t start_slot = 0;
  std::optional<std::string> not_reach_reason;  // why the node BFS does not answer it, for EXPLAIN
  uint8_t not_reach_rule = 0;
};

struct ReachItem {
  EdgeTypeRefs edge_types;
  std::optional<uint32_t> end_predicate;
  std::optional<std::vector<CollectionId>> end_labels;
  std::optional<uint16_t> end_slot;
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint16_t start_slot = 0;
  runtime::EdgeDirection direction = runtime::EdgeDirection::Outgoing;
  runtime::PathMode mode = runtime::PathMode::Walk;
  std::vector<std::string> notes;
};

struct LetItem {
  std::vector<std::pair<uint16_t, uint32_t>> bindings;  // (slot, expression), binding order
};

struct UnnestItem {
  uint32_t list = 0;
  uint16_t slot = 0;
};

struct AggregateItem {
  std::vector<std::string> key_texts;
  std::vector<std::string> aggregate_lines;
  std::vector<uint32_t> keys;
  std::vector<runtime::AggregateSpec> aggregates;
  uint16_t width = 0;
};

struct DistinctItem {};

struct SortItem {
  std::vector<std::string> texts;
  std::vector<runtime::SortKey> keys;
  std::optional<uint32_t> input_order;
};

struct PageItem {
  runtime::PageOperand offset;
  runtime::PageOperand limit;
};

struct OptionalApplyItem {
  std::vector<PlanItem> inner;
  std::vector<uint16_t> slots;  // NULL when the inner side yields no row
};

struct ExistsApplyItem {
  std::vector<PlanItem> inner;
  bool into_slot = false;
  bool negated = false;
  uint16_t slot = 0;
};

struct CallApplyItem {
  std::vector<PlanItem> inner;
  std::vector<std::optional<std::string>> column_names;
  std::vector<uint16_t> output_slots;
};

struct UnionBranch {
  std::vector<PlanItem> items;
  StageSchema schema;           // the branch's, as it stood when the branch was complete
  size_t project_position = 0;  // of the branch's Project, within `items`
  uint16_t start_width = 0;
};

struct UnionItem {
  std::vector<UnionBranch> branches;
  uint16_t stage = 0;
  uint16_t columns = 0;
  uint16_t width = 0;
  bool all = false;
  bool buffered = false;  // after NEXT: the chain before it is replayed to each branch
};

struct PlanItem {
  std::variant<SeedItem, ExpandItem, FilterItem, ProjectItem, PathSearchItem, ReachItem, LetItem, UnnestItem,
               AggregateItem, DistinctItem, SortItem, PageItem, OptionalApplyItem, ExistsApplyItem, CallApplyItem,
               UnionItem>
      item;

  // The tag of the table above; an operator item's sub-kind beside it.
  uint8_t tag() const;
  std::optional<uint8_t> operator_kind() const;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&item);
  }
};

// What compiling a stage's RETURN hands on: the schema its reader binds
// against, where its Project stands, and its columns.
struct StageOutput {
  StageSchema next;
  size_t project_position = 0;  // in the planner's item list
  std::vector<std::optional<std::string>> projected_names;  // returned columns, then unnamed sort columns
  std::vector<std::string> returned_names;
  std::vector<GqlType> returned_types;
};

struct StageRecord {
  StageSchema schema;  // as it stood when the stage was complete
  StageOutput output;
  // The stage's first top-level item: an item belongs to the last stage
  // whose first item is not after it.
  size_t first_item = 0;
  bool outer_select = false;  // the outer SELECT of GRAPH_TABLE
};

struct GqlPlanner;

struct GqlPlan {
  std::vector<BoundExpr> expressions;
  std::vector<NodeSource> node_sources;       // a node-source Seed names its source by index
  std::vector<std::string> expression_texts;  // one per expression
  std::vector<PlanItem> items;
  std::vector<StageRecord> stages;
  std::vector<std::string> column_names;
  std::vector<GqlType> column_types;
  // One entry per $1..$n, n the highest read; none where nothing constrains it.
  std::vector<std::optional<GqlType>> parameter_types;
  std::vector<uint64_t> count_parameters;  // 0-based, used as OFFSET or LIMIT
  std::string graph_name;
  std::string statement_text;
  // Resolved, or a context name looked up again at every run.
  std::variant<GraphContextId, std::string> graph_context;
  // Lowered at compile time when every name resolved; else every run lowers.
  std::shared_ptr<const runtime::OperatorSpec> prepared;
  uint16_t leading_width = 0;
  bool crosses_edges = false;

  // Appends the expression to the planner's table and its SQL text, slots
  // named as the planner's current stage names them, to the texts; its
  // index, the former length. Two expressions of one text get two.
  static uint32_t add_expression(GqlPlanner& planner, BoundExpr expr);
};

// Every item in order, each OptionalApply and ExistsApply followed at once
// by its inner items, flattened the same way.
std::vector<const PlanItem*> flatten_plan_items(std::span<const PlanItem> items);

// The slots a path search binds: each node position's, then each link's,
// in pattern order, then the path variable's; each once. The start is not
// among them: its Seed binds it.
std::vector<uint16_t> pattern_slots(const runtime::PathAutomaton& automaton);

// Whether an edge type of an Expand, a Reach or a path link, anywhere in
// the items (apply bodies, CALL bodies and union branches included), is
// still a name rather than an id.
bool names_unresolved_edge_types(std::span<const PlanItem> items);

}  // namespace dravino::lang::gql
