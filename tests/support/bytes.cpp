/*
 * Converts between bytes and hexadecimal text; from_hex also takes lower-case digits and throws
 * std::invalid_argument on other characters or an unpaired digit.
 */
#include "support/bytes.h"

#include <stdexcept>

namespace dravino::testing {

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  // The first digit of a pair waits here, -1 when none does. Spaces leave it alone, so "8 0" also
  // reads as 0x80.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ') {
      continue;
    } else {
      throw std::invalid_argument("not a hex digit");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace dravino::testing
