// OperatorSpec: one node of a GQL runtime plan, the description from which
// the runtime builds its operator tree. Each operator owns its input; the
// leaves are Unit (the start of a plan or of a plain union branch),
// Argument (the start of an apply's inner side) and Replay (the start of a
// branch under Buffered). Expressions are u32 indexes into the plan's
// expression table; slots and widths are u16. The tag numbers are the
// contract between the planner's lowering and the runtime:
//   0..3 PathSearch (the tag is its selector)  4 Unit  5 Seed  6 Expand
//   7 Filter  8 Let  9 Project  10 Aggregate  11 Distinct  12 Sort  13 Page
//   14 Unnest  16 Reach  17 OptionalApply  18 Argument  19 ExistsApply
//   20 CallApply  21 Union  22 Buffered  23 Replay  (15 is unused)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/query/gql/gql_type.h"
#include "core/engine/query/gql/path_automaton.h"

namespace dravino::engine::query::gql {

struct OperatorSpec;
using SpecInput = std::unique_ptr<OperatorSpec>;

enum class SeedKind : uint16_t { Key = 0, NodeSource = 1, Bound = 2, Scan = 3 };

// One vertical aggregate of a grouping stage.
struct AggregateSpec {
  enum class Function : uint8_t { CountStar, Count, Sum, Avg, Min, Max, ArrayAgg };
  Function function = Function::CountStar;
  uint32_t argument = 0;  // all but CountStar
  bool distinct = false;  // Count only
  GqlType element;        // ArrayAgg: the type of the list it builds
};

struct SortKey {
  uint32_t expression = 0;
  bool descending = false;
  bool operator==(const SortKey&) const = default;
};

// An OFFSET or LIMIT count: a literal, a parameter index (0-based) or none.
struct PageOperand {
  enum class Kind : uint8_t { Literal = 0, Parameter = 1, Absent = 2 };
  Kind kind = Kind::Absent;
  uint64_t value = 0;
  bool operator==(const PageOperand&) const = default;
};

struct UnitSpec {
  uint16_t width = 0;
};
struct ArgumentSpec {
  uint16_t width = 0;
};
struct ReplaySpec {
  uint16_t width = 0;
};

struct PathSearchSpec {
  SpecInput input;
  PathSelector selector = PathSelector::All;
  std::optional<uint32_t> cost;  // AnyCheapest: the COST expression
  PathAutomaton automaton;       // each edge link with its context and type set resolved
  uint16_t start_slot = 0;
};

struct SeedSpec {
  SpecInput input;
  SeedKind kind = SeedKind::Scan;
  uint16_t out_slot = 0;
  uint32_t index = 0;     // Key: the key expression; NodeSource: the node source
  uint16_t operand = 0;   // Bound: the slot holding the node
  std::optional<std::vector<store::CollectionId>> collections;  // the label's collections
};

struct ExpandSpec {
  SpecInput input;
  uint16_t near_slot = 0;
  uint16_t far_slot = 0;
  bool into = false;  // the far node is bound already: only check the edge reaches it
  std::optional<uint16_t> edge_slot;
  std::optional<uint32_t> edge_filter;
  std::optional<uint32_t> far_filter;
  std::optional<std::vector<store::CollectionId>> far_labels;
  EdgeDirection direction = EdgeDirection::Outgoing;
  catalog::GraphContextId context;
  std::optional<std::vector<catalog::EdgeTypeId>> edge_types;  // absent: any type; empty: none
};

struct FilterSpec {
  SpecInput input;
  uint32_t condition = 0;
};

struct LetSpec {
  SpecInput input;
  std::vector<std::pair<uint16_t, uint32_t>> bindings;  // (slot, expression), in binding order
};

struct ProjectSpec {
  SpecInput input;
  std::vector<uint32_t> expressions;
  uint16_t width = 0;
};

struct AggregateOpSpec {
  SpecInput input;
  std::vector<uint32_t> keys;
  std::vector<AggregateSpec> aggregates;
  uint16_t width = 0;
};

struct DistinctSpec {
  SpecInput input;
};

struct SortSpec {
  SpecInput input;
  std::vector<SortKey> keys;
  std::optional<uint32_t> input_order;  // the index-order condition, when present
};

struct PageSpec {
  SpecInput input;
  PageOperand offset;
  PageOperand limit;
};

struct UnnestSpec {
  SpecInput input;
  uint32_t list = 0;
  uint16_t slot = 0;
};

struct ReachSpec {
  SpecInput input;
  uint16_t start_slot = 0;
  std::optional<uint16_t> end_slot;
  std::optional<uint32_t> end_predicate;
  std::optional<std::vector<store::CollectionId>> end_labels;
  uint32_t lo = 0;
  uint32_t hi = 0;
  EdgeDirection direction = EdgeDirection::Outgoing;
  catalog::GraphContextId context;
  std::optional<std::vector<catalog::EdgeTypeId>> edge_types;
};

struct OptionalApplySpec {
  SpecInput input;
  SpecInput inner;
  std::vector<uint16_t> slots;  // set to NULL when the inner side yields nothing
};

struct ExistsApplySpec {
  SpecInput input;
  SpecInput inner;
  bool into_slot = false;  // the answer goes into `slot`; else the apply filters
  bool negated = false;
  uint16_t slot = 0;
};

struct CallApplySpec {
  SpecInput input;
  SpecInput inner;
  std::vector<uint16_t> output_slots;
};

struct UnionSpec {
  std::vector<OperatorSpec> branches;
  uint16_t width = 0;
};

// The chain before a UNION that follows NEXT, played to each branch's Replay.
struct BufferedSpec {
  SpecInput input;
  SpecInput union_spec;  // a Union
};

struct OperatorSpec {
  using Body = std::variant<PathSearchSpec, UnitSpec, SeedSpec, ExpandSpec, FilterSpec, LetSpec, ProjectSpec,
                            AggregateOpSpec, DistinctSpec, SortSpec, PageSpec, UnnestSpec, ReachSpec,
                            OptionalApplySpec, ArgumentSpec, ExistsApplySpec, CallApplySpec, UnionSpec,
                            BufferedSpec, ReplaySpec>;
  Body body;

  // The tag of the contract above.
  uint32_t tag() const;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&body);
  }
};

}  // namespace dravino::engine::query::gql
