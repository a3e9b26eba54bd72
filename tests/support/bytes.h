// Byte strings for tests written and shown as hexadecimal: from_hex("80 00")
// and to_hex(bytes) == "80 00" (upper-case pairs separated by single spaces).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravino::testing {

std::vector<uint8_t> from_hex(std::string_view hex);
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace dravino::testing
