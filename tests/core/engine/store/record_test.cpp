/*
 * Pins down the byte forms that records are built from: varints, floats, sized integers, strings,
 * byte runs and counts. Tables feed hex through a RecordReader and compare the value or the exact
 * refusal message, both turned into text by outcome. Round trips with fixed random seeds then join
 * the writers to the readers, so failures repeat from run to run.
 */
#include "core/engine/store/record.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <random>

#include "support/bytes.h"

namespace dravino::engine::store {
namespace {

using testing::from_hex;
using testing::to_hex;

// The value, or the refusal's message.
template <typename T>
std::string outcome(const RecordResult<T>& r) {
  if (!r) return r.error().message;
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else if constexpr (std::is_same_v<T, std::span<const uint8_t>>) {
    return to_hex(*r);
  } else {
    // std::to_string prints a double with six decimals, which is why 1.5 is expected as "1.500000"
    // below.
    return std::to_string(*r);
  }
}

TEST(Varint, ReadsOnlyTheShortestForm) {
  struct Case {
    const char* hex;
    const char* result;
    size_t consumed;
  };
  // Each byte carries seven bits, lowest first, and its high bit says that more follow: 80 01 is 0
  // + (1 << 7) = 128. Nine bytes hold 63 bits, so a tenth may add just one more; 02 there would be
  // bit 64 and overflows. A final 00 adds nothing and makes the form too long.
  const Case cases[] = {
      {"00", "0", 1},
      {"7F 55", "127", 1},
      {"80 01", "128", 2},
      {"FF FF FF FF FF FF FF FF FF 01", "18446744073709551615", 10},
      {"80 80 80 80 80 80 80 80 80 01", "9223372036854775808", 10},
      {"80 00", "noncanonical varint", 0},
      {"FF FF FF FF FF FF FF FF FF 00", "noncanonical varint", 0},
      {"FF FF FF FF FF FF FF FF FF 02", "varint overflow", 0},
      {"FF FF FF FF FF FF FF FF FF 81 01", "varint overflow", 0},
      {"80", "truncated record", 0},
      {"", "truncated record", 0},
  };
  for (const auto& c : cases) {
    const auto bytes = from_hex(c.hex);
    RecordReader r(bytes);
    auto v = r.read_varint();
    EXPECT_EQ(outcome(v), c.result) << c.hex;
    if (v) {
      EXPECT_EQ(r.position(), c.consumed) << c.hex;
    }
  }
}

TEST(Varint, RoundTripsAtEveryLength) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> values = {0, std::numeric_limits<uint64_t>::max()};
  // Each power of two and the number below it fall on both sides of the points where the length
  // changes, such as 127 and 128.
  for (int k = 1; k < 64; ++k) {
    values.push_back(uint64_t{1} << k);
    values.push_back((uint64_t{1} << k) - 1);
  }
  for (int i = 0; i < 1000; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t v : values) {
    std::vector<uint8_t> out;
    write_varint(out, v);
    // The number of significant bits divided by seven, rounded up: 128 has 8 bits, and (8 + 6) / 7
    // is 2. Zero has none but still takes one byte.
    EXPECT_EQ(out.size(), v == 0 ? 1 : (64 - std::countl_zero(v) + 6) / 7) << v;
    RecordReader r(out);
    ASSERT_EQ(r.read_varint(), v);
    EXPECT_TRUE(r.at_end());
  }
}

TEST(RecordReader, PrimitivesAndTheirRefusals) {
  struct Case {
    const char* hex;
    std::function<std::string(RecordReader&)> read;
    const char* result;
  };
  auto f64 = [](RecordReader& r) { return outcome(r.read_f64()); };
  auto integer = [](RecordReader& r) { return outcome(r.read_int()); };
  auto string = [](RecordReader& r) { return outcome(r.read_string()); };
  auto bytes = [](RecordReader& r) { return outcome(r.read_bytes()); };
  auto count = [](RecordReader& r) { return outcome(r.read_element_count()); };
  auto take3 = [](RecordReader& r) { return outcome(r.take(3)); };
  // Floats are little-endian; integers are a width byte from 1 to 8, then big-endian two's
  // complement, and need not be the shortest form: 02 00 05 reads as 5. Strings are checked for
  // UTF-8 and byte runs are not. An element count may not exceed the bytes left, so a huge count
  // is refused before a caller could size anything by it.
  const Case cases[] = {
      {"00 00 00 00 00 00 F8 3F", f64, "1.500000"},
      {"00 00 00 00 00 00 F0 7F", f64, "nonfinite float"},
      {"00 00 00 00 00 00 F8 FF", f64, "nonfinite float"},
      {"00 00 00 00 00 00 F8", f64, "truncated record"},
      {"01 FF", integer, "-1"},
      {"02 00 FF", integer, "255"},
      {"02 00 05", integer, "5"},
      {"08 80 00 00 00 00 00 00 00", integer, "-9223372036854775808"},
      {"00", integer, "integer width"},
      {"09 00 00 00 00 00 00 00 00 00", integer, "integer width"},
      {"02 00", integer, "truncated record"},
      {"02 61 62", string, "ab"},
      {"00", string, ""},
      {"03 61 62", string, "length/count exceeds remaining bytes"},
      {"03 61 C3 28", string, "invalid utf-8 sequence of 1 bytes from index 1"},
      {"02 61 E2", string, "incomplete utf-8 byte sequence from index 1"},
      {"02 C3 28", bytes, "C3 28"},
      {"05 01 02 03 04", bytes, "length/count exceeds remaining bytes"},
      {"04 01 02 03 04", count, "4"},
      {"05 01 02 03 04", count, "length/count exceeds remaining bytes"},
      {"FF FF FF FF 0F 00", count, "length/count exceeds remaining bytes"},
      {"01 02 03", take3, "01 02 03"},
      {"01 02", take3, "truncated record"},
  };
  for (const auto& c : cases) {
    const auto input = from_hex(c.hex);
    RecordReader r(input);
    EXPECT_EQ(c.read(r), c.result) << c.hex;
  }
}

TEST(RecordReader, ViewsPointIntoTheRecordAndPositionsAdvance) {
  const auto record = from_hex("02 AA BB 07");
  RecordReader r(record);
  auto run = r.read_bytes();
  ASSERT_TRUE(run);
  // The run begins after the length byte and is not a copy, so the record has to outlive it.
  EXPECT_EQ(run->data(), record.data() + 1);
  EXPECT_EQ(r.position(), 3u);
  EXPECT_EQ(r.read_u8(), 7);
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(outcome(r.read_u8()), "truncated record");
}

TEST(RecordReader, LengthThatOverflowsThePositionIsRefused) {
  const auto record = from_hex("00");
  // Adding 2 to this position would wrap to 0, which looks like a valid end inside the one-byte
  // record. The sum has to be checked for overflow before it is compared with the size.
  RecordReader r(record, std::numeric_limits<size_t>::max() - 1);
  EXPECT_EQ(outcome(r.take(2)), "length overflow");
  RecordReader end(record, std::numeric_limits<size_t>::max());
  EXPECT_EQ(outcome(end.read_u8()), "length overflow");
}

TEST(ShortestInt, WritesTheFewestBytesThatSignExtendBack) {
  struct Case {
    int64_t value;
    const char* hex;
  };
  // The top bit of the first byte is the sign, so 128 needs a leading 00: 80 alone reads back as
  // -128. No width byte is written; the caller gets the count instead.
  const Case cases[] = {
      {0, "00"},
      {-1, "FF"},
      {127, "7F"},
      {128, "00 80"},
      {255, "00 FF"},
      {-128, "80"},
      {-129, "FF 7F"},
      {std::numeric_limits<int64_t>::max(), "7F FF FF FF FF FF FF FF"},
      {std::numeric_limits<int64_t>::min(), "80 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    const size_t n = write_shortest_int(out, c.value);
    EXPECT_EQ(n, out.size());
    EXPECT_EQ(to_hex(out), c.hex) << c.value;
    // Appended after bytes already written, which stay as they were.
    std::vector<uint8_t> after{0xAB};
    EXPECT_EQ(write_shortest_int(after, c.value), n);
    EXPECT_EQ(to_hex(after), "AB " + std::string(c.hex)) << c.value;
  }
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // Shifting a signed value keeps its sign, so the varying shift yields numbers of both signs at
    // many lengths.
    const auto v = static_cast<int64_t>(rng()) >> (rng() % 64);
    std::vector<uint8_t> out;
    write_shortest_int(out, v);
    ASSERT_EQ(sign_extended_int(out), v);
    if (out.size() > 1) {
      // One byte fewer would change the value.
      ASSERT_NE(sign_extended_int(std::span(out).subspan(1)), v);
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
