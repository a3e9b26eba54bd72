// Byte strings for tests written and shown as hexadecimal: from_hex("80 00")
// and to_hex(bytes) == "80 00" (upper-case pairs separated by single spaces).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravino::testing {

std::vector<std::byte> from_hex(std::string_view hex);
std::string to_hex(std::span<const std::byte> bytes);
std::vector<std::byte> as_bytes(std::string_view text);

}  // namespace dravino::testing
