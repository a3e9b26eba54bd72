// ScalarKey: the byte-ordered, self-delimiting key a scalar (btree) index
// stores for a field value, for the index kinds Text, Int, Real and Bool:
//
//   00                 null or absent, whatever the kind (sorts first)
//   01 b               Bool: 00 false, 01 true
//   02 + 8 bytes       Int: v + 2^63 (sign bit inverted), big-endian
//   03 + 8 bytes       Real: the double's bits (-0.0 as +0.0), all bits
//                      inverted when negative, else with the top bit set;
//                      big-endian
//   04 text 00 00      Text: at most 1024 content bytes, each 00 written 00 FF
//
// Within a kind, bytewise order of keys equals value order; a text sorts
// before its extensions. Encoding refusals are InvalidInput, decoding ones
// Corrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "core/json/json_value.h"

namespace dravino::engine::store {

struct DecodedScalarKey {
  JsonValue value;  // null, boolean, integer, double or string
  size_t length = 0;
};

struct ScalarKey {
  static constexpr size_t kMaxTextBytes = 1024;

  // Whether `kind` has keys: Bool, Int, Real or Text.
  static bool has_keys(const Kind& kind);
  // Clears `out` and writes the key of `value` (nullptr: absent).
  static Result<void> encode(const Kind& kind, const JsonValue* value, std::vector<uint8_t>& out);
  // encode of the JSON value a field of a column of `kind` reads as (a
  // Missing or Null field as absent): the same bytes and refusals.
  static Result<void> encode_field(const Kind& kind, const ScalarField& field, std::vector<uint8_t>& out);
  static Result<std::vector<uint8_t>> encode_value(const Kind& kind, const JsonValue* value);
  // Checks the key at the start of `bytes` and returns how many bytes it
  // takes, without building its value (text is not checked for UTF-8).
  static Result<size_t> encoded_length(const Kind& kind, std::span<const uint8_t> bytes);
  static Result<DecodedScalarKey> decode(const Kind& kind, std::span<const uint8_t> bytes);
};

}  // namespace dravino::engine::store
