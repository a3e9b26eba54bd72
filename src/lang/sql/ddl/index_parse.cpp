// CREATE [UNIQUE] INDEX: one secondary index over one column, its family
// named by the method after USING (btree without one), with the key forms
// of btree (a column, lower(column), one JSON member) and the operator class
// of the vector families.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/sql/predicate.h"
#include "lang/sql/text_search.h"
#include "lang/try.h"

namespace dravino::lang::sql::ddl {

using front::Parser;
using front::Statement;
using front::TokenKind;
using front::upper_ascii;

namespace {

// Shared by the two branches of create_index, so the refusal reads the same with and without
// USING.
constexpr std::string_view kUniqueExpression =
    "UNIQUE on an expression index: uniqueness over a folded value would refuse two rows that differ, which is not "
    "what the statement says";

// True for the two btree forms that index a computed value. A plain column gives false, but so do
// the keys of the other families, which is why create_index also tests the method when UNIQUE was
// written.
bool is_expression_key(const IndexSpec& key) {
  return std::holds_alternative<IndexSpec::Lower>(key.value) || std::holds_alternative<IndexSpec::JsonMember>(key.value);
}

// A btree key: lower(c), c, c ->> 'm' or (c ->> 'm').
LangResult<IndexSpec> index_key(Parser& p) {
  // LOWER is the function only when `(` follows. In `ON t (lower)` the next token is `)`, so the
  // word is read as a column name below.
  if (p.at_keyword("LOWER") && p.peek_at(1).kind == TokenKind::LParen) {
    p.advance();
    p.advance();
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return IndexSpec{IndexSpec::Lower{std::move(column)}};
  }
  // This is an inner parenthesis; the outer pair belongs to create_index. In `((c ->> 'm'))` the
  // first `(` is already gone and this takes the second. Remembering it makes the matching `)`
  // required, and `((c))` is accepted in the same way as a plain column.
  const bool paren = p.eat(TokenKind::LParen);
  std::string column = LANG_TRY(p.name());
  if (p.eat(TokenKind::LongArrow)) {
    std::string member = LANG_TRY(json_member(p));
    if (paren) LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return IndexSpec{IndexSpec::JsonMember{std::move(column), std::move(member)}};
  }
  if (paren) LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return IndexSpec{IndexSpec::Column{std::move(column)}};
}

// The optional operator class after a vector column: cosine only.
LangResult<void> operator_class(Parser& p) {
  // The class may be left out, and writing the cosine one changes nothing in the record: both
  // return success and store nothing.
  if (p.eat_keyword("VECTOR_COSINE_OPS")) return {};
  const std::string word = p.peek_keyword().value_or("");
  // The prefix picks out other vector classes for a message of their own. Any other word is left
  // unread, and the `)` that create_index expects next turns it into a syntax error.
  if (word.starts_with("VECTOR_")) {
    return std::unexpected(LangError::unsupported(
        fmt::format("operator class `{}`: the quantized family is built for cosine (`vector_cosine_ops`); the "
                    "metric of a query is the operator it writes",
                    word)));
  }
  return {};
}

// The key inside USING method ( ... ), the cursor after the `(`.
LangResult<IndexSpec> method_key(Parser& p, const std::string& method) {
  // A GIN key has to be written as `to_tsvector(config, column)`. The configuration is parsed and
  // then dropped, because IndexSpec::Gin keeps only the column.
  if (method == "GIN") {
    LANG_TRY_VOID(p.expect_keyword("TO_TSVECTOR"));
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    LANG_TRY_VOID(text_search_config(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    return IndexSpec{IndexSpec::Gin{std::move(column)}};
  }
  // Both spellings give the same Gist key, so the record does not tell which one was written.
  if (method == "GIST" || method == "SPGIST") return IndexSpec{IndexSpec::Gist{LANG_TRY(p.name())}};
  if (method == "EXACT") return IndexSpec{IndexSpec::Exact{LANG_TRY(p.name())}};
  // Uses the same reader as an index without USING, so `USING btree (...)` takes exactly the same
  // key forms.
  if (method == "BTREE") return index_key(p);
  if (method == "QUANTIZED" || method == "HNSW" || method == "IVFFLAT") {
    std::optional<std::string> alias;
    if (method != "QUANTIZED") alias = method;
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(operator_class(p));
    return IndexSpec{IndexSpec::Quantized{std::move(alias), std::move(column)}};
  }
  if (method == "VAMANA" || method == "DISKANN") {
    std::optional<std::string> alias;
    // Stored as a lower-case literal, while HNSW and IVFFLAT above keep the upper-case method.
    // Code that compares these aliases has to respect the difference.
    if (method == "DISKANN") alias = "diskann";
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(operator_class(p));
    return IndexSpec{IndexSpec::Vamana{std::move(alias), std::move(column)}};
  }
  // Refused apart from the unknown methods below only so that the message can list the families
  // there are.
  if (method == "BRIN" || method == "HASH") {
    return std::unexpected(LangError::unsupported(
        fmt::format("USING {}: the index families are btree, gin, gist, exact, quantized and vamana "
                    "(docs/core/SOURCE_LAYOUT.md, `src/core/engine/index/`)",
                    method)));
  }
  return std::unexpected(LangError::unsupported(fmt::format("USING {}: no such index family", method)));
}

}  // namespace

LangResult<Statement> create_index(Parser& p) {
  CreateIndex index;
  index.unique = p.eat_keyword("UNIQUE");
  LANG_TRY_VOID(p.expect_keyword("INDEX"));
  if (p.eat_keyword("CONCURRENTLY")) {
    return std::unexpected(LangError::unsupported(
        "CREATE INDEX CONCURRENTLY: an ZQ build is already incremental (`build_index_step`) and a writer is single"));
  }
  // The name is optional: in `CREATE INDEX ON t (c)` the cursor is already on ON, and `name` stays
  // empty.
  if (!p.at_keyword("ON")) index.name = LANG_TRY(p.name());
  LANG_TRY_VOID(p.expect_keyword("ON"));
  index.table = LANG_TRY(p.qualified_name());
  if (p.eat_keyword("USING")) {
    if (!p.at(TokenKind::Ident)) return std::unexpected(p.syntax_here("expected an index method"));
    // method_key and the UNIQUE test below compare against upper-case names, so the method is
    // folded once here.
    const std::string method = upper_ascii(p.advance().text());
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    // Both parentheses are handled here; method_key starts after the `(` and must leave the cursor
    // on the `)`.
    index.key = LANG_TRY(method_key(p, method));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    // Tested before the method, so that `USING btree (lower(c))` is told about the expression.
    // `USING gin (...)` passes this test and is stopped by the next one; `USING btree (c)` passes
    // both.
    if (index.unique && is_expression_key(index.key)) {
      return std::unexpected(LangError::unsupported(std::string(kUniqueExpression)));
    }
    if (index.unique && method != "BTREE") {
      return std::unexpected(LangError::unsupported(
          "UNIQUE belongs to a btree index only: `create_scalar_index` is the one family that takes it"));
    }
    if (p.eat_keyword("WITH")) {
      return std::unexpected(LangError::unsupported(
          "CREATE INDEX ... WITH (...): build parameters are the family's own and are not settable from SQL"));
    }
  } else {
    // Without USING the key comes from index_key, which yields btree forms only. UNIQUE therefore
    // needs just the expression test here and no test of the method.
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    index.key = LANG_TRY(index_key(p));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    if (index.unique && is_expression_key(index.key)) {
      return std::unexpected(LangError::unsupported(std::string(kUniqueExpression)));
    }
  }
  return Statement{Statement::CreateIndex{Box<CreateIndex>::make(std::move(index))}};
}

}  // namespace dravino::lang::sql::ddl
