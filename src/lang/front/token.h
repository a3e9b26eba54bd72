// Tokens of one statement text. The lexer knows no keywords: every word is an
// Ident that keeps its written form, and grammar routines upper-case it on
// demand. A Number keeps, beside its nearest double, the exact value of an
// integer literal, so that a large key binds to itself and not to a neighbour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;     // Ident, QuotedIdent, Str
  NumberValue number;   // Number
  uint64_t param = 0;   // Param, at least 1
  uint64_t offset = 0;  // first byte of the lexeme; the text length for End

  // Same kind and same payload (the offset is not compared).
  bool same_as(const Token& other) const;
};

// The identifier with ASCII a..z upper-cased, for an Ident; nothing otherwise.
std::optional<std::string> upper_identifier(const Token& token);
std::string upper_ascii(std::string_view text);

// How messages name a token.
std::string describe_token(const Token& token);

}  // namespace dravino::lang::front
