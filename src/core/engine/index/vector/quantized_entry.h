// The int8 copy of a vector: the value of a quantized index entry and, byte
// for byte, a graph node record.
//
//   QuantizedEntry, 14 + dimension bytes:
//     0   6          the row's ExactVectorLocator (layout id u32 BE, never
//                    0; vector field ordinal u16 BE)
//     6   8          scale, binary64 little-endian
//     14  dimension  lanes, one two's-complement byte each; lane i stands
//                    for lane(i) x scale
//
// A valid record has a dimension of 1 to 16384 and either scale +0.0 (all
// bits zero) with every lane 0, or a finite scale from 2^-149 / 127 to
// FLT_MAX / 127 with no lane -128 and at least one lane at +127 or -127:
// exactly the records quantize_vector yields.
//
//   key  79 ('y') I(index id) I(entity sequence)
//
// An entry exists exactly when the row's indexed vector is present, and its
// bytes are quantize_vector of the row's sidecar under its current locator,
// so a reader verifies an entry by quantizing the sidecar again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

inline constexpr size_t kQuantizedHeaderSize = 14;
// The scale of a vector whose largest magnitude is the least positive
// binary32, and of one whose largest is FLT_MAX.
inline constexpr double kMinQuantizedScale = double{std::numeric_limits<float>::denorm_min()} / 127.0;
inline constexpr double kMaxQuantizedScale = double{std::numeric_limits<float>::max()} / 127.0;

// A decoded record; the lanes view the decoded bytes.
struct QuantizedEntry {
  uint32_t layout = 0;
  uint16_t ordinal = 0;
  double scale = 0;
  std::span<const int8_t> lanes;
};

std::vector<uint8_t> quantized_vector_prefix(uint64_t index);
std::vector<uint8_t> quantized_vector_key(uint64_t index, uint64_t sequence);

// Symmetric int8 quantization of a sidecar: scale = the largest magnitude /
// 127, each lane x / scale rounded half away from zero. Fails as
// check_exact_vector_sidecar, then Corrupt "valid f32 vector could not be
// quantized" for a dimension outside 1..16384.
Result<std::vector<uint8_t>> quantize_vector(std::span<const uint8_t, kExactVectorLocatorSize> locator,
                                             std::span<const uint8_t> sidecar, size_t dimension);

// Whether `record` is byte for byte quantize_vector of `sidecar` under the
// record's own locator, found without building that entry; fails as
// quantize_vector.
Result<bool> is_quantization_of(std::span<const uint8_t> record, std::span<const uint8_t> sidecar, size_t dimension);

// The length and codec texts of one family's records.
struct QuantizedRecordTexts {
  std::string_view length;
  std::string_view codec;
};

// Checks in this order: the length is dimension + 14 (texts.length), the
// layout id is not 0 ("exact vector locator layout"), the dimension and the
// scale and lanes are valid (texts.codec).
Result<QuantizedEntry> decode_quantized_record(std::span<const uint8_t> bytes, size_t dimension,
                                               const QuantizedRecordTexts& texts);

// The fields of a record that was decoded once already (its lanes are all
// the bytes after the header); nothing is checked but the header's length.
QuantizedEntry view_quantized_record(std::span<const uint8_t> record);

// decode_quantized_record with "quantized vector entry length" and
// "quantized vector entry codec".
Result<QuantizedEntry> decode_quantized_entry(std::span<const uint8_t> bytes, size_t dimension);

// Whether a row decoder's failure text names a field whose kind changed in
// an older layout, which a build reports as the caller's InvalidInput.
bool mentions_historical_vector_field(std::string_view text);

}  // namespace dravino::engine::index::vector
