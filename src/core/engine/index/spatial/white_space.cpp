/*
 * Strips white space from both ends of a text, first the front and then the back, by narrowing a
 * view without copying. ASCII characters are tested directly, and the others are compared as whole
 * UTF-8 sequences.
 */
#include "core/engine/index/spatial/white_space.h"

#include <array>

namespace dravino::engine::index::spatial {
namespace {

// UTF-8 forms of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 19> kWide = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <typename Match>
size_t wide_match(Match&& match) {
  for (std::string_view w : kWide) {
    if (match(w)) return w.size();
  }
  // Zero doubles as "no match", since every form has at least two bytes.
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    if (ascii_space(text.front())) {
      text.remove_prefix(1);
    } else if (size_t n = wide_match([&](std::string_view w) { return text.starts_with(w); })) {
      text.remove_prefix(n);
    } else {
      break;
    }
  }
  while (!text.empty()) {
    // Comparing whole forms matters here: "Å" (C3 85) ends in the same byte as U+0085 (C2 85) and
    // must stay.
    if (ascii_space(text.back())) {
      text.remove_suffix(1);
    } else if (size_t n = wide_match([&](std::string_view w) { return text.ends_with(w); })) {
      text.remove_suffix(n);
    } else {
      break;
    }
  }
  return text;
}

}  // namespace dravino::engine::index::spatial
