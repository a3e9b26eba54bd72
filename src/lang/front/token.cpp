#include "lang/front/token.h"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace dravino::lang::front {

std::string_view written_form(TokenKind kind) {
  static constexpr std::array<std::string_view, 47> kForms = {
      "", "", "", "", "",
      "*", ",", ".", ";", "(", ")", "{", "}", "[", "]",
      ":", "::", "=", "<>", "<", "<=", ">", ">=", "+", "-", "/", "%", "^",
      "||", "|", "&", "&&", "@@", "@>", "<=>", "<->", "<#>", "<+>",
      "->", "->>", "#>", "#>>", "<-", "~", "?", "!", "",
  };
  return kForms[static_cast<size_t>(kind)];
}

int64_t ExactInt::saturating_i64() const {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (!negative) return magnitude > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  if (magnitude > kMax) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

uint64_t ExactInt::saturating_u64() const { return negative ? 0 : magnitude; }

NumberValue NumberValue::negated() const {
  NumberValue n = *this;
  n.value = -value;
  n.exact.negative = !exact.negative;
  return n;
}

bool Token::same_as(const Token& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case TokenKind::Ident:
    case TokenKind::QuotedIdent:
    case TokenKind::Str: return text == other.text;
    case TokenKind::Number: return number.value == other.number.value && number.integer == other.number.integer;
    case TokenKind::Param: return param == other.param;
    default: return true;
  }
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<std::string> upper_identifier(const Token& token) {
  if (token.kind != TokenKind::Ident) return std::nullopt;
  return upper_ascii(token.text);
}

namespace {

// The shortest decimal digits that read back to the same double, never in
// exponent form (1e3 prints 1000).
std::string plain_decimal(double value) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string describe_token(const Token& token) {
  switch (token.kind) {
    case TokenKind::Ident: return token.text;
    case TokenKind::QuotedIdent: return fmt::format("\"{}\"", token.text);
    case TokenKind::Str: return fmt::format("'{}'", token.text);
    case TokenKind::Number: {
      const NumberValue& n = token.number;
      if (n.integer && !n.exact.beyond) return fmt::format("{}{}", n.exact.negative ? "-" : "", n.exact.magnitude);
      return plain_decimal(n.value);
    }
    case TokenKind::Param: return fmt::format("${}", token.param);
    case TokenKind::End: return "end of statement";
    default: return std::string(written_form(token.kind));
  }
}

}  // namespace dravino::lang::front
