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
#include "lang/lang_error.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::gql {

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

// --- Grammar (pattern_parse.cpp): path patterns and labels.
LangResult<PathPattern> path_pattern(front::Parser& p);
LangResult<std::optional<PathPrefix>> path_prefix(front::Parser& p);
LangResult<NodePattern> node_pattern(front::Parser& p);
LangResult<EdgePattern> edge_pattern(front::Parser& p);
LangResult<EdgePattern> edge_filler(front::Parser& p, EdgeDirection direction);
LangResult<std::optional<Quantifier>> quantifier(front::Parser& p);
LangResult<uint32_t> quantifier_bound(front::Parser& p);
LangResult<std::optional<std::string>> element_variable(front::Parser& p);
LangResult<std::optional<LabelExpr>> label_expr(front::Parser& p);
LangResult<std::string> label_term(front::Parser& p);

}  // namespace dravino::lang::gql
