// GQL path patterns: the path variable, one selector or path mode, node and
// edge patterns, quantified groups, quantifiers and label tests. The limits
// visible in the text (one prefix, no quantifier inside a quantified group)
// are enforced here; the ones that need the schema are the planner's.
#include <limits>

#include <fmt/format.h>

#include "lang/parser.h"
#include "lang/refusals.h"
#include "lang/try.h"

namespace dravino::lang {
namespace {

constexpr std::string_view kNodeAfterEdge = "a node pattern `(...)` after an edge pattern";

// Looks two tokens ahead and consumes nothing. path_pattern asks before it looks for a prefix, so
// in `walk = (a)` the word is taken as a variable and not as a path mode.
bool at_name_then_eq(const Parser& p) {
  return (p.at(TokenKind::Ident) || p.at(TokenKind::QuotedIdent)) && p.peek_at(1).kind == TokenKind::Eq;
}

// `-` opens both `-[e]-` and `-[e]->`, so the direction is not known yet when this returns true.
bool at_edge(const Parser& p) {
  return p.at(TokenKind::Minus) || p.at(TokenKind::Arrow) || p.at(TokenKind::LeftArrow);
}

// A parenthesized path pattern and its quantifier, the cursor on its `(`.
// Nothing inside it is quantified: one counter per path search.
LangResult<PathElement> path_group(Parser& p) {
  p.advance();
  // The cursor is now on the second `(`. One more behind it, as in `(((`, would be a group within
  // the group.
  if (p.peek_at(1).kind == TokenKind::LParen) return std::unexpected(refuse_gql("nested quantifier"));
  PathElement::Group group;
  group.elements.push_back(PathElement{LANG_TRY(p.node_pattern())});
  while (at_edge(p)) {
    EdgePattern edge = LANG_TRY(p.edge_pattern());
    // Parsed only to be refused: edge_pattern leaves a quantifier unread, and naming the nesting
    // is clearer than complaining about a missing node. A malformed quantifier reports its own
    // error first.
    if (LANG_TRY(p.quantifier())) return std::unexpected(refuse_gql("nested quantifier"));
    if (!p.at(TokenKind::LParen)) return std::unexpected(p.expected(kNodeAfterEdge));
    if (p.peek_at(1).kind == TokenKind::LParen) return std::unexpected(refuse_gql("nested quantifier"));
    group.elements.push_back(PathElement{std::move(edge)});
    // Edge and node are added as a pair, so a group's elements alternate and both begin and end
    // with a node.
    group.elements.push_back(PathElement{LANG_TRY(p.node_pattern())});
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  // The quantifier is mandatory here, unlike after an edge: `((a)-[e]->(b))` alone is an error.
  auto quantifier = LANG_TRY(p.quantifier());
  if (!quantifier) {
    return std::unexpected(
        p.expected("a quantifier (`{m,n}`, `{n}`, `{m,}`, `?`, `*`, `+`) after a parenthesized path pattern"));
  }
  group.quantifier = *quantifier;
  return PathElement{std::move(group)};
}

}  // namespace

// Splits the prefixes in two: these three are path modes, and the ANY forms are selectors.
// path_pattern uses the split to choose its error.
bool is_path_mode(PathPrefix prefix) {
  return prefix == PathPrefix::Walk || prefix == PathPrefix::Trail || prefix == PathPrefix::Acyclic;
}

std::string_view path_prefix_text(PathPrefix prefix) {
  switch (prefix) {
    case PathPrefix::Walk: return "WALK";
    case PathPrefix::Trail: return "TRAIL";
    case PathPrefix::Acyclic: return "ACYCLIC";
    case PathPrefix::Any: return "ANY";
    case PathPrefix::AnyShortest: return "ANY SHORTEST";
    case PathPrefix::AnyCheapest: return "ANY CHEAPEST";
  }
  return {};
}

// Reads the variable, the prefix and the elements in that order, as in `p = ANY SHORTEST
// (a)-[e]->{1,3}(b)`. The loop stops at the first token that opens neither a node, a group nor an
// edge and leaves it to the caller.
LangResult<PathPattern> Parser::path_pattern() {
  PathPattern pattern;
  if (at_name_then_eq(*this)) {
    pattern.variable = LANG_TRY(identifier("a path variable"));
    LANG_TRY_VOID(expect_token(TokenKind::Eq));
  }
  pattern.prefix = LANG_TRY(path_prefix());
  if (pattern.prefix) {
    const std::string_view first = path_prefix_text(*pattern.prefix);
    if (at_name_then_eq(*this)) {
      return std::unexpected(syntax_here(
          fmt::format("the path variable goes before the selector or path mode: write `p = {} (...)`", first)));
    }
    // A second prefix is read only to name the mistake: `ANY TRAIL` mixes a selector with a mode
    // and is refused as a construct, while `WALK TRAIL` is a syntax error that quotes both.
    if (auto second = LANG_TRY(path_prefix())) {
      if (is_path_mode(*second) != is_path_mode(*pattern.prefix)) {
        return std::unexpected(refuse_gql("selector with a path mode"));
      }
      return std::unexpected(syntax_here(fmt::format("`{}` after `{}`: a path pattern takes one path mode or one "
                                                     "selector",
                                                     path_prefix_text(*second), first)));
    }
  }
  if (!at(TokenKind::LParen)) return std::unexpected(expected("`(` to begin a path pattern"));
  for (;;) {
    // Two opening parentheses in a row mean a group; a single one is a node.
    if (at(TokenKind::LParen) && peek_at(1).kind == TokenKind::LParen) {
      pattern.elements.push_back(LANG_TRY(path_group(*this)));
    } else if (at(TokenKind::LParen)) {
      // Only two plain nodes in a row are rejected. A group may touch a node or another group, as
      // in `(a)((b)-[e]->(c)){2}(d)`.
      if (!pattern.elements.empty() && std::holds_alternative<NodePattern>(pattern.elements.back().value)) {
        return std::unexpected(expected("an edge pattern between two node patterns"));
      }
      pattern.elements.push_back(PathElement{LANG_TRY(node_pattern())});
    } else if (at_edge(*this)) {
      EdgePattern edge = LANG_TRY(edge_pattern());
      edge.quantifier = LANG_TRY(quantifier());
      pattern.elements.push_back(PathElement{std::move(edge)});
      // Together with the check for `(` before the loop, this keeps a pattern from beginning or
      // ending with an edge.
      if (!at(TokenKind::LParen)) return std::unexpected(expected(kNodeAfterEdge));
    } else {
      return pattern;
    }
  }
}

// ANY on its own is the answer only after SHORTEST and CHEAPEST have been ruled out. With no
// prefix the cursor does not move.
LangResult<std::optional<PathPrefix>> Parser::path_prefix() {
  if (eat_keyword("WALK")) return PathPrefix::Walk;
  if (eat_keyword("TRAIL")) return PathPrefix::Trail;
  if (eat_keyword("ACYCLIC")) return PathPrefix::Acyclic;
  if (!eat_keyword("ANY")) return std::nullopt;
  if (eat_keyword("SHORTEST")) return PathPrefix::AnyShortest;
  if (eat_keyword("CHEAPEST")) return PathPrefix::AnyCheapest;
  return PathPrefix::Any;
}

// Every part is optional but the order is fixed: variable, label, WHERE. `()` is a valid node.
LangResult<NodePattern> Parser::node_pattern() {
  LANG_TRY_VOID(expect_token(TokenKind::LParen));
  NodePattern node;
  node.variable = LANG_TRY(element_variable());
  node.label = LANG_TRY(label_expr());
  if (eat_keyword("WHERE")) node.where_condition = LANG_TRY(gql_expr());
  LANG_TRY_VOID(expect_token(TokenKind::RParen));
  // The token after `)` is examined too, so no caller can let `{`, `*`, `+` or `?` directly follow
  // a node.
  switch (current().kind) {
    case TokenKind::Star:
    case TokenKind::LBrace:
    case TokenKind::Plus:
    case TokenKind::Question:
      return std::unexpected(
          syntax_here("a quantifier follows an edge pattern or a parenthesized path pattern, not a node pattern"));
    default: return node;
  }
}

// These unquoted words begin the next part of the element, so `(IS Person)` has a label and no
// variable. The list serves nodes and edges alike: a node variable called `cost` must be quoted.
LangResult<std::optional<std::string>> Parser::element_variable() {
  if (at(TokenKind::Ident)) {
    for (std::string_view word : {"WHERE", "COST", "IS", "AS"}) {
      if (at_keyword(word)) return std::nullopt;
    }
  } else if (!at(TokenKind::QuotedIdent)) {
    return std::nullopt;
  }
  return LANG_TRY(identifier("a variable"));
}

// Call it only when at_edge holds: the first token is consumed unchecked, and anything that is not
// an arrow is handled as `-`. `->` gives Right, `<-` Left and `-` Either.
LangResult<EdgePattern> Parser::edge_pattern() {
  const TokenKind kind = advance().kind;
  EdgePattern edge;
  if (kind == TokenKind::Arrow) {
    edge.direction = EdgeDirection::Right;
  } else if (kind == TokenKind::LeftArrow) {
    edge.direction = EdgeDirection::Left;
    if (eat(TokenKind::LBracket)) {
      // The whole edge is replaced by the filler's result, which is why the direction is passed
      // in. A left edge must close with a plain `-`.
      edge = LANG_TRY(edge_filler(EdgeDirection::Left));
      LANG_TRY_VOID(expect_token(TokenKind::Minus));
    }
  } else {
    edge.direction = EdgeDirection::Either;
    if (eat(TokenKind::LBracket)) {
      edge = LANG_TRY(edge_filler(EdgeDirection::Either));
      if (eat(TokenKind::Arrow)) {
        // `-[e]` starts as Either and turns into Right only when the closing token is `->`. This
        // has to follow the assignment from edge_filler, which would overwrite it.
        edge.direction = EdgeDirection::Right;
      } else {
        LANG_TRY_VOID(expect_token(TokenKind::Minus));
      }
    }
  }
  return edge;
}

// The caller has consumed `[`; the `]` is consumed here. WHERE must come before COST, since each
// is looked for once, in that order.
LangResult<EdgePattern> Parser::edge_filler(EdgeDirection direction) {
  EdgePattern edge;
  edge.direction = direction;
  edge.variable = LANG_TRY(element_variable());
  edge.label = LANG_TRY(label_expr());
  if (eat_keyword("WHERE")) edge.where_condition = LANG_TRY(gql_expr());
  if (eat_keyword("COST")) edge.cost = LANG_TRY(gql_expr());
  LANG_TRY_VOID(expect_token(TokenKind::RBracket));
  return edge;
}

// An upper bound of nullopt means unbounded: `*` is {0, none}, `+` is {1, none} and `{2,}` is {2,
// none}. `{3}` sets both bounds to 3. The lower bound cannot be omitted, so `{,5}` fails in
// quantifier_bound.
LangResult<std::optional<Quantifier>> Parser::quantifier() {
  if (eat(TokenKind::Star)) return Quantifier{0, std::nullopt};
  if (eat(TokenKind::Plus)) return Quantifier{1, std::nullopt};
  if (eat(TokenKind::Question)) return Quantifier{0, 1};
  if (!eat(TokenKind::LBrace)) return std::nullopt;
  Quantifier q;
  q.lower = LANG_TRY(quantifier_bound());
  if (!eat(TokenKind::Comma)) {
    q.upper = q.lower;
  } else if (!at(TokenKind::RBrace)) {
    q.upper = LANG_TRY(quantifier_bound());
    if (*q.upper < q.lower) {
      return std::unexpected(syntax_here(
          fmt::format("the quantifier's upper bound {} is below its lower bound {}", *q.upper, q.lower)));
    }
  }
  LANG_TRY_VOID(expect_token(TokenKind::RBrace));
  return q;
}

LangResult<uint32_t> Parser::quantifier_bound() {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  const Token& t = current();
  // All the tests precede the cast to 32 bits, so it cannot truncate: a magnitude of 4294967295
  // passes the last one and 4294967296 does not.
  if (t.kind == TokenKind::Number && t.number.integer && !t.number.exact.beyond && !t.number.exact.negative &&
      t.number.exact.magnitude <= kMax) {
    return static_cast<uint32_t>(advance().number.exact.magnitude);
  }
  if (t.kind == TokenKind::Param) {
    return std::unexpected(syntax_here(
        fmt::format("a quantifier bound is an integer literal, and `${}` is a parameter: the path automaton is "
                    "fixed when the statement compiles (GQL profile, brief §7)",
                    t.param)));
  }
  return std::unexpected(syntax_here(
      fmt::format("a quantifier bound is an integer literal from 0 to {}, found `{}`", kMax, describe_token(t))));
}

LangResult<std::optional<LabelExpr>> Parser::label_expr() {
  if (!eat(TokenKind::Colon) && !eat_keyword("IS")) return std::nullopt;
  std::vector<std::string> names;
  do {
    names.push_back(LANG_TRY(label_term()));
  } while (eat(TokenKind::Pipe));
  // Checked here so that `:A&B` is refused by name; otherwise the caller would only report a
  // missing closing token.
  if (at(TokenKind::Amp) || at(TokenKind::AmpAmp)) return std::unexpected(refuse_gql("label conjunction"));
  // A single label is always a Name, so an Alternation holds at least two.
  if (names.size() == 1) return LabelExpr{LabelExpr::Name{std::move(names.front())}};
  return LabelExpr{LabelExpr::Alternation{std::move(names)}};
}

LangResult<std::string> Parser::label_term() {
  if (at(TokenKind::Percent)) return std::unexpected(refuse_gql("label wildcard"));
  if (at(TokenKind::Bang)) return std::unexpected(refuse_gql("label negation"));
  return exact_name("a label");
}

}  // namespace dravino::lang
