// Binary JSON: the stored form of a JsonValue, one tag byte and a body, with
// no end marker, padding or alignment:
//
//   00 null   01 false   02 true
//   03 integer in [-2^63, 2^63): width byte n (1..8), then n bytes of its
//      two's complement, big-endian, shortest form (128 is 03 02 00 80)
//   04 unsigned integer in [2^63, 2^64): varint
//   05 double: 8 bytes IEEE 754, little-endian (2.0 stays a double)
//   06 string: varint byte length, UTF-8 bytes
//   07 array: varint count, the elements
//   08 object: varint count, then per member in strictly ascending byte
//      order of keys: varint key length, key bytes, value
//
// Values nest at most 64 levels below the top (the innermost of 65 nested
// arrays sits at depth 64). The reader (RecordReader::read_json) refuses an
// unknown tag, unordered or repeated keys, non-finite doubles, invalid UTF-8
// and counts larger than the bytes that remain.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/store/record.h"
#include "core/json/json_value.h"

namespace dravino::engine::store {

inline constexpr uint32_t kBinaryJsonMaxDepth = 64;

// Appends the value at nesting depth `depth`. Fails with "nesting limit", or
// with what the reader would refuse on the way back: "nonfinite float" for a
// NaN or infinite double, the UTF-8 decoder's message for a string or key
// that is not UTF-8. On failure `out` holds a partial value to be discarded.
RecordResult<void> encode_binary_json(std::vector<uint8_t>& out, const JsonValue& value, uint32_t depth);

}  // namespace dravino::engine::store
