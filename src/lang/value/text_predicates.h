// Small readings of text that the compilers and catalog rows share:
// PostgreSQL's boolean words, the literal prefix of a LIKE pattern and the
// exclusive upper bound of the texts that start with a prefix. None fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravino::lang::value {

// After trimming Unicode white space, ASCII case-insensitively: 1, on and
// every prefix of "true" or "yes" are true; 0, of, off and every prefix of
// "false" or "no" are false; anything else (empty, 'o') is no boolean.
std::optional<bool> parse_bool_text(std::string_view text);

// The text before a trailing '%' when it is not empty and holds no '%', '_'
// or backslash; none otherwise.
std::optional<std::string_view> like_prefix(std::string_view pattern);

// The smallest byte string above every text that starts with `prefix`:
// trailing 0xFF bytes dropped, the last byte left raised by one, the rest
// cut. An empty (or all 0xFF) prefix has no bound; a bound that is not
// UTF-8 is reported apart.
struct PrefixBound {
  enum class Kind : uint8_t { Bound, Unbounded, NotUtf8 };
  Kind kind = Kind::Unbounded;
  std::string text;  // for Bound
  bool operator==(const PrefixBound&) const = default;
};
PrefixBound prefix_upper_bound(std::string_view prefix);

}  // namespace dravino::lang::value
