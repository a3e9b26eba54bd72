/*
 * Checks the integer key encoding, whose byte order must match numeric order so that keys can be
 * compared as plain bytes. A key is a tag byte, 80 hex plus the number of value bytes, followed by
 * the value in big-endian form without leading zeros. The decoder moves a position forward over
 * each part, so several keys can stand in a row without separators. decode_entity_sequence builds
 * on it for the part that ends a key.
 */
#include "core/engine/store/integer_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/bytes.h"

namespace dravino::engine::store {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(IntegerKey, EncodesSignificantBytesUnderALengthTag) {
  struct Case {
    uint64_t value;
    const char* hex;
  };
  // Zero still takes one value byte. 255 fits in one, and 256 needs two, so its tag is 82.
  const Case cases[] = {
      {0, "81 00"},
      {127, "81 7F"},
      {255, "81 FF"},
      {256, "82 01 00"},
      {uint64_t{1} << 32, "85 01 00 00 00 00"},
      {UINT64_MAX, "88 FF FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(encode_integer_key(c.value)), c.hex);
    // The byte AA stands for a key already begun: push_integer_key must append to it and not
    // replace it.
    std::vector<uint8_t> key = from_hex("AA");
    push_integer_key(key, c.value);
    EXPECT_EQ(to_hex(key), std::string("AA ") + c.hex);
  }
}

TEST(IntegerKey, DecodingRefusesEveryOtherForm) {
  struct Case {
    const char* hex;
    const char* result;
  };
  // Leading zeros are refused because 127 would otherwise have two keys, 81 7F and 82 00 7F. Bytes
  // after the value are no fault here, so 81 00 00 reads as 0 and the caller has to look at the
  // position. The width is judged before the length: a lone 80 or FF is a width error, not a
  // truncated key.
  const Case cases[] = {
      {"81 00", "0"},
      {"82 01 00 FF", "256"},
      {"82 00 7F", "noncanonical integer key"},
      {"81 00 00", "0"},
      {"88 FF FF FF FF FF FF FF FF", "18446744073709551615"},
      {"82 00 7F", "noncanonical integer key"},
      {"88 00 FF FF FF FF FF FF FF", "noncanonical integer key"},
      {"80", "integer key width"},
      {"89 01 02 03 04 05 06 07 08 09", "integer key width"},
      {"FF", "integer key width"},
      {"7F", "integer key tag"},
      {"00", "integer key tag"},
      {"", "truncated integer key"},
      {"81", "truncated integer key"},
      {"83 01 02", "truncated integer key"},
      {"88 01 02 03 04 05 06 07", "truncated integer key"},
  };
  for (const auto& c : cases) {
    const auto key = from_hex(c.hex);
    size_t pos = 0;
    auto v = decode_integer_key(key, pos);
    if (v) {
      EXPECT_EQ(std::to_string(*v), c.result) << c.hex;
    } else {
      EXPECT_EQ(v.error().display(), fmt::format("Corrupt(\"{}\")", c.result)) << c.hex;
    }
  }
}

TEST(IntegerKey, DecodingInsideAKeyMovesPastEachPart) {
  const auto key = from_hex("AA 82 01 00 81 07 82 05");
  // Starts behind the AA. The first key takes three bytes, 1 to 4, and the second two, 4 to 6. The
  // third claims two value bytes but has one.
  size_t pos = 1;
  EXPECT_EQ(decode_integer_key(key, pos), 256u);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(decode_integer_key(key, pos), 7u);
  EXPECT_EQ(pos, 6u);
  // A refusal leaves the position where the bad key starts.
  EXPECT_EQ(decode_integer_key(key, pos).error().message(), "truncated integer key");
  EXPECT_EQ(pos, 6u);
  // A position at the very end is a truncated key too, not a read past the buffer.
  pos = key.size();
  EXPECT_EQ(decode_integer_key(key, pos).error().message(), "truncated integer key");
}

// The sequence must be the last thing in the key and must not be 0, so both a zero and a trailing
// byte give the same identity error. Faults in the integer itself keep their own message. The
// collection comes from the caller, not from the key.
TEST(IntegerKey, EntitySequenceEndsTheKey) {
  const CollectionId c{4};
  EXPECT_EQ(decode_entity_sequence(from_hex("AA 81 05"), 1, c), (EntityId{5, c}));
  for (const char* hex : {"AA 81 00", "AA 81 05 00"}) {
    auto r = decode_entity_sequence(from_hex(hex), 1, c);
    ASSERT_FALSE(r) << hex;
    EXPECT_EQ(r.error().display(), "Corrupt(\"entity identity\")");
  }
  EXPECT_EQ(decode_entity_sequence(from_hex("AA 7F"), 1, c).error().message(), "integer key tag");
}

// A longer number has a higher tag, and numbers of equal length compare by their big-endian bytes:
// 255 as 81 FF sorts before 256 as 82 01 00.
TEST(IntegerKey, ByteOrderIsNumericOrderAndKeysDelimitThemselves) {
  std::mt19937_64 rng(17);
  std::vector<uint64_t> values = {0, 255, 256, UINT64_MAX};
  // The random shift spreads the values over all lengths; unshifted 64-bit numbers would nearly
  // all need eight bytes.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> joined;
  for (uint64_t v : values) {
    keys.push_back(encode_integer_key(v));
    push_integer_key(joined, v);
  }
  // The values are not sorted, so neighbours differ in either direction, and the vector comparison
  // must agree with the numeric one each time.
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    ASSERT_EQ(values[i] < values[i + 1], keys[i] < keys[i + 1]) << values[i] << " " << values[i + 1];
    ASSERT_EQ(values[i] == values[i + 1], keys[i] == keys[i + 1]);
  }
  size_t pos = 0;
  // The keys were joined without separators, so each decode must stop exactly where the next key
  // begins.
  for (uint64_t v : values) ASSERT_EQ(decode_integer_key(joined, pos), v);
  EXPECT_EQ(pos, joined.size());

  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> noise(rng() % 11);
    // About half the bytes fall in 80 to 89, so many inputs open with a tag that passes or just
    // misses. Whatever the bytes are, a decode that succeeds must not leave the position past the
    // end.
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 2 ? 0x80 + rng() % 10 : rng());
    size_t at = 0;
    if (decode_integer_key(noise, at)) {
      ASSERT_LE(at, noise.size());
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
