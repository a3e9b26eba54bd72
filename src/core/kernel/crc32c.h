// CRC-32C (Castagnoli): the checksum of pages, log frames and metadata
// records. `extend` continues a finished checksum over more bytes, so
// extend(value(a), b) == value(a followed by b). The SSE4.2 instruction is
// used when the processor has it; the table path gives the same values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dravino::kernel::crc32c {

uint32_t extend(uint32_t crc, std::span<const uint8_t> bytes);

inline uint32_t value(std::span<const uint8_t> bytes) { return extend(0, bytes); }

// value(a followed by b) from value(a), value(b) and the length of b,
// without reading b. The cost grows with the length's set bits (and, on a
// processor without carry-less multiplication, with every further 4 KiB).
uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

// combine over one length given in advance: the shift over that length is
// made once, so each join costs one multiplication (or, without carry-less
// multiplication, four table entries) whatever the length, for the lengths
// the log and the pages join over on every write.
class Shift {
 public:
  explicit Shift(uint64_t length_b);
  uint32_t combine(uint32_t crc_a, uint32_t crc_b) const;

 private:
  // x^(8 length_b) modulo the polynomial; the byte tables of the shift only
  // where the processor cannot multiply.
  uint32_t power_ = 0;
  std::vector<std::array<uint32_t, 256>> table_;
};

// The two implementations behind `extend`, exposed for tests and benchmarks.
uint32_t extend_table(uint32_t crc, std::span<const uint8_t> bytes);
// Requires hardware_available().
uint32_t extend_hardware(uint32_t crc, std::span<const uint8_t> bytes);
bool hardware_available();

// The two implementations behind `combine`, exposed for tests: the walk
// through shift tables, and carry-less multiplication, which requires
// multiply_available().
uint32_t combine_table(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
uint32_t combine_multiply(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
bool multiply_available();

}  // namespace dravino::kernel::crc32c
