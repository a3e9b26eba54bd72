/*
 * Moves one cursor, pos_, over a lexed statement and answers grammar routines with a value, a
 * refusal or a syntax error. Only advance() and rewind() change pos_; the eat functions and name
 * readers go through advance(). When an expected token is missing, the probes run before a syntax
 * error is built: first the word against the SQL or GQL refusal table, as gql_mode says, then the
 * SQL operators. The probes are const, so a failed expectation leaves the cursor on the token it
 * reports.
 */
#include "lang/front/parser.h"

#include <fmt/format.h>

#include "core/kernel/fault.h"
#include "lang/front/refusals.h"
#include "lang/names.h"
#include "lang/try.h"

namespace dravino::lang::front {

Parser::Parser(TokenList tokens) : tokens_(std::move(tokens)) {
  // The check reads tokens_, since the parameter has already been moved from. The closing End is
  // what lets peek_at() use size() - 1 and lets scans such as graph_table_ahead() stop.
  kernel::check(!tokens_.empty() && tokens_.back().kind == TokenKind::End, "Parser: the token list ends in End");
}

Token Parser::peek_at(size_t k) const {
  size_t last = tokens_.size() - 1;
  // pos_ never passes last, so last - pos_ cannot wrap, and testing k against it keeps pos_ + k
  // from overflowing. With 5 tokens and pos_ 3, k = 0 gives index 3, while k = 1 and k = 9 both
  // give index 4.
  return tokens_[k >= last - pos_ ? last : pos_ + k];
}

Token Parser::advance() {
  Token t = current();
  if (pos_ + 1 < tokens_.size()) ++pos_;
  return t;
}

Token Parser::token_at(size_t position) const {
  kernel::check(position < tokens_.size(), "Parser::token_at: a position of this token list");
  return tokens_[position];
}

void Parser::rewind(size_t position) {
  kernel::check(position < tokens_.size(), "Parser::rewind: a position of this token list");
  pos_ = position;
}

// Only the token's letters are folded, so a `word` holding lower-case letters cannot match. A
// quoted identifier is never a keyword.
bool Parser::is_keyword(const Token& token, std::string_view word) {
  if (token.kind != TokenKind::Ident || token.source.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = token.source[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

bool Parser::eat(TokenKind kind) {
  if (!at(kind)) return false;
  advance();
  return true;
}

bool Parser::eat(const Token& token) {
  if (!current().same_as(token)) return false;
  advance();
  return true;
}

bool Parser::eat_keyword(std::string_view word) {
  if (!at_keyword(word)) return false;
  advance();
  return true;
}

LangResult<void> Parser::expect_keyword(std::string_view word) {
  // The wanted word is tried first, so a word with a refusal row can still be taken where the
  // grammar expects it.
  if (eat_keyword(word)) return {};
  if (auto refusal = refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  return std::unexpected(syntax_here(fmt::format("expected `{}`, found `{}`", word, describe_token(current()))));
}

LangResult<void> Parser::expect_token(TokenKind kind) {
  if (eat(kind)) return {};
  if (auto refusal = refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  const Token expected{kind, 0, {}};
  return std::unexpected(
      syntax_here(fmt::format("expected `{}`, found `{}`", describe_token(expected), describe_token(current()))));
}

LangResult<std::string> Parser::name() { return dotted_name(2); }

LangResult<std::string> Parser::column_name() { return dotted_name(3); }

LangResult<std::string> Parser::dotted_name(int max_parts) {
  // A syntax error in a later part is still reported at the first one: for `a.` followed by `,`
  // the offset is that of `a`.
  const uint64_t offset = byte_offset();
  std::string part;
  for (int parts = 1;; ++parts) {
    if (at(TokenKind::Ident)) {
      // In SQL an unquoted `rank` is refused here, while a quoted one is not probed. The probe
      // must come before advance(), as it reads following words relative to the cursor.
      if (auto refusal = refuse_construct_word(upper_ascii(current().source))) {
        return std::unexpected(std::move(*refusal));
      }
      part = advance().text();
    } else if (at(TokenKind::QuotedIdent)) {
      part = advance().text();
    } else {
      return std::unexpected(
          LangError::syntax(fmt::format("expected a name, found `{}`", describe_token(current())), offset));
    }
    // The count is tested after the extra part is read: with max_parts 2, `a.b.c` is refused as a
    // three-part name, but `a.b.` with no name after it is a syntax error.
    if (parts > max_parts) {
      return std::unexpected(LangError::unsupported(std::string(max_parts == 2 ? kThreePartName : kFourPartName)));
    }
    if (!eat(TokenKind::Dot)) return part;
  }
}

void Parser::skip_catalog_qualifier() {
  const Token schema = current();
  // An unquoted schema matches in any case, a quoted one only exactly. `pg_catalog.pg_class` with
  // no `(` after it is left for the name readers.
  const bool catalog = (schema.kind == TokenKind::Ident && eq_ignore_ascii_case(schema.text(), "pg_catalog")) ||
                       (schema.kind == TokenKind::QuotedIdent && schema.text() == "pg_catalog");
  if (!catalog || peek_at(1).kind != TokenKind::Dot || peek_at(2).kind != TokenKind::Ident ||
      peek_at(3).kind != TokenKind::LParen) {
    return;
  }
  advance();
  advance();
}

LangResult<std::string> Parser::relation_name_part(uint64_t offset) {
  if (at(TokenKind::Ident)) {
    if (auto refusal = refuse_construct_word(upper_ascii(current().source))) return std::unexpected(std::move(*refusal));
    return advance().text();
  }
  if (at(TokenKind::QuotedIdent)) return advance().text();
  return std::unexpected(
      LangError::syntax(fmt::format("expected a name, found `{}`", describe_token(current())), offset));
}

// The lexer refuses a quoted identifier holding NUL, so no part read here
// can break the stored form.
LangResult<std::string> Parser::qualified_name() {
  const uint64_t offset = byte_offset();
  auto first = relation_name_part(offset);
  if (!first || !eat(TokenKind::Dot)) return first;
  auto second = relation_name_part(offset);
  if (!second) return second;
  // Unlike dotted_name(), the second dot alone brings the refusal; no third part is read.
  if (at(TokenKind::Dot)) return std::unexpected(LangError::unsupported(std::string(kThreePartName)));
  return qualify_name(*first, std::move(*second));
}

std::optional<LangError> Parser::refuse_construct_at_cursor() const {
  if (!at(TokenKind::Ident)) return std::nullopt;
  return refuse_construct_word(upper_ascii(current().source));
}

std::optional<LangError> Parser::refuse_construct_word(std::string_view word) const {
  if (gql_mode) return refuse_gql_construct_word(word);
  // Phrases are tested by look-ahead because their rows are keyed by the whole phrase. A lone
  // `SIMILAR` or `AT` has no row and stays usable as a name.
  if (word == "ALL" && at_keyword_at(1, "SHORTEST")) return refuse_sql("ALL SHORTEST");
  if (word == "SIMILAR" && at_keyword_at(1, "TO")) return refuse_sql("SIMILAR TO");
  if (word == "GROUPING" && at_keyword_at(1, "SETS")) return refuse_sql("GROUPING SETS");
  if (word == "AT" && at_keyword_at(1, "TIME") && at_keyword_at(2, "ZONE")) return refuse_sql("AT TIME ZONE");
  if (auto row = tier_table_lookup(word)) return LangError::refused(std::string(word), row->message, row->tier);
  return std::nullopt;
}

std::optional<LangError> Parser::refuse_gql_construct_word(std::string_view word) const {
  if (word == "ALL" && at_keyword_at(1, "SHORTEST")) return refuse_gql("ALL SHORTEST");
  if (word == "OPTIONAL" && peek_at(1).kind == TokenKind::LBrace) return gql_refusal_lookup("OPTIONAL block");
  if (word == "OPTIONAL" && at_keyword_at(1, "CALL")) return refuse_gql("OPTIONAL CALL");
  // `OPTIONAL MATCH` passes the tests above and finds no row for `OPTIONAL` alone, so it is not
  // refused.
  return gql_refusal_lookup(word);
}

std::optional<LangError> Parser::refuse_operator_at_cursor() const {
  if (auto refusal = refuse_construct_at_cursor()) return refusal;
  return refuse_operator_token();
}

std::optional<LangError> Parser::refuse_operator_token() const {
  if (gql_mode) return std::nullopt;
  switch (current().kind) {
    case TokenKind::AmpAmp:
    case TokenKind::AtGt:
    case TokenKind::LtPlusGt:
    case TokenKind::Arrow:
    case TokenKind::LongArrow:
    case TokenKind::HashArrow:
    case TokenKind::HashLongArrow:
    case TokenKind::Tilde: return refuse_sql(written_form(current().kind));
    default: return std::nullopt;
  }
}

Parser::GraphTableAhead Parser::graph_table_ahead() const {
  int depth = 0;
  // Counting starts after the SELECT itself. In `SELECT a, b FROM GRAPH_TABLE` the FROM is at k =
  // 4, giving {true, 4}; the FROM in `EXTRACT(YEAR FROM t)` is at depth 1 and is passed over.
  for (size_t k = 1;; ++k) {
    const Token& t = peek_at(k);
    switch (t.kind) {
      case TokenKind::LParen:
      case TokenKind::LBrace:
      case TokenKind::LBracket: ++depth; break;
      case TokenKind::RParen:
      case TokenKind::RBrace:
      case TokenKind::RBracket:
        // A closing bracket at depth 0 belongs to whatever encloses this SELECT, so the SELECT has
        // ended without a FROM.
        if (depth == 0) return {};
        --depth;
        break;
      case TokenKind::Semicolon:
      case TokenKind::End: return {};
      default:
        if (depth == 0 && is_keyword(t, "FROM")) return {is_keyword(peek_at(k + 1), "GRAPH_TABLE"), k};
    }
  }
}

LangResult<Parser::Nest> Parser::nest() {
  // Tested before the increment, so a refused level leaves depth_ unchanged; no Nest exists then
  // to lower it.
  if (depth_ + 1 > kMaxDepth) {
    return std::unexpected(syntax_here(fmt::format("statement nests deeper than {}", kMaxDepth)));
  }
  ++depth_;
  return Nest(this);
}

LangResult<std::vector<std::string>> names_until(Parser& p, TokenKind close) {
  std::vector<std::string> names;
  // A name is read before a comma or `close` is looked for, so `()` and the trailing comma in `(a,
  // )` are syntax errors.
  do {
    names.push_back(LANG_TRY(p.name()));
  } while (p.eat(TokenKind::Comma));
  LANG_TRY_VOID(p.expect_token(close));
  return names;
}

LangResult<std::vector<std::string>> paren_name_list(Parser& p) {
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  return names_until(p, TokenKind::RParen);
}

}  // namespace dravino::lang::front
