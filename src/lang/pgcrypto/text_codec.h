// The hexadecimal and Base64 codecs of encode() and decode() and of bytes
// arguments. Decoding is lenient: white space anywhere is skipped, Base64
// stops at its first '=' and needs no padding. A failure names the offending
// character (as UTF-8 text).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dravino::lang::pgcrypto {

// Pairs of hex digits, first digit high. Fails naming the last character of
// an odd count, else the first non-digit of the first bad pair.
std::expected<std::string, std::string> decode_hex(std::string_view text);

// RFC 4648 with '=' padding, lines of 76 characters joined by "\n".
std::string encode_base64(std::string_view bytes);

// Fails naming the first character outside the alphabet and white space.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace dravino::lang::pgcrypto
