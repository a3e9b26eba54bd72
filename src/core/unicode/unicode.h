// Unicode character data of the engine, from the Unicode Character Database
// 17.0.0: the analyzer's token characters, the default full case mappings
// (per code point, without language), the final-sigma rule, White_Space, and
// whole-text lower-casing, upper-casing and trimming built on them. The
// whole-text functions copy ill-formed UTF-8 bytes through unchanged, so a
// well-formed text always gives a well-formed result.
#pragma once

#include <string>
#include <string_view>

namespace dravino::unicode {

inline constexpr char32_t kCapitalSigma = 0x03A3;

// Out-of-line table search behind is_token_char.
bool is_token_char_above_ascii(char32_t cp);

// ASCII digits and letters; from 128 on, Alphabetic or general category
// Nd, Nl or No.
inline bool is_token_char(char32_t cp) {
  if (cp < 0x80) return (cp - U'0') < 10 || ((cp | 0x20) - U'a') < 26;
  return is_token_char_above_ascii(cp);
}

bool is_white_space(char32_t cp);
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);

// The UTF-8 text of the code point's full lowercase (uppercase) mapping,
// or an empty view when the code point maps to itself. U+0130 lowers to two
// code points; U+03A3 lowers to U+03C3 here, whatever follows it.
std::string_view lowercase_of(char32_t cp);
std::string_view uppercase_of(char32_t cp);

// The out-of-line case of push_lowercase.
void push_lowercase_above_ascii(char32_t cp, std::string& out);

// Appends the UTF-8 of the code point's lowercase form to `out`.
inline void push_lowercase(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp - U'A' < 26 ? cp + 32 : cp));
    return;
  }
  push_lowercase_above_ascii(cp, out);
}

// Appends the UTF-8 of the code point's uppercase form to `out`.
void push_uppercase(char32_t cp, std::string& out);

// The final-sigma condition for the character at byte `pos` of `text`
// (normally U+03A3), `size` bytes long: a cased letter comes before it,
// with only case-ignorable characters between, and no cased letter follows
// it after only case-ignorable characters.
bool is_final_sigma(std::string_view text, size_t pos, size_t size);

// The text with every character lower-cased by its full mapping; with
// `final_sigma`, a U+03A3 that meets the final-sigma condition becomes
// U+03C2 instead of U+03C3.
std::string lower_text(std::string_view text, bool final_sigma);

// The text with every character upper-cased by its full mapping.
std::string upper_text(std::string_view text);

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace dravino::unicode
