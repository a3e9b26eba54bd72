/*
 * Turns the bracketed text of a vector into floats, one lane at a time. The text is trimmed and
 * unwrapped, then cut at each comma, and each piece is read on its own; the first bad piece ends
 * the whole parse with its error. A piece must pass the grammar check before std::from_chars
 * converts it. When the value falls outside the range of float, the text itself is examined to
 * tell overflow from underflow.
 */
#include "lang/value/vector_literal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"
#include "lang/names.h"

namespace dravino::lang::value {
namespace {

using unicode::trim_white_space;

// The decimal grammar of a lane, without its sign.
bool is_decimal(std::string_view s) {
  size_t i = 0;
  size_t before = 0, after = 0;
  while (i < s.size() && unicode::is_ascii_digit(s[i])) ++i, ++before;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && unicode::is_ascii_digit(s[i])) ++i, ++after;
  }
  if (before + after == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && unicode::is_ascii_digit(s[i])) ++i, ++digits;
    if (digits == 0) return false;
  }
  // Leftover characters fail here: from_chars would read "1.5x" as 1.5 and report success.
  return i == s.size();
}

// Whether a number of that grammar is at least 1 in magnitude: the decimal
// order of its first significant digit, moved by the exponent, is not
// negative. Zero is not.
bool at_least_one(std::string_view s) {
  size_t point = s.find('.');
  size_t mark = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, mark);
  if (point == std::string_view::npos || point > mark) point = mantissa.size();
  int64_t exponent = 0;
  if (mark != std::string_view::npos) {
    std::string_view digits = s.substr(mark + 1);
    bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap at 2^40 keeps a very long run of exponent digits from overflowing int64_t.
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    if (minus) exponent = -exponent;
  }
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // In "0.001e50" the point is at 1 and the first significant digit at 4, so the order is -3;
  // adding 50 gives 47, which means at least one.
  int64_t order = first < point ? static_cast<int64_t>(point - first - 1) : -static_cast<int64_t>(first - point);
  return order + exponent >= 0;
}

LangError invalid(std::string_view reason) { return LangError::parameter("vector literal: " + std::string(reason)); }

}  // namespace

LangResult<float> parse_vector_element(std::string_view piece) {
  std::string_view text = trim_white_space(piece);
  if (text.empty()) return std::unexpected(invalid("cannot parse float from empty string"));
  bool negative = text.front() == '-';
  std::string_view body = (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
  if (eq_ignore_ascii_case(body, "inf") || eq_ignore_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (eq_ignore_ascii_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  if (!is_decimal(body)) return std::unexpected(invalid("invalid float literal"));
  float lane = 0;
  // from_chars gives the same error for too large and too small and leaves lane unchanged, so the
  // error alone cannot choose between infinity and a tiny value.
  if (std::from_chars(body.data(), body.data() + body.size(), lane).ec == std::errc::result_out_of_range) {
    if (at_least_one(body)) {
      lane = std::numeric_limits<float>::infinity();
    } else {
      // Below binary32's least subnormal, or among the subnormals, which
      // the double holds exactly enough to round from.
      double wide = 0;
      std::from_chars(body.data(), body.data() + body.size(), wide);
      lane = static_cast<float>(wide);
    }
  }
  // The sign is applied last, so "-0" yields negative zero.
  return negative ? -lane : lane;
}

LangResult<std::vector<float>> parse_vector_literal(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  // The size check refuses a lone bracket, whose front and back are the same character.
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
    return std::unexpected(LangError::parameter("a vector literal is written `[a,b,c]`, as pgvector writes it"));
  }
  std::string_view inside = trimmed.substr(1, trimmed.size() - 2);
  std::vector<float> lanes;
  // Without this return, "[]" would enter the loop as one empty piece and be refused.
  if (trim_white_space(inside).empty()) return lanes;
  while (true) {
    size_t comma = inside.find(',');
    auto lane = parse_vector_element(inside.substr(0, comma));
    if (!lane) return std::unexpected(std::move(lane.error()));
    lanes.push_back(*lane);
    if (comma == std::string_view::npos) return lanes;
    // After a trailing comma the rest is empty, so "[1,]" fails on its second piece.
    inside.remove_prefix(comma + 1);
  }
}

}  // namespace dravino::lang::value
