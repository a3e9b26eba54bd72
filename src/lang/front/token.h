// Tokens of one statement text. The lexer knows no keywords: every word is an
// Ident that keeps its written form, and grammar routines upper-case it on
// demand. A Number gives, beside its nearest double, the exact value of an
// integer literal, so that a large key binds to itself and not to a neighbour.
//
// The token list is compact: 16 bytes per token, which records where the
// lexeme stands in the statement text. A Token read from the list borrows
// that text and decodes its payload (the text of a name or string, a number,
// a parameter number) when asked, so the list lives no longer than the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravino::lang::front {

// The stored byte of each kind is its position here.
enum class TokenKind : uint8_t {
  Ident, QuotedIdent, Str, Number, Param,
  Star, Comma, Dot, Semicolon, LParen, RParen, LBrace, RBrace, LBracket, RBracket,
  Colon, DoubleColon, Eq, NotEq, Lt, LtEq, Gt, GtEq, Plus, Minus, Slash, Percent, Caret,
  Concat, Pipe, Amp, AmpAmp, AtAt, AtGt, LtEqGt, LtMinusGt, LtHashGt, LtPlusGt,
  Arrow, LongArrow, HashArrow, HashLongArrow, LeftArrow, Tilde, Question, Bang, End,
};

// The written form of a punctuation or operator kind ("<>" for NotEq); empty
// for the kinds that carry a payload and for End.
std::string_view written_form(TokenKind kind);

// + - * / % ^: the arithmetic of PostgreSQL's expressions.
bool is_arithmetic(TokenKind kind);

// The exact value of a literal written as a whole number, with its sign once
// negated. Beyond 18446744073709551615 the magnitude saturates and `beyond`
// is set.
struct ExactInt {
  uint64_t magnitude = 0;
  bool negative = false;
  bool beyond = false;

  // Clamped into the range of the target type.
  int64_t saturating_i64() const;
  uint64_t saturating_u64() const;  // a negative value gives 0
  bool operator==(const ExactInt&) const = default;
};

struct NumberValue {
  double value = 0;
  bool integer = false;  // written without a point and without an exponent
  ExactInt exact;        // meaningful when `integer`

  // The sign bit of the double flips; the integer flag stays.
  NumberValue negated() const;
  bool operator==(const NumberValue&) const = default;
};

// One token as the list stores it.
struct TokenSpan {
  uint64_t offset = 0;      // first byte of the lexeme; the text length for End
  uint64_t length : 56 = 0;  // bytes of the lexeme, quotes and `$` included
  TokenKind kind = TokenKind::End;
};
static_assert(sizeof(TokenSpan) == 16);

// A token as the grammar reads it: its kind, its offset and its bytes in the
// statement text, with the payload decoded on demand.
struct Token {
  TokenKind kind = TokenKind::End;
  uint64_t offset = 0;
  std::string_view source;  // the lexeme as written

  // Ident: the identifier as written. QuotedIdent, Str: the text between the
  // quotes, each doubled quote read as one. Any other kind: empty.
  std::string text() const;
  // Number: the nearest double, the integer flag and, for an integer, the
  // exact value. Any other kind: zero.
  NumberValue number() const;
  // Param: n of $n. Any other kind: 0.
  uint64_t param() const;

  // Same kind and same payload (the offset is not compared).
  bool same_as(const Token& other) const;
};

// The tokens of one statement text, ending in exactly one End. It borrows
// the text, which must outlive it and every Token read from it.
class TokenList {
 public:
  TokenList(std::string_view text, std::vector<TokenSpan> spans) : text_(text), spans_(std::move(spans)) {}

  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  Token operator[](size_t i) const {
    const TokenSpan& s = spans_[i];
    return Token{s.kind, s.offset, text_.substr(s.offset, s.length)};
  }
  Token back() const { return (*this)[spans_.size() - 1]; }
  TokenKind kind_at(size_t i) const { return spans_[i].kind; }

 private:
  std::string_view text_;
  std::vector<TokenSpan> spans_;
};

// The nearest double of a number literal's text (digits, an optional
// fraction, an optional exponent); none when it lies beyond the double range.
std::optional<double> literal_double(std::string_view literal);

// The identifier with ASCII a..z upper-cased, for an Ident; nothing otherwise.
std::optional<std::string> upper_identifier(const Token& token);
std::string upper_ascii(std::string_view text);

// How messages name a token.
std::string describe_token(const Token& token);

}  // namespace dravino::lang::front
