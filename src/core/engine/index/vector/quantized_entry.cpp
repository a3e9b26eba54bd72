/*
 * Turns a checked f32 sidecar into the int8 record of an index entry, and reads and verifies such
 * records. Building and verifying share one scale computation and one lane rounding, so a record
 * can be compared lane by lane without building a second one. Decoding checks length, locator,
 * then dimension, scale and lanes before it hands out a view; the view alone checks only that the
 * header fits. Nothing here keeps state, and a decoded entry's lanes point into the caller's
 * bytes.
 */
#include "core/engine/index/vector/quantized_entry.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/index_keys.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/store/record.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::index::vector {

namespace {

constexpr QuantizedRecordTexts kEntryTexts{"quantized vector entry length", "quantized vector entry codec"};

bool valid_scale_and_lanes(double scale, std::span<const int8_t> lanes) {
  // Comparing bits lets only +0.0 through, since -0.0 == 0.0 would hold for doubles.
  if (std::bit_cast<uint64_t>(scale) == 0) {
    return std::all_of(lanes.begin(), lanes.end(), [](int8_t lane) { return lane == 0; });
  }
  // Also refuses -0.0, negative, infinite and NaN scales.
  if (!(scale >= kMinQuantizedScale && scale <= kMaxQuantizedScale)) return false;
  bool extreme = false;
  for (int8_t lane : lanes) {
    if (lane == -128) return false;
    extreme |= lane == 127 || lane == -127;
  }
  // The component of largest magnitude, divided by a 127th of itself, rounds to 127 or -127, so
  // lanes without either cannot come from quantize_vector.
  return extreme;
}

}  // namespace

// QuantizedScan walks this prefix and decodes the sequence right after it, so the tag and index
// must match those in quantized_vector_key.
std::vector<uint8_t> quantized_vector_prefix(uint64_t index) {
  return catalog::keyspace_prefix(catalog::tag::QUANTIZED_VECTOR, index);
}

std::vector<uint8_t> quantized_vector_key(uint64_t index, uint64_t sequence) {
  return index_sequence_key(catalog::tag::QUANTIZED_VECTOR, index, sequence);
}

namespace {

// std::round without a library call for the quotients a quantization
// rounds: below 2^52 in magnitude, a quotient less its whole part is exact.
double rounded_half_away(double v) {
  // Written as a negation so that NaN, like the infinities, goes to std::round and never reaches
  // the integer cast, which is undefined for them.
  if (!(std::abs(v) < 0x1p52)) return std::round(v);
  // The cast truncates toward zero, so the fraction keeps the sign of v: -2.5 gives whole -2 and
  // fraction -0.5, hence -3.
  const double whole = static_cast<double>(static_cast<int64_t>(v));
  const double fraction = v - whole;
  if (fraction >= 0.5) return whole + 1;
  if (fraction <= -0.5) return whole - 1;
  return whole;
}

// The scale of a checked sidecar, or the refusal of its dimension.
Result<double> quantization_scale(std::span<const uint8_t> sidecar, size_t dimension) {
  if (auto checked = check_exact_vector_sidecar(sidecar, dimension); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (dimension < 1 || dimension > kMaxVectorDimension) {
    return std::unexpected(Error::corrupt("valid f32 vector could not be quantized"));
  }
  double largest = 0.0;
  for (size_t i = 0; i < dimension; ++i) largest = std::max(largest, std::fabs(double{kernel::load_f32(&sidecar[4 * i])}));
  // Dividing as double keeps even the least f32 denormal from underflowing, so the scale is 0 only
  // when the largest magnitude is. Components 254, 3 and -5 give scale 2 and lanes 127, 2 and -3.
  return largest / 127.0;
}

// Lane i of a sidecar quantized under a scale that is not 0.
uint8_t quantized_lane(std::span<const uint8_t> sidecar, size_t i, double scale) {
  // The clamp keeps the narrowing cast in range and rules out -128, which decoding refuses.
  const double steps = std::clamp(rounded_half_away(double{kernel::load_f32(&sidecar[4 * i])} / scale), -127.0, 127.0);
  return static_cast<uint8_t>(static_cast<int8_t>(steps));
}

}  // namespace

Result<std::vector<uint8_t>> quantize_vector(std::span<const uint8_t, kExactVectorLocatorSize> locator,
                                             std::span<const uint8_t> sidecar, size_t dimension) {
  auto scale = quantization_scale(sidecar, dimension);
  if (!scale) return std::unexpected(std::move(scale.error()));
  std::vector<uint8_t> entry;
  entry.reserve(kQuantizedHeaderSize + dimension);
  entry.assign(locator.begin(), locator.end());
  store::write_f64(entry, *scale);
  // An all-zero vector must not reach quantized_lane, where 0 / 0 would give NaN.
  if (*scale == 0) {
    entry.resize(kQuantizedHeaderSize + dimension, 0);
    return entry;
  }
  for (size_t i = 0; i < dimension; ++i) entry.push_back(quantized_lane(sidecar, i, *scale));
  return entry;
}

Result<bool> is_quantization_of(std::span<const uint8_t> record, std::span<const uint8_t> sidecar, size_t dimension) {
  auto scale = quantization_scale(sidecar, dimension);
  if (!scale) return std::unexpected(std::move(scale.error()));
  // The size is tested first, so the scale and lane reads below stay inside the record. The scale
  // is compared by bits because -0.0 would equal +0.0 without being the same bytes.
  if (record.size() != kQuantizedHeaderSize + dimension ||
      std::bit_cast<uint64_t>(kernel::load_f64(&record[kExactVectorLocatorSize])) != std::bit_cast<uint64_t>(*scale)) {
    return false;
  }
  const uint8_t* lanes = record.data() + kQuantizedHeaderSize;
  for (size_t i = 0; i < dimension; ++i) {
    if (lanes[i] != (*scale == 0 ? 0 : quantized_lane(sidecar, i, *scale))) return false;
  }
  return true;
}

QuantizedEntry view_quantized_record(std::span<const uint8_t> record) {
  kernel::check(record.size() >= kQuantizedHeaderSize, "a quantized record holds its header");
  // The lanes borrow the record's bytes, which must outlive the returned entry.
  return {kernel::load_be<uint32_t>(record.data()), kernel::load_be<uint16_t>(&record[4]), kernel::load_f64(&record[kExactVectorLocatorSize]),
          {reinterpret_cast<const int8_t*>(record.data() + kQuantizedHeaderSize), record.size() - kQuantizedHeaderSize}};
}

Result<QuantizedEntry> decode_quantized_record(std::span<const uint8_t> bytes, size_t dimension,
                                               const QuantizedRecordTexts& texts) {
  // Testing for a short record first keeps the subtraction from wrapping below zero.
  if (bytes.size() < kQuantizedHeaderSize || bytes.size() - kQuantizedHeaderSize != dimension) {
    return std::unexpected(Error::corrupt(texts.length));
  }
  if (auto locator = read_locator_fields(bytes.first<kExactVectorLocatorSize>()); !locator) {
    return std::unexpected(std::move(locator.error()));
  }
  const QuantizedEntry entry = view_quantized_record(bytes);
  // The dimension needs its own test: with no lanes and scale +0.0, valid_scale_and_lanes would
  // answer true.
  if (dimension < 1 || dimension > kMaxVectorDimension || !valid_scale_and_lanes(entry.scale, entry.lanes)) {
    return std::unexpected(Error::corrupt(texts.codec));
  }
  return entry;
}

Result<QuantizedEntry> decode_quantized_entry(std::span<const uint8_t> bytes, size_t dimension) {
  return decode_quantized_record(bytes, dimension, kEntryTexts);
}

bool mentions_historical_vector_field(std::string_view text) {
  // The phrase matches anywhere in the text, but only in this exact wording and case.
  return text.find("historical vector field") != std::string_view::npos;
}

}  // namespace dravino::engine::index::vector
