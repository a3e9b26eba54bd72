/*
 * Decodes text that may hold broken UTF-8, one character at a time or as a whole string, and
 * leaves the judgement of what is malformed to find_utf8_fault.
 */
#include "lang/utf8_chars.h"

#include "core/engine/store/utf8.h"

namespace dravino::lang {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}

Utf8Char next_utf8_char(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, false};
  // No character is longer than four bytes, so a fault in this window that
  // starts at its first byte belongs to this character.
  const std::string_view window = text.substr(pos, 4);
  // A fault further on belongs to a later character: for C3 A9 FF valid_up_to is 2, and the first
  // character is still decoded.
  const auto fault = engine::store::find_utf8_fault(window);
  if (fault && fault->valid_up_to == 0) {
    return {0xFFFD, fault->error_len.value_or(window.size()), true};
  }
  const auto* s = reinterpret_cast<const unsigned char*>(window.data());
  const size_t size = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : 2;
  // The shift leaves the payload bits of the lead byte. E2 82 AC has size 3 and mask 0x0F, so the
  // code grows 0x2, 0x82, 0x20AC.
  char32_t code = s[0] & (0x7F >> size);
  for (size_t k = 1; k < size; ++k) code = (code << 6) | (s[k] & 0x3F);
  return {code, size, false};
}

std::string utf8_char_text(std::string_view text, size_t pos, const Utf8Char& ch) {
  return std::string(ch.malformed ? kReplacement : text.substr(pos, ch.size));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto fault = engine::store::find_utf8_fault(bytes);
    if (!fault) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, fault->valid_up_to);
    out += kReplacement;
    // Without an error length the whole rest counts as one fault and ends the loop.
    bytes.remove_prefix(fault->valid_up_to + fault->error_len.value_or(bytes.size() - fault->valid_up_to));
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace dravino::lang
