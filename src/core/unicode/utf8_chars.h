// Characters of UTF-8 text: decoding one code point at a time in either
// direction, encoding, counting, character boundaries and lossy copies. Text
// that is not well formed never fails here: each maximal ill-formed
// subsequence (the longest prefix of a well-formed sequence, or one stray
// byte) reads as one character U+FFFD that is marked invalid, so every byte
// belongs to exactly one character and the text is walked the same way in
// both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravino::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The ten ASCII digits, whatever the C locale says.
inline constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

struct DecodedChar {
  char32_t cp = 0;    // kReplacementChar when !valid
  uint32_t size = 0;  // bytes taken from the text, 1 to 4
  bool valid = false;
};

// The multi-byte (or ill-formed) case of decode_char.
DecodedChar decode_char_slow(std::string_view text, size_t pos);

// The character that starts at byte `pos`; requires pos < text.size().
inline DecodedChar decode_char(std::string_view text, size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1, true};
  return decode_char_slow(text, pos);
}

// The character that ends at byte `end`, a character boundary above 0.
DecodedChar decode_char_before(std::string_view text, size_t end);

// Appends the UTF-8 encoding of a Unicode scalar value (1 to 4 bytes).
void append_utf8(std::string& out, char32_t cp);

// The number of characters of the text.
size_t char_count(std::string_view text);

// The byte offset at which character `n` (0-based) starts, or text.size()
// when the text has at most n characters.
size_t char_offset(std::string_view text, size_t n);

// True when a character starts at `pos`, or pos == text.size().
bool is_char_boundary(std::string_view text, size_t pos);

// The text with each ill-formed character replaced by U+FFFD's bytes.
std::string lossy_utf8(std::string_view text);

}  // namespace dravino::unicode
