// Lower-case hexadecimal text of bytes: two digits per byte, first byte
// first, no prefix.
#pragma once

#include <string>
#include <string_view>

namespace dravino::lang::value {

std::string hex_lower(std::string_view bytes);

}  // namespace dravino::lang::value
