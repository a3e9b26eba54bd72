/*
 * Turns hex and Base64 text into bytes, and bytes into Base64 lines. Both decoders step through
 * their input one UTF-8 character at a time, so that a failure carries the whole offending
 * character and not one byte of it. White space is passed over before the digit lookups, which
 * answer -1 for a character outside their alphabet.
 */
#include "lang/pgcrypto/text_codec.h"

#include <algorithm>
#include <cstdint>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::lang::pgcrypto {

namespace {

using unicode::DecodedChar;
using unicode::decode_char;
using unicode::is_white_space;

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 76 characters are 19 groups of four, the output of 57 input bytes; encode_base64 divides by that
// 57 when it reserves room for line breaks.
constexpr size_t kBase64Line = 76;

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

int base64_value(char32_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The character as UTF-8 text; an ill-formed one reads as U+FFFD.
std::string char_text(const DecodedChar& ch) {
  std::string out;
  unicode::append_utf8(out, ch.cp);
  return out;
}

}  // namespace

std::expected<std::string, std::string> decode_hex(std::string_view text) {
  // A first pass counts the digits, so that an odd count names the last
  // character before any pair is judged.
  size_t count = 0, last = 0;
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar ch = decode_char(text, pos);
    if (!is_white_space(ch.cp)) ++count, last = pos;
    pos += ch.size;
  }
  // `last` is the byte offset of the last character that is not white space. Empty or all-blank
  // text has the even count 0 and decodes to an empty string.
  if (count % 2 != 0) return std::unexpected(char_text(decode_char(text, last)));

  // Every earlier pair was good, so the first non-digit met belongs to the
  // first bad pair and is its first non-digit.
  std::string out;
  out.reserve(count / 2);
  int high = -1;  // the first digit of the pair being read
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar ch = decode_char(text, pos);
    if (!is_white_space(ch.cp)) {
      const int value = hex_value(ch.cp);
      if (value < 0) return std::unexpected(char_text(ch));
      if (high < 0) {
        high = value;
      } else {
        // For "4f", high is 4 and value 15, giving the byte 0x4F.
        out.push_back(static_cast<char>(high << 4 | value));
        high = -1;
      }
    }
    pos += ch.size;
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57);
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The break is written ahead of the next group, so the text does not end in one: 57 bytes give
    // 76 characters, 58 bytes give 76, a newline and 4 more.
    if (line == kBase64Line) {
      out.push_back('\n');
      line = 0;
    }
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t{s[i]} << 16;
    if (n > 1) group |= uint32_t{s[i + 1]} << 8;
    if (n > 2) group |= s[i + 2];
    out.push_back(kBase64[group >> 18 & 0x3F]);
    out.push_back(kBase64[group >> 12 & 0x3F]);
    // A missing byte leaves zero bits in the group and '=' in its place: the single byte 0x4D
    // becomes "TQ==".
    out.push_back(n > 1 ? kBase64[group >> 6 & 0x3F] : '=');
    out.push_back(n > 2 ? kBase64[group & 0x3F] : '=');
    line += 4;
  }
  return out;
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int pending = 0;  // bits held in `bits`
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar ch = decode_char(text, pos);
    if (ch.cp == '=') break;
    if (!is_white_space(ch.cp)) {
      const int value = base64_value(ch.cp);
      if (value < 0) return std::unexpected(char_text(ch));
      // At most 6 bits are waiting when a digit arrives, so 12 bits hold all that is still needed;
      // the mask drops bits already written.
      bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFF;
      pending += 6;
      if (pending >= 8) {
        pending -= 8;
        out.push_back(static_cast<char>(bits >> pending & 0xFF));
      }
    }
    pos += ch.size;
  }
  // Fewer than 8 leftover bits are dropped: "TQ" carries 12 bits and yields one byte.
  return out;
}

}  // namespace dravino::lang::pgcrypto
