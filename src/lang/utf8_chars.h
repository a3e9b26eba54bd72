// Character-wise reading of text that is meant to be UTF-8 but may not be:
// a malformed sequence reads as one U+FFFD character, so callers never fail
// on, or pass on, bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravino::lang {

struct Utf8Char {
  char32_t code = 0;  // U+FFFD for a malformed sequence
  size_t size = 0;    // bytes taken from the text, at least 1
  bool malformed = false;
};

// The character that starts at byte `pos` (< text.size()).
Utf8Char next_utf8_char(std::string_view text, size_t pos);

// The character's own bytes, or U+FFFD's for a malformed sequence.
std::string utf8_char_text(std::string_view text, size_t pos, const Utf8Char& ch);

// `bytes` with every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t code);

}  // namespace dravino::lang
