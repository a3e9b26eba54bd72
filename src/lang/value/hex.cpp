/*
 * Writes each byte as two digits, high half first, so byte 0x0A gives "0a".
 */
#include "lang/value/hex.h"

namespace dravino::lang::value {

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would give a negative index.
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace dravino::lang::value
