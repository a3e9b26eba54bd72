// The path patterns of a MATCH: an optional path variable, one selector or
// path mode, and a chain of node patterns, edges and quantified groups.
// Labels are names or alternations of names, kept as written. Plain data,
// deep-copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lang/gql/expr.h"

namespace dravino::lang {

struct LabelExpr {
  struct Name {
    std::string name;
    bool operator==(const Name&) const = default;
  };
  // Two or more names, in text order.
  struct Alternation {
    std::vector<std::string> names;
    bool operator==(const Alternation&) const = default;
  };

  std::variant<Name, Alternation> value;
  bool operator==(const LabelExpr&) const = default;
};

// Walk, Trail and Acyclic are path modes; the Any forms are selectors.
enum class PathPrefix : uint8_t { Walk, Trail, Acyclic, Any, AnyShortest, AnyCheapest };

bool is_path_mode(PathPrefix prefix);
std::string_view path_prefix_text(PathPrefix prefix);  // "ANY SHORTEST"

enum class EdgeDirection : uint8_t { Right, Left, Either };

// {lower, upper}; no upper means unbounded, and an upper is never below the
// lower.
struct Quantifier {
  uint32_t lower = 0;
  std::optional<uint32_t> upper;
  bool operator==(const Quantifier&) const = default;
};

struct NodePattern {
  std::optional<std::string> variable;
  std::optional<LabelExpr> label;
  std::optional<ParsedExpr> where_condition;
  bool operator==(const NodePattern&) const = default;
};

// The abbreviated forms (->, <-, -) have no variable, label, condition or cost.
struct EdgePattern {
  std::optional<std::string> variable;
  std::optional<LabelExpr> label;
  std::optional<ParsedExpr> where_condition;
  std::optional<ParsedExpr> cost;
  std::optional<Quantifier> quantifier;
  EdgeDirection direction = EdgeDirection::Right;
  bool operator==(const EdgePattern&) const = default;
};

struct PathElement {
  // A parenthesized path pattern and its quantifier: nodes and unquantified
  // edges only, beginning and ending with a node.
  struct Group {
    std::vector<PathElement> elements;
    Quantifier quantifier;
    bool operator==(const Group&) const = default;
  };

  std::variant<NodePattern, EdgePattern, Group> value;
  bool operator==(const PathElement&) const = default;
};

// The first element is a node or a group; the last is never an edge.
struct PathPattern {
  std::optional<std::string> variable;
  std::optional<PathPrefix> prefix;
  std::vector<PathElement> elements;
  bool operator==(const PathPattern&) const = default;
};

}  // namespace dravino::lang
