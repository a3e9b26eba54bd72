/*
 * Turns UUID text into 16 bytes in one pass, keeping no state between calls; any failure comes
 * back as one invalid-input error that quotes the caller's whole text, prefix included.
 */
#include "core/engine/catalog/uuid_namespace.h"

#include <fmt/format.h>

namespace dravino::engine::catalog {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

store::Result<UuidBytes> parse_uuid_namespace(std::string_view text) {
  auto refuse = [&] {
    return std::unexpected(store::Error::invalid_input_owned(
        fmt::format("`{}` is not a UUID: a namespace is 32 hexadecimal digits, hyphenated as 8-4-4-4-12", text)));
  };
  std::string_view rest = text;
  constexpr std::string_view kUrn = "urn:uuid:";
  if (rest.size() > 8 && rest.starts_with(kUrn)) rest.remove_prefix(kUrn.size());
  UuidBytes bytes{};
  size_t digits = 0;
  for (char c : rest) {
    if (c == '-') continue;
    const int v = hex_value(c);
    // Refusing a 33rd digit here also keeps the write below inside the 16 bytes.
    if (v < 0 || digits == 32) return refuse();
    // The high half comes first: `6b` stores 0x60, then 0x60 | 0x0b = 0x6b.
    bytes[digits / 2] = static_cast<uint8_t>(digits % 2 == 0 ? v << 4 : bytes[digits / 2] | v);
    ++digits;
  }
  if (digits != 32) return refuse();
  return bytes;
}

}  // namespace dravino::engine::catalog
