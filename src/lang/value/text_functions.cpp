/*
 * Cuts, splits, replaces and searches UTF-8 text for the SQL functions. The substring, left and
 * right functions turn their arguments into a zero-based half-open character range, which one
 * helper maps to byte offsets. Splitting and searching work on bytes directly, and only a reported
 * position is converted back to characters.
 */
#include "lang/value/text_functions.h"

#include <algorithm>
#include <vector>

#include "core/unicode/utf8_chars.h"
#include "lang/value/saturating.h"

namespace dravino::lang::value {
namespace {

// The characters [from, to) of the text, both clamped to 0..n.
std::string char_range(std::string_view text, int64_t from, int64_t to) {
  // Leaving early on an empty or reversed range keeps end - begin from wrapping. The max calls
  // stop a negative bound from becoming a huge size_t.
  if (from >= to) return {};
  const size_t begin = unicode::char_offset(text, static_cast<size_t>(std::max<int64_t>(from, 0)));
  const size_t end = unicode::char_offset(text, static_cast<size_t>(std::max<int64_t>(to, 0)));
  return std::string(text.substr(begin, end - begin));
}

int64_t char_total(std::string_view text) { return static_cast<int64_t>(unicode::char_count(text)); }

}  // namespace

LangResult<std::string> substring_chars(std::string_view text, int64_t start, std::optional<int64_t> length) {
  if (length && *length < 0) {
    return std::unexpected(
        LangError::unsupported("substring(...) FOR a negative length: Postgres raises here and so does this"));
  }
  const int64_t n = char_total(text);
  // The exclusive end is taken from the start as given, before it is raised to 1. For 'hello' from
  // -1 for 4 the end is 3, so the result is "he". The saturating sum keeps a huge start plus
  // length from overflowing.
  const int64_t end = length ? sat_add(start, *length) : n + 1;
  const int64_t s = std::max<int64_t>(start, 1);
  if (s < end && s - 1 < n) return char_range(text, s - 1, std::min(n, end - 1));
  return std::string();
}

std::string left_chars(std::string_view text, int64_t k) {
  const int64_t n = char_total(text);
  // For 'hello' and -2 the range ends at 5 - 2 = 3, giving "hel"; at -5 or below it is empty.
  return char_range(text, 0, k >= 0 ? std::min(k, n) : sat_add(n, k));
}

std::string right_chars(std::string_view text, int64_t k) {
  const int64_t n = char_total(text);
  // For 'hello' and -2 the range starts at 2, giving "llo". Negating through sat_sub matters for
  // the smallest int64_t, whose plain negation overflows.
  return char_range(text, k >= 0 ? n - std::min(k, n) : std::min(sat_sub(0, k), n), n);
}

// The result is a view into the argument, so the caller must keep that text alive.
std::string_view trim_spaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

LangResult<std::string> split_part(std::string_view text, std::string_view delimiter, int64_t field) {
  if (delimiter.empty()) {
    return std::unexpected(LangError::unsupported("split_part(s, '', n): an empty delimiter splits nothing"));
  }
  if (field == 0) return std::unexpected(LangError::unsupported("split_part(s, d, 0): the field number is one-based"));
  std::vector<std::string_view> pieces;
  size_t at = 0;
  for (size_t hit; (hit = text.find(delimiter, at)) != std::string_view::npos; at = hit + delimiter.size()) {
    pieces.push_back(text.substr(at, hit - at));
  }
  // The tail is added even when empty, so "a,b," yields three pieces and text without the
  // delimiter yields one.
  pieces.push_back(text.substr(at));
  const auto count = static_cast<int64_t>(pieces.size());
  // With three pieces, -1 gives index 2 and -3 gives 0. Anything further back is clamped to index
  // -1, which the next test turns into empty text.
  const int64_t index = field > 0 ? field - 1 : count + std::max(field, -count - 1);
  if (index < 0 || index >= count) return std::string();
  return std::string(pieces[static_cast<size_t>(index)]);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern is handled apart because find would match it at the same place forever.
  // Stepping by whole characters keeps insertions out of multi-byte sequences: "ab" with "-" gives
  // "-a-b-".
  if (from.empty()) {
    out.append(to);
    for (size_t at = 0; at < text.size();) {
      const size_t size = unicode::decode_char(text, at).size;
      out.append(text.substr(at, size));
      out.append(to);
      at += size;
    }
    return out;
  }
  size_t at = 0;
  // The search resumes after the match in the source, so inserted text is not searched again:
  // "aaa" with "aa" replaced by "b" gives "ba".
  for (size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

int64_t char_position(std::string_view text, std::string_view sought) {
  const size_t hit = text.find(sought);
  if (hit == std::string_view::npos) return 0;
  return static_cast<int64_t>(unicode::char_count(text.substr(0, hit))) + 1;
}

}  // namespace dravino::lang::value
