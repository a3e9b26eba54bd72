/*
 * Decodes and encodes the primitive fields of stored records. Reads move a cursor through borrowed
 * bytes, with take() as the bounds check for fixed and prefixed runs, and each failure comes back
 * as a message. Writers append to a caller's vector, sizing the output first and then filling it
 * in place. Varints have a single accepted form, which both directions keep to.
 */
#include "core/engine/store/record.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::store {
RecordResult<uint8_t> RecordReader::read_u8() {
  auto b = take(1);
  if (!b) return std::unexpected(std::move(b.error()));
  return (*b)[0];
}

// Reached from read_varint when the first byte is 0x80 or more, or when no byte is left; the
// latter comes back as Truncated.
RecordResult<uint64_t> RecordReader::read_long_varint() {
  auto v = read_leb128(bytes_, pos_);
  if (v) return *v;
  switch (v.error()) {
    case VarintFault::Truncated: return record_fail("truncated record");
    case VarintFault::NotMinimal: return record_fail("noncanonical varint");
    case VarintFault::Overflow: return record_fail("varint overflow");
  }
  return record_fail("varint overflow");
}

RecordResult<std::span<const uint8_t>> RecordReader::refuse_take(uint64_t n) const {
  // Separates a length that could not even be added to the position from one that merely runs past
  // the end. The subtraction keeps the test itself from wrapping.
  if (n > std::numeric_limits<size_t>::max() - pos_) return record_fail("length overflow");
  return record_fail("truncated record");
}

RecordResult<double> RecordReader::read_f64() {
  auto b = take(8);
  if (!b) return std::unexpected(std::move(b.error()));
  double value = std::bit_cast<double>(kernel::load_u64(b->data()));
  // Refuses NaN and both infinities; negative zero passes.
  if (!std::isfinite(value)) return record_fail("nonfinite float");
  return value;
}

RecordResult<int64_t> RecordReader::read_int() {
  auto width = read_u8();
  if (!width) return std::unexpected(std::move(width.error()));
  // Must come before sign_extended_int, which asserts 1 to 8 bytes. The bytes 02 FF 7F read as
  // width 2 and value -129.
  if (*width == 0 || *width > 8) return record_fail("integer width");
  auto b = take(*width);
  if (!b) return std::unexpected(std::move(b.error()));
  return sign_extended_int(*b);
}

RecordResult<std::string> RecordReader::read_string() {
  auto b = read_bytes();
  if (!b) return std::unexpected(std::move(b.error()));
  // Checked on the borrowed view, so only valid text is copied into a string.
  if (auto ok = check_record_utf8(*b); !ok) return std::unexpected(std::move(ok.error()));
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// The length bound also serves counts: with 3 bytes left, a count of 4 is refused before a caller
// loops on it.
RecordResult<uint64_t> RecordReader::read_element_count() { return read_length(); }

// Gathers seven bits a byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. The position
// moves only on success.
std::expected<uint64_t, VarintFault> read_leb128(std::span<const uint8_t> bytes, size_t& position) {
  uint64_t value = 0;
  size_t at = position;
  for (unsigned k = 0;; ++k, ++at) {
    if (at >= bytes.size()) return std::unexpected(VarintFault::Truncated);
    const uint8_t b = bytes[at];
    if (k == 9) {
      // The tenth byte carries bit 63 alone.
      if (b == 0) return std::unexpected(VarintFault::NotMinimal);
      // Also catches a tenth byte with its continuation bit set, so the loop cannot go further.
      if (b > 1) return std::unexpected(VarintFault::Overflow);
      position = at + 1;
      return value | (uint64_t{1} << 63);
    }
    value |= uint64_t{b & 0x7Fu} << (7 * k);
    if ((b & 0x80) == 0) {
      // A closing zero byte adds nothing, so 80 00 is refused while a lone 00 is the value 0.
      if (k > 0 && b == 0) return std::unexpected(VarintFault::NotMinimal);
      position = at + 1;
      return value;
    }
  }
}

namespace {

// Rounds the bit count up to groups of seven: 300 has 9 bits and takes 2 bytes, and a full 64 bits
// take 10. Zero needs the first branch, as the formula would give 0.
size_t varint_size(uint64_t value) { return value < 0x80 ? 1 : (std::bit_width(value) + 6) / 7; }

// Writes the varint's varint_size(value) bytes at `at`.
void store_varint(uint8_t* at, uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<uint8_t>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  *at = static_cast<uint8_t>(value);
}

}  // namespace

void write_varint(std::vector<uint8_t>& out, uint64_t value) {
  const size_t at = out.size();
  out.resize(at + varint_size(value));
  // The pointer is taken after the resize, which may have moved the buffer.
  store_varint(out.data() + at, value);
}

void write_f64(std::vector<uint8_t>& out, double value) {
  uint8_t b[8];
  kernel::store_u64(b, std::bit_cast<uint64_t>(value));
  out.insert(out.end(), b, b + 8);
}

RecordResult<void> write_text(std::vector<uint8_t>& out, std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  if (auto utf8 = check_record_utf8(std::span(p, text.size())); !utf8) return utf8;
  // One grow for the length and the bytes, and one copy: a range insert at
  // the end goes the long way round.
  const size_t length_bytes = varint_size(text.size());
  const size_t at = out.size();
  // `text` must not point into `out`, because this resize can move the bytes it views before they
  // are copied.
  out.resize(at + length_bytes + text.size());
  store_varint(out.data() + at, text.size());
  // An empty view may have a null pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(out.data() + at + length_bytes, p, text.size());
  return {};
}

size_t write_shortest_int(std::vector<uint8_t>& out, int64_t value) {
  // One bit is kept for the sign: 127 and -128 take 1 byte, 128 and -129 take 2.
  const size_t n = shortest_int_size(value);
  const size_t at = out.size();
  out.resize(at + n);
  store_shortest_int(out.data() + at, value, n);
  return n;
}

RecordResult<void> check_non_ascii_record_utf8(std::span<const uint8_t> bytes) {
  auto fault = unicode::find_utf8_fault(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (fault) return std::unexpected(RecordError{unicode::utf8_fault_text(*fault)});
  return {};
}

// On success the same view comes back, so it lives only as long as the caller's bytes.
Result<std::string_view> check_utf8(std::string_view bytes) {
  auto fault = unicode::find_utf8_fault(bytes);
  if (!fault) return bytes;
  return std::unexpected(Error::corrupt_owned(unicode::utf8_fault_text(*fault)));
}

}  // namespace dravino::engine::store
