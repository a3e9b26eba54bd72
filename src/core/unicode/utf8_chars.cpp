#include "core/unicode/utf8_chars.h"

namespace dravino::unicode {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The start of the character that holds byte `pos - 1`, for 0 < pos <=
// size. A byte that is not a continuation byte always starts a character,
// so the walk starts at the nearest such byte at most three bytes back;
// with none there, byte pos - 1 is a stray continuation byte of its own.
size_t start_of_char_before(std::string_view text, size_t pos) {
  const size_t floor = pos >= 4 ? pos - 4 : 0;
  size_t s = pos - 1;
  while (s > floor && is_continuation(static_cast<unsigned char>(text[s]))) --s;
  if (is_continuation(static_cast<unsigned char>(text[s]))) return pos - 1;
  for (;;) {
    const size_t next = s + decode_char(text, s).size;
    if (next >= pos) return s;
    s = next;
  }
}

}  // namespace

DecodedChar decode_char_slow(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t avail = text.size() - pos;
  const unsigned char c = s[0];
  uint32_t width;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    width = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    width = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    width = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementChar, 1, false};
  }
  for (uint32_t k = 1; k < width; ++k) {
    if (k >= avail) return {kReplacementChar, k, false};
    const unsigned char b = s[k];
    const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) return {kReplacementChar, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, width, true};
}

DecodedChar decode_char_before(std::string_view text, size_t end) {
  const size_t start = start_of_char_before(text, end);
  DecodedChar d = decode_char(text, start);
  if (start + d.size != end) return {kReplacementChar, 1, false};  // end was no boundary
  return d;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); pos += decode_char(text, pos).size) ++n;
  return n;
}

size_t char_offset(std::string_view text, size_t n) {
  size_t pos = 0;
  for (; n > 0 && pos < text.size(); --n) pos += decode_char(text, pos).size;
  return pos;
}

bool is_char_boundary(std::string_view text, size_t pos) {
  if (pos == 0 || pos == text.size()) return true;
  if (pos > text.size()) return false;
  if (!is_continuation(static_cast<unsigned char>(text[pos]))) return true;
  const size_t start = start_of_char_before(text, pos);
  return start + decode_char(text, start).size == pos;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t good = 0;  // start of the well-formed run not yet copied
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar d = decode_char(text, pos);
    if (!d.valid) {
      out.append(text, good, pos - good);
      append_utf8(out, kReplacementChar);
      good = pos + d.size;
    }
    pos += d.size;
  }
  return out.append(text, good);
}

}  // namespace dravino::unicode
