// PathAutomaton: a compiled path pattern as the runtime's path searches run
// it. Node positions in pattern order (0 is the start), one link between
// each two neighbours, the quantified groups as spans of positions, the
// slots that collect a group's elements as lists, and the path's mode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/query/gql/gql_type.h"

namespace dravino::engine::query::gql {

enum class PathSelector : uint8_t { All = 0, Any = 1, AnyShortest = 2, AnyCheapest = 3 };
enum class PathMode : uint8_t { Walk = 0, Trail = 1, Acyclic = 2 };
// An edge walked from its source (0), from its destination (1), or either.
enum class EdgeDirection : uint8_t { Outgoing = 0, Incoming = 1, Either = 2 };

struct AutomatonPosition {
  std::optional<uint32_t> predicate;                   // expression index, a condition on the node
  std::optional<std::vector<store::CollectionId>> labels;  // absent: any collection
  std::optional<uint16_t> slot;
};

struct AutomatonLink {
  enum class Kind : uint32_t { Edge = 0, EdgeWithPredicate = 1, NoEdge = 2 };
  Kind kind = Kind::Edge;
  uint32_t predicate = 0;  // EdgeWithPredicate only
  catalog::GraphContextId context;
  std::optional<std::vector<catalog::EdgeTypeId>> edge_types;  // absent: any type
  std::optional<uint16_t> slot;
  EdgeDirection direction = EdgeDirection::Outgoing;

  bool crosses_edge() const { return kind != Kind::NoEdge; }
};

// Positions first..last lie inside the group; links first..last-1 too.
struct RepeatSpan {
  std::optional<uint32_t> upper;  // absent: unbounded
  uint32_t lower = 0;
  uint16_t first = 0;
  uint16_t last = 0;
};

struct GroupSlot {
  uint16_t slot = 0;
  GqlType element;
};

struct PathAutomaton {
  std::vector<AutomatonPosition> positions;
  std::vector<AutomatonLink> links;  // link i joins position i to i + 1
  std::vector<RepeatSpan> repeats;
  std::vector<GroupSlot> group_slots;
  std::optional<uint16_t> path_slot;
  PathMode mode = PathMode::Walk;
};

}  // namespace dravino::engine::query::gql
