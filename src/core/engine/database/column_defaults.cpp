/*
 * Turns bytes supplied by the caller into identifier text. Both UUID generators set the version
 * and variant through with_version and print through format_uuid, while the ULID is packed into
 * one 128-bit integer and read out five bits at a time. Neither a clock nor a random source is
 * read here, so equal arguments give equal text.
 */
#include "core/engine/database/column_defaults.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::engine::database {

namespace {

// Stamps the version nibble and the RFC 4122 variant bits.
catalog::UuidBytes with_version(catalog::UuidBytes bytes, uint8_t version) {
  // Only the high half of the byte changes: 0xAB with version 4 becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | (version << 4));
  // The top two bits become 10, so 0xFF turns into 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace

void append_hex_lower(std::span<const uint8_t> bytes, std::string& text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0x0F]);
  }
}

std::string format_uuid(const catalog::UuidBytes& bytes) {
  std::string groups[5];
  const std::span<const uint8_t> all(bytes);
  append_hex_lower(all.subspan(0, 4), groups[0]);
  append_hex_lower(all.subspan(4, 2), groups[1]);
  append_hex_lower(all.subspan(6, 2), groups[2]);
  append_hex_lower(all.subspan(8, 2), groups[3]);
  append_hex_lower(all.subspan(10, 6), groups[4]);
  return fmt::format("{}-{}-{}-{}-{}", groups[0], groups[1], groups[2], groups[3], groups[4]);
}

std::string uuid4_text(catalog::UuidBytes random) { return format_uuid(with_version(random, 4)); }

std::string uuid5_text(const catalog::UuidBytes& uuid_namespace, std::string_view name) {
  std::string input(uuid_namespace.begin(), uuid_namespace.end());
  input.append(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool hashed = EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) == 1;
  kernel::check(hashed && size >= 16, "SHA-1 is always available");
  catalog::UuidBytes bytes;
  // SHA-1 yields 20 bytes; the first 16 are kept and the rest dropped.
  std::copy(digest, digest + bytes.size(), bytes.begin());
  return format_uuid(with_version(bytes, 5));
}

std::string ulid_text(uint64_t unix_millis, std::span<const uint8_t, ULID_RANDOM_BYTES> random) {
  static constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  constexpr uint64_t TIMESTAMP_MASK = (uint64_t{1} << 48) - 1;
  unsigned __int128 bits = unix_millis & TIMESTAMP_MASK;
  for (uint8_t b : random) bits = (bits << 8) | b;
  // 128 bits here; the two zero bits that lead the 130 fall above them.
  std::string text(26, '0');
  // The first shift, 125, leaves just three bits, so the first character is 0 to 7; the shift then
  // falls by five to reach 0 at the last character.
  for (int i = 0; i < 26; ++i) text[i] = ALPHABET[static_cast<unsigned>(bits >> (125 - 5 * i)) & 31];
  return text;
}

}  // namespace dravino::engine::database
