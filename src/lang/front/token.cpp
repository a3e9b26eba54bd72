/*
 * Decodes token payloads from the bytes of the statement text and writes tokens back out for
 * messages. A Token stores no decoded value, so text(), number() and param() work it out again on
 * each call, and same_as and describe_token build on them. They rely on the lexeme already having
 * the shape its kind implies, such as both quotes around a string. Numbers go through
 * literal_double, which falls back to the C library for literals outside the range of from_chars.
 */
#include "lang/front/token.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/kernel/plain_decimal.h"

namespace dravino::lang::front {

std::string_view written_form(TokenKind kind) {
  static constexpr std::array<std::string_view, 47> kForms = {
      "", "", "", "", "",
      "*", ",", ".", ";", "(", ")", "{", "}", "[", "]",
      ":", "::", "=", "<>", "<", "<=", ">", ">=", "+", "-", "/", "%", "^",
      "||", "|", "&", "&&", "@@", "@>", "<=>", "<->", "<#>", "<+>",
      "->", "->>", "#>", "#>>", "<-", "~", "?", "!", "",
  };
  // kForms is indexed by the enum value, so a new TokenKind needs its entry at the same position.
  return kForms[static_cast<size_t>(kind)];
}

bool is_arithmetic(TokenKind kind) {
  switch (kind) {
    case TokenKind::Plus:
    case TokenKind::Minus:
    case TokenKind::Star:
    case TokenKind::Slash:
    case TokenKind::Percent:
    case TokenKind::Caret: return true;
    default: return false;
  }
}

int64_t ExactInt::saturating_i64() const {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (!negative) return magnitude > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  // A magnitude of 9223372036854775808 lands here too, and the minimum is then its exact value;
  // smaller magnitudes can be negated without overflow.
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

namespace {

// The C library reads the rare literal that the fast path reports out of
// range, to tell an overflow from an underflow (zero or a subnormal, as the
// literal's nearest double).
double slow_decimal(std::string_view literal) {
  // The fixed C locale keeps the decimal point a dot whatever locale the process runs in; it is
  // created once and kept.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string copy(literal);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<double> literal_double(std::string_view literal) {
  double value = 0;
  auto r = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // On this error from_chars leaves value untouched, so it must be read again: 1e999 becomes
  // infinite and gives none, while 1e-999 becomes 0 and is returned.
  if (r.ec == std::errc::result_out_of_range) value = slow_decimal(literal);
  if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || std::isinf(value)) return std::nullopt;
  return value;
}

std::string Token::text() const {
  switch (kind) {
    case TokenKind::Ident: return std::string(source);
    case TokenKind::QuotedIdent:
    case TokenKind::Str: {
      const char quote = source.front();
      std::string_view inner = source.substr(1, source.size() - 2);
      std::string out;
      out.reserve(inner.size());
      // Each quote found inside is the first of a pair, so the step skips both after copying one:
      // 'it''s' appends it' and then s.
      for (size_t q; (q = inner.find(quote)) != std::string_view::npos; inner.remove_prefix(q + 2)) {
        out.append(inner.substr(0, q + 1));  // the first of a doubled quote
      }
      out.append(inner);
      return out;
    }
    default: return {};
  }
}

NumberValue Token::number() const {
  if (kind != TokenKind::Number) return {};
  NumberValue n;
  // A literal beyond the double range reads as 0 here; the exact magnitude below is computed
  // independently of it.
  n.value = literal_double(source).value_or(0);
  n.integer = source.find_first_of(".eE") == std::string_view::npos;
  if (!n.integer) return n;
  for (char c : source) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits,
    // while a 6 sets beyond, which later digits never clear.
    if (n.exact.magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) n.exact.beyond = true;
    n.exact.magnitude = n.exact.beyond ? std::numeric_limits<uint64_t>::max() : n.exact.magnitude * 10 + d;
  }
  return n;
}

uint64_t Token::param() const {
  if (kind != TokenKind::Param) return 0;
  uint64_t n = 0;
  for (char c : source.substr(1)) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

bool Token::same_as(const Token& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case TokenKind::Ident: return source == other.source;
    case TokenKind::QuotedIdent:
    case TokenKind::Str: return text() == other.text();
    case TokenKind::Number: {
      const NumberValue a = number(), b = other.number();
      // The integer flag keeps 1 apart from 1.0, while 1.0 and 1e0 are the same.
      return a.value == b.value && a.integer == b.integer;
    }
    case TokenKind::Param: return param() == other.param();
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
  return upper_ascii(token.source);
}

std::string describe_token(const Token& token) {
  switch (token.kind) {
    case TokenKind::Ident: return std::string(token.source);
    case TokenKind::QuotedIdent: return fmt::format("\"{}\"", token.text());
    case TokenKind::Str: return fmt::format("'{}'", token.text());
    case TokenKind::Number: {
      const NumberValue n = token.number();
      // A saturated magnitude is no longer the number written, so such an integer is shown through
      // its double.
      if (n.integer && !n.exact.beyond) return fmt::format("{}{}", n.exact.negative ? "-" : "", n.exact.magnitude);
      return kernel::plain_decimal(n.value);
    }
    case TokenKind::Param: return fmt::format("${}", token.param());
    case TokenKind::End: return "end of statement";
    default: return std::string(written_form(token.kind));
  }
}

}  // namespace dravino::lang::front
