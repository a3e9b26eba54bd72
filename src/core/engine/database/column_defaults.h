// The values the DEFAULT generators of column rules write, as text: UUIDs
// (version 4 from random bytes, version 5 from a namespace and a name) and
// ULIDs.
//
// UUID text: the 16 bytes as lower-case hexadecimal pairs grouped 4-2-2-2-6
// and joined with "-" (36 characters). ULID text: 26 characters of the
// Crockford alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", five bits each from
// the most significant end of 130 bits: 2 zero bits, a 48-bit millisecond
// timestamp, 80 random bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/engine/catalog/uuid_namespace.h"

namespace dravino::engine::database {

inline constexpr size_t ULID_RANDOM_BYTES = 10;

// Appends each byte as two lower-case hexadecimal digits.
void append_hex_lower(std::span<const uint8_t> bytes, std::string& text);
std::string format_uuid(const catalog::UuidBytes& bytes);

// A version 4 UUID made of 16 random bytes.
std::string uuid4_text(catalog::UuidBytes random);
// The name-based version 5 UUID: SHA-1 over the namespace bytes, then the
// name's bytes.
std::string uuid5_text(const catalog::UuidBytes& uuid_namespace, std::string_view name);
// The timestamp is taken modulo 2^48.
std::string ulid_text(uint64_t unix_millis, std::span<const uint8_t, ULID_RANDOM_BYTES> random);

}  // namespace dravino::engine::database
