// Byte strings for tests written and shown as hexadecimal: from_hex("80 00")
// and to_hex(bytes) == "80 00" (upper-case pairs separated by single spaces);
// the bytes of a text, and the bits of a double, for comparing to the bit.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravino::testing {

std::vector<uint8_t> from_hex(std::string_view hex);
std::string to_hex(std::span<const uint8_t> bytes);

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline uint64_t double_bits(double value) { return std::bit_cast<uint64_t>(value); }

}  // namespace dravino::testing
