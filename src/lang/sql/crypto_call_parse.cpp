// pgcrypto calls written as values (INSERT and UPDATE values, SELECT without
// FROM): the call is kept whole, its arguments operands or nested calls, and
// evaluated when the statement is bound.
#include <array>

#include "lang/front/parser.h"
#include "lang/names.h"
#include "lang/sql/operand.h"
#include "lang/sql/write_statements.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::TokenKind;
using front::upper_ascii;

namespace {

constexpr std::array<std::string_view, 7> kCryptoFunctions = {
    "HMAC", "CRYPT", "DIGEST", "ENCODE", "DECODE", "GEN_SALT", "GEN_RANDOM_BYTES",
};

}  // namespace

LangResult<std::optional<Operand>> crypto_call(Parser& p) {
  if (!p.at(TokenKind::Ident) || p.peek_at(1).kind != TokenKind::LParen) return std::nullopt;
  const std::string word = upper_ascii(p.current().text());
  bool known = false;
  for (std::string_view f : kCryptoFunctions) known = known || word == f;
  if (!known) return std::nullopt;
  // Calls nest inside calls: each one holds a level while its arguments are
  // read, so a deep nest ends in the nesting error rather than the stack.
  Parser::Nest level = LANG_TRY(p.nest());
  CallExpr call{ascii_lower(p.advance().text()), {}};
  p.advance();
  if (!p.eat(TokenKind::RParen)) {
    do {
      std::optional<Operand> nested = LANG_TRY(crypto_call(p));
      call.args.push_back(nested ? std::move(*nested) : LANG_TRY(operand(p)));
    } while (p.eat(TokenKind::Comma));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  }
  return Operand{Operand::Call{Box<CallExpr>::make(std::move(call))}};
}

}  // namespace dravino::lang::sql
