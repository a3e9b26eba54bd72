#include "core/unicode/unicode.h"

#include <cstddef>
#include <optional>

#include "core/unicode/unicode_tables.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::unicode {

namespace {

using tables::CaseText;
using tables::CodeRange;

// The last element of a sorted array whose key is not above `cp`, or the
// first element when every key is above it. The loop has a fixed trip
// count and the compare compiles to a conditional move.
template <typename T, size_t N, typename Key>
const T* floor_entry(const T (&array)[N], char32_t cp, Key key) {
  static_assert(N > 0);
  const T* base = array;
  size_t len = N;
  while (len > 1) {
    const size_t half = len / 2;
    base = key(base[half]) <= cp ? base + half : base;
    len -= half;
  }
  return base;
}

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
  const CodeRange* r = floor_entry(ranges, cp, [](const CodeRange& e) { return e.first; });
  return r->first <= cp && cp <= r->last;
}

template <size_t N>
std::string_view case_text(const char32_t (&keys)[N], const CaseText (&texts)[N], char32_t cp) {
  const char32_t* k = floor_entry(keys, cp, [](char32_t e) { return e; });
  if (*k != cp) return {};
  const CaseText& t = texts[k - keys];
  return {t.bytes, t.size};
}

// Walking away from a sigma with `next`: true when a cased character comes
// after nothing but case-ignorable ones. A character that is both cased and
// case-ignorable serves as the cased one.
template <typename Next>
bool cased_after_ignorables(Next next) {
  for (;;) {
    const auto cp = next();
    if (!cp) return false;
    if (is_cased(*cp)) return true;
    if (!is_case_ignorable(*cp)) return false;
  }
}

// The block bitmaps of the code point; none above U+10FFFF.
const tables::CharBlock* char_block(char32_t cp) {
  if (cp > 0x10FFFF) return nullptr;
  return &tables::kCharBlocks[tables::kCharBlockIndex[cp >> tables::kCharBlockBits]];
}

bool block_bit(const uint64_t (&words)[4], char32_t cp) {
  const unsigned i = cp & 0xFF;
  return (words[i >> 6] >> (i & 63)) & 1;
}

}  // namespace

bool is_token_char_above_ascii(char32_t cp) {
  const tables::CharBlock* block = char_block(cp);
  return block && block_bit(block->token, cp);
}

bool is_white_space(char32_t cp) { return in_ranges(tables::kWhiteSpaceRanges, cp); }

bool is_cased(char32_t cp) { return in_ranges(tables::kCasedRanges, cp); }

bool is_case_ignorable(char32_t cp) { return in_ranges(tables::kCaseIgnorableRanges, cp); }

std::string_view lowercase_of(char32_t cp) { return case_text(tables::kLowerKeys, tables::kLowerText, cp); }

std::string_view uppercase_of(char32_t cp) { return case_text(tables::kUpperKeys, tables::kUpperText, cp); }

void push_lowercase_above_ascii(char32_t cp, std::string& out) {
  // Most code points have no mapping; the bitmap spares them the search.
  const tables::CharBlock* block = char_block(cp);
  if (block && block_bit(block->lowered, cp)) {
    out.append(lowercase_of(cp));
  } else {
    append_utf8(out, cp);
  }
}

void push_uppercase(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp - U'a' < 26 ? cp - 32 : cp));
    return;
  }
  const std::string_view mapped = uppercase_of(cp);
  if (mapped.empty()) {
    append_utf8(out, cp);
  } else {
    out.append(mapped);
  }
}

bool is_final_sigma(std::string_view text, size_t pos, size_t size) {
  size_t back = pos;
  const bool cased_before = cased_after_ignorables([&]() -> std::optional<char32_t> {
    if (back == 0) return std::nullopt;
    const DecodedChar d = decode_char_before(text, back);
    back -= d.size;
    return d.cp;
  });
  if (!cased_before) return false;
  size_t ahead = pos + size;
  const bool cased_after = cased_after_ignorables([&]() -> std::optional<char32_t> {
    if (ahead >= text.size()) return std::nullopt;
    const DecodedChar d = decode_char(text, ahead);
    ahead += d.size;
    return d.cp;
  });
  return !cased_after;
}

std::string lower_text(std::string_view text, bool final_sigma) {
  std::string out;
  out.reserve(text.size());
  // The leading ASCII, all of most texts, lowers byte for byte as
  // push_lowercase lowers it, written in place with no character decoded.
  size_t pos = 0;
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  out.resize(pos);
  for (size_t i = 0; i < pos; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c + 32 : c);
  }
  while (pos < text.size()) {
    const DecodedChar d = decode_char(text, pos);
    if (!d.valid) {
      out.append(text.substr(pos, d.size));
    } else if (d.cp == kCapitalSigma && final_sigma && is_final_sigma(text, pos, d.size)) {
      out.append("\xCF\x82");  // U+03C2 GREEK SMALL LETTER FINAL SIGMA
    } else {
      push_lowercase(d.cp, out);
    }
    pos += d.size;
  }
  return out;
}

std::string upper_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar d = decode_char(text, pos);
    if (d.valid) {
      push_uppercase(d.cp, out);
    } else {
      out.append(text.substr(pos, d.size));
    }
    pos += d.size;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const DecodedChar d = decode_char(text, start);
    if (!d.valid || !is_white_space(d.cp)) break;
    start += d.size;
  }
  size_t end = text.size();
  while (end > start) {
    const DecodedChar d = decode_char_before(text, end);
    if (!d.valid || !is_white_space(d.cp)) break;
    end -= d.size;
  }
  return text.substr(start, end - start);
}

}  // namespace dravino::unicode
