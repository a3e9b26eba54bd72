/*
 * Checks the CRC-32C routines against published values, a bitwise reference and one another. The
 * table and hardware paths must agree for whole inputs and for inputs fed in two pieces, and the
 * combine functions must join two checksums given just the length of the second piece. Hardware
 * paths are tested where the processor offers them. The random generators have fixed seeds, so a
 * failure can be repeated.
 */
#include "core/kernel/crc32c.h"
#include "support/bytes.h"

#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace dravino::kernel {
namespace {

using testing::bytes_of;

// Bit at a time, straight from the definition: an independent reference.
uint32_t reference_crc(std::span<const uint8_t> bytes) {
  // Starts from all ones and inverts at the end, so empty input yields ~0xFFFFFFFF = 0. Bits are
  // taken lowest first, which is why the register shifts right and the polynomial constant is in
  // its reflected form.
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78 : 0);
  }
  return ~crc;
}

std::vector<uint8_t> filled(size_t n, auto byte_at) {
  std::vector<uint8_t> v(n);
  // The cast keeps the low 8 bits, so the generators may return int or size_t.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(byte_at(i));
  return v;
}

TEST(Crc32c, KnownValues) {
  struct Case {
    std::vector<uint8_t> input;
    uint32_t crc;
  };
  const Case cases[] = {
      {{}, 0},
      {std::vector<uint8_t>(bytes_of("123456789").begin(), bytes_of("123456789").end()), 0xE3069283},
      {filled(32, [](size_t) { return 0x00; }), 0x8A9136AA},
      {filled(32, [](size_t) { return 0xFF; }), 0x62A8AB43},
      {filled(32, [](size_t i) { return i; }), 0x46DD794E},
      {filled(32, [](size_t i) { return 31 - i; }), 0x113FDB5C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32c::value(c.input), c.crc);
    // A starting value of 0 is the checksum of no bytes, so extending from it must equal computing
    // the value directly.
    EXPECT_EQ(crc32c::extend_table(0, c.input), c.crc);
    if (crc32c::hardware_available()) {
      EXPECT_EQ(crc32c::extend_hardware(0, c.input), c.crc);
    }
  }
}

// Both paths, at every length up to a few blocks and every alignment,
// against the bitwise reference; and extend() over any cut of the input.
TEST(Crc32c, PathsAgreeAtAllLengthsAndAlignments) {
  std::mt19937 rng(12345);
  // Sized for the longest piece, 4144 bytes, at the largest offset, 7, with room to spare.
  std::vector<uint8_t> data(4144 + 64);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 511, 512, 513, 767, 768, 769, 1000, 1007, 1008, 1009, 2017, 4092, 4096, 4144}) {
    lengths.push_back(n);
  }
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n : lengths) {
      std::span<const uint8_t> piece(data.data() + offset, n);
      uint32_t expected = reference_crc(piece);
      ASSERT_EQ(crc32c::extend_table(0, piece), expected) << "offset " << offset << " length " << n;
      if (crc32c::hardware_available()) {
        ASSERT_EQ(crc32c::extend_hardware(0, piece), expected) << "offset " << offset << " length " << n;
      }
      // The modulus n + 1 lets the cut fall at 0 or at n, so an empty head or tail also occurs;
      // for n = 0 both are empty. The finished checksum of the head serves directly as the
      // starting value for the tail.
      size_t cut = rng() % (n + 1);
      auto head = piece.first(cut);
      auto tail = piece.subspan(cut);
      ASSERT_EQ(crc32c::extend(crc32c::value(head), tail), expected);
      ASSERT_EQ(crc32c::extend_table(crc32c::extend_table(0, head), tail), expected);
      if (crc32c::hardware_available()) {
        ASSERT_EQ(crc32c::extend_hardware(crc32c::extend_hardware(0, head), tail), expected);
      }
    }
  }
}

TEST(Crc32c, CombineJoinsChecksumsWithoutTheBytes) {
  std::mt19937 rng(777);
  std::vector<uint8_t> data(20000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t a : {0, 1, 36, 4096}) {
    // The largest pair reads 4096 + 12345 = 16441 bytes, within the 20000 available. Where b is 0
    // the tail's checksum is 0 and joining must return the head's unchanged.
    for (size_t b : {0, 1, 4, 16, 4056, 4112, 4144, 8191, 8192, 12345}) {
      std::span<const uint8_t> head(data.data(), a), tail(data.data() + a, b);
      const uint32_t whole = crc32c::value(std::span<const uint8_t>(data.data(), a + b));
      ASSERT_EQ(crc32c::combine(crc32c::value(head), crc32c::value(tail), b), whole) << a << " + " << b;
      // Shift receives the tail length when constructed and the two checksums afterwards, but must
      // give the same result as the single call.
      ASSERT_EQ(crc32c::Shift(b).combine(crc32c::value(head), crc32c::value(tail)), whole) << a << " + " << b;
      ASSERT_EQ(crc32c::combine_table(crc32c::value(head), crc32c::value(tail), b), whole) << a << " + " << b;
      if (crc32c::multiply_available()) {
        ASSERT_EQ(crc32c::combine_multiply(crc32c::value(head), crc32c::value(tail), b), whole) << a << " + " << b;
      }
    }
  }
}

// Lengths past what a test can hold in memory: the two ways of joining
// agree with each other, and with joining in two steps.
TEST(Crc32c, CombinePathsAgreeOverLongLengths) {
  if (!crc32c::multiply_available()) GTEST_SKIP() << "no carry-less multiplication";
  std::mt19937_64 rng(99);
  for (uint64_t length : {uint64_t{1} << 20, (uint64_t{1} << 24) + 4092, uint64_t{40'000'123}}) {
    // Arbitrary 32-bit values serve as checksums, since joining depends on the two values and the
    // second length, not on the data behind them.
    const auto a = static_cast<uint32_t>(rng()), b = static_cast<uint32_t>(rng());
    const uint32_t joined = crc32c::combine_multiply(a, b, length);
    EXPECT_EQ(crc32c::combine_table(a, b, length), joined) << length;
    // Joining with 0 advances a over length - 4096 bytes and adds nothing, so a second join over
    // the last 4096 with b must match the single join. The shortest length, 1 << 20, keeps the
    // subtraction from wrapping.
    EXPECT_EQ(crc32c::combine_multiply(crc32c::combine_multiply(a, 0, length - 4096), b, 4096), joined) << length;
  }
  const auto a = static_cast<uint32_t>(rng());
  // Sets the top bit of the 64-bit length, a middle bit and the lowest three, so that a path
  // dropping high bits or the odd remainder would disagree. Splitting off the final 7 bytes gives
  // the comparison.
  const uint64_t huge = (uint64_t{1} << 63) + (uint64_t{1} << 40) + 7;
  EXPECT_EQ(crc32c::combine_multiply(crc32c::combine_multiply(a, 0, huge - 7), 0, 7),
            crc32c::combine_multiply(a, 0, huge));
}

}  // namespace
}  // namespace dravino::kernel
