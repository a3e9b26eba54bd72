// The primitives every variable-length stored record is built from: unsigned
// LEB128 varints (shortest form only, at most 10 bytes), length-prefixed
// UTF-8 strings and byte runs, little-endian doubles, single bytes, shortest
// big-endian two's-complement integers and binary JSON (binary_json.h).
//
// A failure is one message text; the caller decides its kind (Corrupt when
// stored bytes are read, InvalidInput when a caller's value is encoded).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"
#include "core/kernel/fault.h"
#include "core/json/json_value.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::store {

struct RecordError {
  std::string message;

  const std::string& display() const { return message; }
  Error corrupt() const { return Error::corrupt(message); }
  Error invalid_input() const { return Error::invalid_input(message); }
};

template <typename T>
using RecordResult = std::expected<T, RecordError>;

// A record that does not decode, as a failed result.
inline std::unexpected<RecordError> record_fail(const char* message) {
  return std::unexpected(RecordError{message});
}

// The failure of `failed`, which holds no value, handed on.
template <typename T>
std::unexpected<RecordError> record_pass(RecordResult<T>& failed) {
  return std::unexpected(std::move(failed.error()));
}

// A cursor over one record's bytes, which it borrows. Every read starts at
// the position and on success leaves it just past what it consumed; after a
// failure the position is unspecified and the record is abandoned. Counts
// read from the record are checked against the remaining bytes and never
// used to reserve memory.
class RecordReader {
 public:
  explicit RecordReader(std::span<const uint8_t> bytes, size_t position = 0)
      : bytes_(bytes), pos_(position) {}

  std::span<const uint8_t> bytes() const { return bytes_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }
  bool at_end() const { return pos_ == bytes_.size(); }

  // The one-byte varint and the take that fits are read inline: rows are
  // mostly those, and every read of a row's bodies goes through them.
  RecordResult<uint64_t> read_varint() {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) return bytes_[pos_++];
    return read_long_varint();
  }
  RecordResult<std::span<const uint8_t>> take(uint64_t n) {
    if (pos_ <= bytes_.size() && n <= bytes_.size() - pos_) {
      const auto out = bytes_.subspan(pos_, n);
      pos_ += n;
      return out;
    }
    return refuse_take(n);
  }
  RecordResult<uint8_t> read_u8();
  // A finite double, 8 bytes little-endian.
  RecordResult<double> read_f64();
  // A width byte n (1 to 8), then n big-endian bytes, sign-extended.
  RecordResult<int64_t> read_int();
  // A varint length, then that many bytes: copied and UTF-8 checked.
  RecordResult<std::string> read_string();
  // A varint length, then that many bytes: a view into the record.
  RecordResult<std::span<const uint8_t>> read_bytes() {
    auto n = read_length();
    if (!n) return std::unexpected(std::move(n.error()));
    return take(*n);
  }
  // A varint count of elements that each take at least one byte.
  RecordResult<uint64_t> read_element_count();
  // One binary JSON value; `depth` is its nesting depth (top value 0). The
  // format and this reader live in binary_json.h and binary_json.cpp.
  RecordResult<JsonValue> read_json(uint32_t depth);

 private:
  RecordResult<uint64_t> read_length() {
    auto n = read_varint();
    if (n && *n > remaining()) return record_fail("length/count exceeds remaining bytes");
    return n;
  }
  RecordResult<uint64_t> read_long_varint();
  RecordResult<std::span<const uint8_t>> refuse_take(uint64_t n) const;

  std::span<const uint8_t> bytes_;
  size_t pos_;
};

void write_varint(std::vector<uint8_t>& out, uint64_t value);
// Appends the double's bits little-endian (what read_f64 reads).
void write_f64(std::vector<uint8_t>& out, double value);
// Appends the text as read_string reads it: varint length, then the bytes.
// Text that is not UTF-8 appends nothing and fails with check_record_utf8's
// message.
RecordResult<void> write_text(std::vector<uint8_t>& out, std::string_view text);

// Why read_leb128 refused: the bytes end inside the varint, a form of two or
// more bytes ends in 0x00, or a tenth byte is above 0x01.
enum class VarintFault : uint8_t { Truncated, NotMinimal, Overflow };

// Reads one shortest-form unsigned LEB128 varint (at most 10 bytes) at
// `position` and moves the position past it; a single 0x00 is the value 0.
std::expected<uint64_t, VarintFault> read_leb128(std::span<const uint8_t> bytes, size_t& position);

// Appends the value's 64-bit two's complement, most significant byte first,
// without the leading bytes that sign extension restores; at least one byte.
// Returns the number of bytes appended (1 to 8).
size_t write_shortest_int(std::vector<uint8_t>& out, int64_t value);

// The number of bytes write_shortest_int appends for `value`: those that
// hold its significant bits and one sign bit above them.
inline size_t shortest_int_size(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  return static_cast<size_t>(std::bit_width(value < 0 ? ~bits : bits)) / 8 + 1;
}

// Those `n` bytes (shortest_int_size(value)) written at `at`.
inline void store_shortest_int(uint8_t* at, int64_t value, size_t n) {
  const uint64_t big_endian = std::byteswap(static_cast<uint64_t>(value) << (8 * (8 - n)));
  std::memcpy(at, &big_endian, n);
}

// Whether 1 to 8 bytes of a two's-complement Int are in the shortest form:
// a leading byte that sign extension would restore is not.
inline bool shortest_int(std::span<const uint8_t> b) {
  return b.size() <= 1 || !((b[0] == 0x00 && b[1] < 0x80) || (b[0] == 0xFF && b[1] >= 0x80));
}

// The big-endian two's-complement value of 1 to 8 bytes, sign-extended from
// the first byte's top bit (the inverse of write_shortest_int).
inline int64_t sign_extended_int(std::span<const uint8_t> bytes) {
  kernel::check(!bytes.empty() && bytes.size() <= 8, "a stored integer has 1 to 8 bytes");
  uint64_t bits = (bytes[0] & 0x80) ? ~uint64_t{0} : 0;
  for (uint8_t b : bytes) bits = (bits << 8) | b;
  return static_cast<int64_t>(bits);
}

// "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8
// byte sequence from index {}" for bytes that are not UTF-8.
RecordResult<void> check_non_ascii_record_utf8(std::span<const uint8_t> bytes);

// The same, with ASCII text, as most stored text is, settled inline.
inline RecordResult<void> check_record_utf8(std::span<const uint8_t> bytes) {
  if (unicode::is_ascii(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) return {};
  return check_non_ascii_record_utf8(bytes);
}

// Corrupt "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}" for stored bytes.
Result<std::string_view> check_utf8(std::string_view bytes);

}  // namespace dravino::engine::store
