// MetadataSlot: the fixed 2081-byte container of every catalog record that
// a database cannot lose, always stored in three copies (three_copies.h):
//
//   0     8       magic: seven ASCII letters and a zero byte
//   8     2       payload length, u16 big-endian, 0 to 2067
//   10    length  payload
//         ...     zero bytes up to offset 2077
//   2077  4       CRC-32C of bytes 0..2076, little-endian
//
// Magics: "ZQCOLL1"/"ZQCOLL2" typed-collection header, "ZQCAT01" collection
// descriptor, "ZQIDX01" index descriptor, "ZQSEQ01" sequence record,
// "ZQGEI01" edge-id allocator, "ZQGNM01" graph name, "ZQGRF01" graph header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

using Magic = std::array<uint8_t, 8>;

// The magic of a seven-letter name: the literal's own terminating zero is
// the eighth byte.
consteval Magic make_magic(const char (&letters)[8]) {
  Magic m{};
  for (size_t i = 0; i < 8; ++i) m[i] = static_cast<uint8_t>(letters[i]);
  return m;
}

namespace magic {
inline constexpr Magic HEADER_V1 = make_magic("ZQCOLL1");
inline constexpr Magic HEADER_V2 = make_magic("ZQCOLL2");
inline constexpr Magic COLLECTION = make_magic("ZQCAT01");
inline constexpr Magic INDEX = make_magic("ZQIDX01");
inline constexpr Magic SEQUENCE = make_magic("ZQSEQ01");
inline constexpr Magic EDGE_ID_ALLOCATOR = make_magic("ZQGEI01");
inline constexpr Magic GRAPH_NAME = make_magic("ZQGNM01");
inline constexpr Magic GRAPH_HEADER = make_magic("ZQGRF01");
}  // namespace magic

struct MetadataSlot {
  static constexpr size_t SIZE = 2081;
  static constexpr size_t PAYLOAD_CAPACITY = 2067;
  static constexpr size_t PAYLOAD_AT = 10;
  static constexpr size_t CRC_AT = 2077;

  // InvalidInput "metadata too large" for a payload over 2067 bytes.
  static Result<std::vector<uint8_t>> encode(const Magic& magic, std::span<const uint8_t> payload);
  // The same slot laid into `slot`, for a record written at every commit
  // that should cost no allocation; `slot` is left as it was on a refusal.
  static Result<void> encode_into(std::span<uint8_t, SIZE> slot, const Magic& magic,
                                  std::span<const uint8_t> payload);
  // The payload, a view into `slot`. Corrupt "metadata checksum/magic/size"
  // (wrong size, other magic, bad checksum), then "metadata length/padding".
  static Result<std::span<const uint8_t>> check(std::span<const uint8_t> slot, const Magic& magic);
  // A slot of the right size whose magic shares its first `prefix` bytes with
  // `magic` but is another: the envelope of another encoding of the record.
  static bool other_encoding(std::span<const uint8_t> slot, const Magic& magic, size_t prefix);
  // The slot's own magic; requires a slot of at least 8 bytes.
  static Magic magic_of(std::span<const uint8_t> slot);
};

}  // namespace dravino::engine::catalog
