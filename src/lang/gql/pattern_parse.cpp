// GQL path patterns: the path variable, one selector or path mode, node and
// edge patterns, quantified groups, quantifiers and label tests. The limits
// visible in the text (one prefix, no quantifier inside a quantified group)
// are enforced here; the ones that need the schema are the planner's.
#include <limits>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/gql/cursor.h"
#include "lang/gql/expr.h"
#include "lang/gql/pattern.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::refuse_gql;

namespace {

constexpr std::string_view kNodeAfterEdge = "a node pattern `(...)` after an edge pattern";

// Looks ahead without consuming anything. The `=` decides, so a word such as `trail` before it is
// taken as a path variable and not as a prefix.
bool at_name_then_eq(const Parser& p) {
  return (p.at(TokenKind::Ident) || p.at(TokenKind::QuotedIdent)) && p.peek_at(1).kind == TokenKind::Eq;
}

// The tokens that can open an edge. `edge_pattern` consumes its first token unchecked and depends
// on its callers having tested this.
bool at_edge(const Parser& p) {
  return p.at(TokenKind::Minus) || p.at(TokenKind::Arrow) || p.at(TokenKind::LeftArrow);
}

// One edge and the node after it inside a group; a quantifier on the edge or
// a group in place of the node would nest quantifiers.
[[gnu::noinline]] LangResult<void> group_step(Parser& p, std::vector<PathElement>& elements) {
  EdgePattern edge = LANG_TRY(edge_pattern(p));
  // `edge_pattern` leaves a quantifier unread, so it is caught here: `((a)->{2}(b)){3}` is
  // refused.
  if (LANG_TRY(quantifier(p))) return std::unexpected(refuse_gql("nested quantifier"));
  if (!p.at(TokenKind::LParen)) return std::unexpected(expected(p, kNodeAfterEdge));
  // Two opening parentheses would begin another group. Testing for them here gives the refusal
  // instead of a syntax error from inside `node_pattern`.
  if (p.peek_at(1).kind == TokenKind::LParen) return std::unexpected(refuse_gql("nested quantifier"));
  // Edge and node are added as a pair, which keeps the group alternating and ending with a node.
  elements.push_back(PathElement{std::move(edge)});
  elements.push_back(PathElement{LANG_TRY(node_pattern(p))});
  return {};
}

[[gnu::noinline]] LangResult<Quantifier> group_quantifier(Parser& p) {
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  auto bounds = LANG_TRY(quantifier(p));
  // The quantifier is required: `((a)->(b))` alone is an error, so a parsed group carries bounds
  // that were written.
  if (!bounds) {
    return std::unexpected(
        expected(p, "a quantifier (`{m,n}`, `{n}`, `{m,}`, `?`, `*`, `+`) after a parenthesized path pattern"));
  }
  return *bounds;
}

// A parenthesized path pattern and its quantifier, the cursor on its `(`.
// Nothing inside it is quantified: one counter per path search.
[[gnu::noinline]] LangResult<std::optional<PathElement>> path_group(Parser& p) {
  p.advance();
  // The outer parenthesis is gone and the cursor is on the second, so another one behind it means
  // `(((`, a group within a group.
  if (p.peek_at(1).kind == TokenKind::LParen) return std::unexpected(refuse_gql("nested quantifier"));
  PathElement::Group group;
  group.elements.push_back(PathElement{LANG_TRY(node_pattern(p))});
  while (at_edge(p)) LANG_TRY_VOID(group_step(p, group.elements));
  group.quantifier = LANG_TRY(group_quantifier(p));
  return PathElement{std::move(group)};
}

}  // namespace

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
  // Reached just for a value outside the enumeration; the cases above cover the named ones.
  return {};
}

namespace {

// The path variable and the one selector or path mode before the elements.
[[gnu::noinline]] LangResult<void> pattern_head(Parser& p, PathPattern& pattern) {
  if (at_name_then_eq(p)) {
    pattern.variable = LANG_TRY(identifier(p, "a path variable"));
    LANG_TRY_VOID(p.expect_token(TokenKind::Eq));
  }
  // Comes after the path variable, so `p = ANY (a)` is the accepted order. Without a prefix the
  // function returns with the cursor on whatever follows.
  pattern.prefix = LANG_TRY(path_prefix(p));
  if (!pattern.prefix) return {};
  const std::string_view first = path_prefix_text(*pattern.prefix);
  // Catches `ANY p = (a)`, where the name stands on the wrong side of the prefix, and shows the
  // right order with the prefix that was written.
  if (at_name_then_eq(p)) {
    return std::unexpected(p.syntax_here(
        fmt::format("the path variable goes before the selector or path mode: write `p = {} (...)`", first)));
  }
  // A second prefix is parsed just to choose the error. `ANY TRAIL` mixes a selector with a mode
  // and is refused as a feature, while `TRAIL ACYCLIC` is two of a kind and a syntax error.
  const auto second = LANG_TRY(path_prefix(p));
  if (!second) return {};
  if (is_path_mode(*second) != is_path_mode(*pattern.prefix)) return std::unexpected(refuse_gql("selector with a path mode"));
  return std::unexpected(p.syntax_here(fmt::format(
      "`{}` after `{}`: a path pattern takes one path mode or one selector", path_prefix_text(*second), first)));
}

[[gnu::noinline]] LangResult<PathElement> node_element(Parser& p, const std::vector<PathElement>& so_far) {
  // `(a)(b)` is an error, but a node directly after a group is accepted, and the path builder then
  // puts an empty link between them.
  if (!so_far.empty() && std::holds_alternative<NodePattern>(so_far.back().value)) {
    return std::unexpected(expected(p, "an edge pattern between two node patterns"));
  }
  return PathElement{LANG_TRY(node_pattern(p))};
}

[[gnu::noinline]] LangResult<PathElement> edge_element(Parser& p) {
  EdgePattern edge = LANG_TRY(edge_pattern(p));
  edge.quantifier = LANG_TRY(quantifier(p));
  // The parenthesis is tested and left in place for the next round, which reads it as a node or,
  // if doubled, as a group. This is what keeps an edge from ending a pattern.
  if (!p.at(TokenKind::LParen)) return std::unexpected(expected(p, kNodeAfterEdge));
  return PathElement{std::move(edge)};
}

// The next element at the cursor, or nothing where the pattern ends.
[[gnu::noinline]] LangResult<std::optional<PathElement>> next_element(Parser& p, const std::vector<PathElement>& so_far) {
  // Must come before the single parenthesis test, which would also match and send a group to
  // `node_element`.
  if (p.at(TokenKind::LParen) && p.peek_at(1).kind == TokenKind::LParen) return path_group(p);
  if (p.at(TokenKind::LParen)) return node_element(p, so_far);
  if (at_edge(p)) return edge_element(p);
  // Any other token ends the pattern and stays unread for the caller.
  return std::nullopt;
}

}  // namespace

LangResult<PathPattern> path_pattern(Parser& p) {
  PathPattern pattern;
  LANG_TRY_VOID(pattern_head(p, pattern));
  // Without this test a pattern could begin with an edge, or be empty, since `next_element`
  // accepts the one and reports the other as the end.
  if (!p.at(TokenKind::LParen)) return std::unexpected(expected(p, "`(` to begin a path pattern"));
  for (;;) {
    auto element = next_element(p, pattern.elements);
    if (!element) return std::unexpected(std::move(element.error()));
    // The inner empty value is the normal way out. Otherwise an element has consumed tokens, so
    // the loop moves forward on each round.
    if (!*element) return pattern;
    pattern.elements.push_back(std::move(**element));
  }
}

LangResult<std::optional<PathPrefix>> path_prefix(Parser& p) {
  if (p.eat_keyword("WALK")) return PathPrefix::Walk;
  if (p.eat_keyword("TRAIL")) return PathPrefix::Trail;
  if (p.eat_keyword("ACYCLIC")) return PathPrefix::Acyclic;
  // ANY stands alone or is widened by the word after it, so `ANY` followed by `(` is the plain
  // selector.
  if (!p.eat_keyword("ANY")) return std::nullopt;
  if (p.eat_keyword("SHORTEST")) return PathPrefix::AnyShortest;
  if (p.eat_keyword("CHEAPEST")) return PathPrefix::AnyCheapest;
  return PathPrefix::Any;
}

namespace {

// The variable and the label test that open a node or an edge filler.
template <typename Element>
[[gnu::noinline]] LangResult<void> element_head(Parser& p, Element& element) {
  // Both parts are optional and the order is fixed: `()` sets neither, `(:A)` just the label.
  element.variable = LANG_TRY(element_variable(p));
  element.label = LANG_TRY(label_expr(p));
  return {};
}

[[gnu::noinline]] LangResult<void> node_end(Parser& p) {
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  // Looks at the token after the node for the sake of the message. Without it, the `*` in `(a)*`
  // would simply end the path pattern and the error would arise elsewhere.
  switch (p.current().kind) {
    case TokenKind::Star:
    case TokenKind::LBrace:
    case TokenKind::Plus:
    case TokenKind::Question:
      return std::unexpected(
          p.syntax_here("a quantifier follows an edge pattern or a parenthesized path pattern, not a node pattern"));
    default: return {};
  }
}

}  // namespace

LangResult<NodePattern> node_pattern(Parser& p) {
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  NodePattern node;
  LANG_TRY_VOID(element_head(p, node));
  if (p.eat_keyword("WHERE")) node.where_condition = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(node_end(p));
  return node;
}

LangResult<std::optional<std::string>> element_variable(Parser& p) {
  if (p.at(TokenKind::Ident)) {
    // These words arrive as ordinary identifiers, so they are excluded by hand: `(IS Person)` has
    // a label and no variable. A quoted identifier skips the test and can use any of them as a
    // name.
    for (std::string_view word : {"WHERE", "COST", "IS", "AS"}) {
      if (p.at_keyword(word)) return std::nullopt;
    }
  } else if (!p.at(TokenKind::QuotedIdent)) {
    return std::nullopt;
  }
  return LANG_TRY(identifier(p, "a variable"));
}

LangResult<EdgePattern> edge_pattern(Parser& p) {
  const TokenKind kind = p.advance().kind;
  EdgePattern edge;
  if (kind == TokenKind::Arrow) {
    edge.direction = EdgeDirection::Right;
  } else if (kind == TokenKind::LeftArrow) {
    edge.direction = EdgeDirection::Left;
    if (p.eat(TokenKind::LBracket)) {
      // Replaces the whole edge, the direction set above included, which is why the direction is
      // passed in.
      edge = LANG_TRY(edge_filler(p, EdgeDirection::Left));
      LANG_TRY_VOID(p.expect_token(TokenKind::Minus));
    }
  } else {
    edge.direction = EdgeDirection::Either;
    if (p.eat(TokenKind::LBracket)) {
      edge = LANG_TRY(edge_filler(p, EdgeDirection::Either));
      // `-[` does not tell the direction yet; the closing token does. `-[e]->` turns into Right
      // here, `-[e]-` stays Either, and so does a bare `-`.
      if (p.eat(TokenKind::Arrow)) {
        edge.direction = EdgeDirection::Right;
      } else {
        LANG_TRY_VOID(p.expect_token(TokenKind::Minus));
      }
    }
  }
  return edge;
}

LangResult<EdgePattern> edge_filler(Parser& p, EdgeDirection direction) {
  EdgePattern edge;
  edge.direction = direction;
  LANG_TRY_VOID(element_head(p, edge));
  // The order is fixed: a WHERE, then a COST. Both may be absent, as in `[]`.
  if (p.eat_keyword("WHERE")) edge.where_condition = LANG_TRY(gql_expr(p));
  if (p.eat_keyword("COST")) edge.cost = LANG_TRY(gql_expr(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::RBracket));
  return edge;
}

LangResult<std::optional<Quantifier>> quantifier(Parser& p) {
  if (p.eat(TokenKind::Star)) return Quantifier{0, std::nullopt};
  if (p.eat(TokenKind::Plus)) return Quantifier{1, std::nullopt};
  if (p.eat(TokenKind::Question)) return Quantifier{0, 1};
  // No quantifier is not an error: nothing has been consumed and the caller decides whether one
  // was needed.
  if (!p.eat(TokenKind::LBrace)) return std::nullopt;
  Quantifier q;
  q.lower = LANG_TRY(quantifier_bound(p));
  // `{3}` becomes 3 to 3, `{2,5}` sets both bounds, and `{2,}` leaves the upper one empty, meaning
  // unbounded. A lower bound is required, so `{,5}` fails in `quantifier_bound`.
  if (!p.eat(TokenKind::Comma)) {
    q.upper = q.lower;
  } else if (!p.at(TokenKind::RBrace)) {
    q.upper = LANG_TRY(quantifier_bound(p));
    // Equal bounds pass, so `{2,2}` means the same as `{2}`, while `{5,2}` is refused.
    if (*q.upper < q.lower) {
      return std::unexpected(p.syntax_here(
          fmt::format("the quantifier's upper bound {} is below its lower bound {}", *q.upper, q.lower)));
    }
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::RBrace));
  return q;
}

LangResult<uint32_t> quantifier_bound(Parser& p) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  const Token& t = p.current();
  // All the tests precede the cast, so 4294967296 is reported as an error and not cut down to 0.
  // Fractions and negative numbers fall through to the same message.
  if (t.kind == TokenKind::Number && t.number().integer && !t.number().exact.beyond && !t.number().exact.negative &&
      t.number().exact.magnitude <= kMax) {
    return static_cast<uint32_t>(p.advance().number().exact.magnitude);
  }
  // A parameter gets its own message, since it looks like a usable number to the writer of the
  // query.
  if (t.kind == TokenKind::Param) {
    return std::unexpected(p.syntax_here(
        fmt::format("a quantifier bound is an integer literal, and `${}` is a parameter: the path automaton is "
                    "fixed when the statement compiles (GQL profile, brief §7)",
                    t.param())));
  }
  return std::unexpected(p.syntax_here(
      fmt::format("a quantifier bound is an integer literal from 0 to {}, found `{}`", kMax, describe_token(t))));
}

LangResult<std::optional<LabelExpr>> label_expr(Parser& p) {
  if (!p.eat(TokenKind::Colon) && !p.eat_keyword("IS")) return std::nullopt;
  std::vector<std::string> names;
  // Runs at least once, so a `:` or a trailing `|` with no name after it is an error.
  do {
    names.push_back(LANG_TRY(label_term(p)));
  } while (p.eat(TokenKind::Pipe));
  // Tested after the names so that `:A&B` is refused as a label conjunction, not reported as a
  // stray token.
  if (p.at(TokenKind::Amp) || p.at(TokenKind::AmpAmp)) return std::unexpected(refuse_gql("label conjunction"));
  // One name is stored as `Name`, which leaves two or more for `Alternation`. Repeats are kept:
  // `A|A` is an alternation of two until `flatten_label_expression` drops the second.
  if (names.size() == 1) return LabelExpr{LabelExpr::Name{std::move(names.front())}};
  return LabelExpr{LabelExpr::Alternation{std::move(names)}};
}

LangResult<std::string> label_term(Parser& p) {
  // Runs for each term, so the wildcard and the negation are refused after a `|` as well as at the
  // start.
  if (p.at(TokenKind::Percent)) return std::unexpected(refuse_gql("label wildcard"));
  if (p.at(TokenKind::Bang)) return std::unexpected(refuse_gql("label negation"));
  return exact_name(p, "a label");
}

}  // namespace dravino::lang::gql
