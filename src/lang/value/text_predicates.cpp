/*
 * Reads boolean words, extracts the literal prefix of a LIKE pattern and computes where the texts
 * sharing a prefix end in byte order. Results that do not exist come back as an empty optional or
 * a bound kind, not as errors.
 */
#include "lang/value/text_predicates.h"

#include <array>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8.h"
#include "lang/names.h"

namespace dravino::lang::value {

std::optional<bool> parse_bool_text(std::string_view text) {
  const std::string_view word = unicode::trim_white_space(text);
  // The empty word must go first, since it would count as a prefix of "true". Five is the length
  // of "false", the longest word accepted.
  if (word.empty() || word.size() > 5) return std::nullopt;
  auto prefix_of = [&](std::string_view full) { return eq_ignore_ascii_case(word, full.substr(0, word.size())); };
  if (word == "1" || eq_ignore_ascii_case(word, "on")) return true;
  if (word == "0" || eq_ignore_ascii_case(word, "of") || eq_ignore_ascii_case(word, "off")) return false;
  if (word.size() <= 4 && prefix_of("true")) return true;
  if (word.size() <= 3 && prefix_of("yes")) return true;
  if (prefix_of("false")) return false;
  if (word.size() <= 2 && prefix_of("no")) return false;
  return std::nullopt;
}

std::optional<std::string_view> like_prefix(std::string_view pattern) {
  if (pattern.size() < 2 || pattern.back() != '%') return std::nullopt;
  const std::string_view head = pattern.substr(0, pattern.size() - 1);
  // 'abc%' gives abc, while 'a_%' gives none. The result is a view into the pattern.
  if (head.find_first_of("%_\\") != std::string_view::npos) return std::nullopt;
  return head;
}

PrefixBound prefix_upper_bound(std::string_view prefix) {
  const size_t last = prefix.find_last_not_of('\xff');
  if (last == std::string_view::npos) return {};
  // The prefix "ab" gives the bound "ac".
  std::string bound(prefix.substr(0, last + 1));
  bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
  // Raising a byte can break the encoding: 0x7F becomes 0x80, which cannot stand alone in UTF-8.
  if (!unicode::is_utf8(bound)) return {PrefixBound::Kind::NotUtf8, {}};
  return {PrefixBound::Kind::Bound, std::move(bound)};
}

}  // namespace dravino::lang::value
