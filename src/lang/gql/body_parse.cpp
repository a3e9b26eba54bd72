// GQL bodies: parts chained by NEXT, stages joined by UNION, the clauses of a
// stage, CALL bodies and EXISTS bodies.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/gql/body.h"
#include "lang/gql/cursor.h"
#include "lang/gql/expr.h"
#include "lang/gql/pattern.h"
#include "lang/gql/return.h"
#include "lang/names.h"
#include "lang/try.h"

namespace dravino::lang::gql {

using front::Parser;
using front::TokenKind;
using front::refuse_gql;

namespace {

constexpr std::string_view kClauseOrReturn = "`MATCH`, `OPTIONAL MATCH`, `LET`, `FILTER`, `FOR` or `RETURN`";

// The first thing an EXISTS body's RETURN may not hold; its items are
// ignored, so only what changes whether a row comes back matters.
std::optional<LangError> check_exists_return(const ReturnClause& ret) {
  // Keeps the first offence found, in the order tested: aggregate, GROUP BY, ORDER BY, OFFSET,
  // LIMIT. With both an ORDER BY and a LIMIT the message names ORDER BY. An aggregate comes first
  // because, ungrouped, it gives a row even over no input, which would make EXISTS true for an
  // empty body.
  std::string_view offence;
  for (const OutputItem& item : ret.items) {
    if (offence.empty() && item.expr.has_aggregate()) offence = "an aggregate";
  }
  if (offence.empty() && ret.group_by) offence = "GROUP BY";
  if (offence.empty() && !ret.order_by.empty()) offence = "ORDER BY";
  if (offence.empty() && ret.offset) offence = "OFFSET";
  if (offence.empty() && ret.limit) offence = "LIMIT";
  if (offence.empty()) return std::nullopt;
  return LangError::unsupported(fmt::format(
      "{0} in the RETURN of an EXISTS {{ ... }} body: EXISTS asks only whether the body gives a row, and {0} "
      "changes that only in ways a FILTER in the body says plainly (GQL profile Q18); the RETURN's items are "
      "ignored, so write the condition as a FILTER",
      offence));
}

}  // namespace

// UNION binds tighter than NEXT, since each part is a whole gql_union: `A UNION B NEXT C` gives
// two parts, the first a union of A and B. A body has at least one part, and whatever follows the
// last one is left for the caller to judge.
LangResult<GqlBody> gql_body(Parser& p) {
  GqlBody body;
  do {
    body.parts.push_back(LANG_TRY(gql_union(p)));
  } while (p.eat_keyword("NEXT"));
  return body;
}

// A lone stage becomes a plain part, so a Union part holds two stages or more.
LangResult<GqlPart> gql_union(Parser& p) {
  GqlStage first = LANG_TRY(gql_stage(p));
  if (!p.at_keyword("UNION")) return GqlPart{std::move(first)};
  GqlPart::Union joined;
  joined.stages.push_back(std::move(first));
  std::optional<bool> all;
  while (p.eat_keyword("UNION")) {
    const bool this_all = p.eat_keyword("ALL");
    // DISTINCT is optional noise here: `UNION` and `UNION DISTINCT` both leave this_all false and
    // so may stand in one chain.
    if (!this_all) p.eat_keyword("DISTINCT");
    // One flag serves the whole chain, so every joint must agree with the one before. In `A UNION
    // ALL B UNION C` the second joint finds all true and this_all false, and is refused before C
    // is parsed.
    if (all && *all != this_all) return std::unexpected(refuse_gql("mixed UNION"));
    all = this_all;
    joined.stages.push_back(LANG_TRY(gql_stage(p)));
  }
  // Set by now: the at_keyword test above means the loop ran at least once.
  joined.all = *all;
  return GqlPart{std::move(joined)};
}

// The clauses may be empty, so a bare RETURN is a stage; the RETURN itself is required. A word
// that starts no clause ends the clause list and is reported here.
LangResult<GqlStage> gql_stage(Parser& p) {
  GqlStage stage;
  stage.clauses = LANG_TRY(gql_clauses(p));
  if (!p.eat_keyword("RETURN")) return std::unexpected(expected(p, kClauseOrReturn));
  stage.ret = LANG_TRY(return_clause(p));
  return stage;
}

namespace {

// One clause each, the cursor after its keyword; kept apart so that a body
// nested in a clause stacks only the frame of its own kind.

[[gnu::noinline]] LangResult<GqlClause> let_clause(Parser& p) {
  GqlClause::Let let;
  do {
    std::string name = LANG_TRY(identifier(p, "a LET variable"));
    LANG_TRY_VOID(p.expect_token(TokenKind::Eq));
    ParsedExpr value = LANG_TRY(gql_expr(p));
    let.bindings.push_back(GqlLetBinding{std::move(name), std::move(value)});
  } while (p.eat(TokenKind::Comma));
  return GqlClause{std::move(let)};
}

[[gnu::noinline]] LangResult<GqlClause> filter_clause(Parser& p) {
  return GqlClause{GqlClause::Filter{LANG_TRY(gql_expr(p))}};
}

[[gnu::noinline]] LangResult<GqlClause> for_clause(Parser& p) {
  std::string name = LANG_TRY(identifier(p, "the FOR variable"));
  LANG_TRY_VOID(p.expect_keyword("IN"));
  ParsedExpr list = LANG_TRY(gql_expr(p));
  return GqlClause{GqlClause::For{std::move(name), std::move(list)}};
}

// The parentheses are required even when nothing is imported.
[[gnu::noinline]] LangResult<std::vector<std::string>> import_list(Parser& p) {
  if (!p.eat(TokenKind::LParen)) {
    return std::unexpected(expected(p, 
        "the import list after CALL: `CALL (a, b) { ... }` names the variables the body sees, `CALL () { ... }` "
        "none"));
  }
  std::vector<std::string> imports;
  // Taken before the loop, which demands a name on every turn; for the same reason a trailing
  // comma as in `(a,)` is an error.
  if (p.eat(TokenKind::RParen)) return imports;
  do {
    imports.push_back(LANG_TRY(identifier(p, "an imported variable")));
  } while (p.eat(TokenKind::Comma));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return imports;
}

// The stage of a CALL body, the cursor after `{`. A CALL body passes through
// no expression on the way down, so it counts toward the nesting limit
// itself.
[[gnu::noinline]] LangResult<GqlStage> call_body(Parser& p) {
  // Must stay a named local: it lives until gql_stage returns, so the level is held while
  // everything inside the body is parsed.
  auto level = p.nest();
  if (!level) return std::unexpected(std::move(level.error()));
  return gql_stage(p);
}

[[gnu::noinline]] LangResult<GqlClause> call_clause(Parser& p) {
  std::vector<std::string> imports = LANG_TRY(import_list(p));
  LANG_TRY_VOID(p.expect_token(TokenKind::LBrace));
  GqlStage body = LANG_TRY(call_body(p));
  // The body is a single stage, so NEXT could only fail at the brace test below; asking first
  // gives it its own refusal. A UNION here does fall through to that test.
  if (p.at_keyword("NEXT")) return std::unexpected(refuse_gql("NEXT inside CALL"));
  if (!p.eat(TokenKind::RBrace)) return std::unexpected(expected(p, "`}` to close the CALL body"));
  // Boxed because a stage holds clauses and a clause can hold a stage.
  return GqlClause{GqlClause::Call{std::move(imports), Box<GqlStage>::make(std::move(body))}};
}

// Call only when at_clause has answered true. Each keyword is eaten by its test, and what matches
// none is taken to be CALL.
[[gnu::noinline]] LangResult<GqlClause> clause(Parser& p) {
  if (p.eat_keyword("MATCH")) return match_clause(p, false);
  if (eat_keyword_pair(p, "OPTIONAL", "MATCH")) return match_clause(p, true);
  if (p.eat_keyword("LET")) return let_clause(p);
  if (p.eat_keyword("FILTER")) return filter_clause(p);
  if (p.eat_keyword("FOR")) return for_clause(p);
  // Skips CALL without checking it: a word added to at_clause but not to the tests above would be
  // parsed as a CALL.
  p.advance();
  return call_clause(p);
}

// Looks without consuming. OPTIONAL counts only with MATCH behind it; alone it ends the clause
// list.
bool at_clause(const Parser& p) {
  for (std::string_view word : {"MATCH", "LET", "FILTER", "FOR", "CALL"}) {
    if (p.at_keyword(word)) return true;
  }
  return p.at_keyword("OPTIONAL") && p.at_keyword_at(1, "MATCH");
}

}  // namespace

LangResult<std::vector<GqlClause>> gql_clauses(Parser& p) {
  std::vector<GqlClause> clauses;
  while (at_clause(p)) {
    auto next = clause(p);
    if (!next) return std::unexpected(std::move(next.error()));
    clauses.push_back(std::move(*next));
  }
  return clauses;
}

// Starts at the first pattern, after any keyword, which lets the keyword-less EXISTS form share
// it. The one WHERE comes after the last pattern and belongs to the whole clause.
LangResult<GqlClause> match_clause(Parser& p, bool optional) {
  GqlClause::Match match;
  match.optional = optional;
  do {
    match.patterns.push_back(LANG_TRY(path_pattern(p)));
  } while (p.eat(TokenKind::Comma));
  if (p.eat_keyword("WHERE")) match.where_condition = LANG_TRY(gql_expr(p));
  return GqlClause{std::move(match)};
}

namespace {

// The RETURN is optional. When present it is parsed in full, so its syntax errors still surface,
// then checked and dropped.
[[gnu::noinline]] LangResult<std::vector<GqlClause>> exists_full_form(Parser& p) {
  std::vector<GqlClause> clauses = LANG_TRY(gql_clauses(p));
  if (p.eat_keyword("RETURN")) {
    ReturnClause ret = LANG_TRY(return_clause(p));
    if (auto offence = check_exists_return(ret)) return std::unexpected(std::move(*offence));
  }
  return clauses;
}

// `EXISTS { (a)-[:R]->(b) WHERE ... }` is a MATCH without the keyword.
[[gnu::noinline]] LangResult<std::vector<GqlClause>> exists_pattern_form(Parser& p) {
  std::vector<GqlClause> clauses;
  clauses.push_back(LANG_TRY(match_clause(p, false)));
  return clauses;
}

[[gnu::noinline]] LangResult<std::vector<GqlClause>> exists_clauses(Parser& p) {
  // Looser than at_clause: OPTIONAL without MATCH also picks the full form, where gql_clauses then
  // yields nothing and exists_node reports the clauses it expected, not a broken pattern.
  for (std::string_view word : {"LET", "FOR", "CALL", "MATCH", "FILTER", "OPTIONAL"}) {
    if (p.at_keyword(word)) return exists_full_form(p);
  }
  return exists_pattern_form(p);
}

[[gnu::noinline]] LangResult<ParsedExpr> exists_node(Parser& p, std::vector<GqlClause> clauses) {
  if (!p.eat(TokenKind::RBrace)) {
    return std::unexpected(
        expected(p, "`MATCH`, `OPTIONAL MATCH`, `LET`, `FILTER`, `FOR`, `RETURN` or `}` in the EXISTS body"));
  }
  return ParsedExpr{ParsedExpr::Exists{Box<std::vector<GqlClause>>::make(std::move(clauses))}};
}

}  // namespace

// Takes both braces: the opening one here, the closing one in exists_node. The clauses are
// finished before exists_node is entered, so its frame is not on the stack while nested bodies are
// parsed.
LangResult<ParsedExpr> exists_body(Parser& p) {
  LANG_TRY_VOID(p.expect_token(TokenKind::LBrace));
  auto clauses = exists_clauses(p);
  if (!clauses) return std::unexpected(std::move(clauses.error()));
  return exists_node(p, std::move(*clauses));
}

}  // namespace dravino::lang::gql
