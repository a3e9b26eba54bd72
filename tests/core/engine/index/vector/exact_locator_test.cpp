/*
 * Pins the stored bytes of an exact vector locator and of the index keys. A locator is six bytes,
 * a four-byte layout followed by a two-byte ordinal, and decoding has to give back what encoding
 * took. The expected bytes are spelled out as hex, so a change of the stored form fails here even
 * if encoder and decoder still agree with each other.
 */
#include "core/engine/index/vector/exact_locator.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(ExactVectorLocator, EncodesLayoutAndOrdinalBigEndian) {
  EXPECT_EQ(to_hex(*exact_vector_locator(0x01020304, 0x0506)), "01 02 03 04 05 06");
  EXPECT_EQ(to_hex(*exact_vector_locator(UINT32_MAX, 65535)), "FF FF FF FF FF FF");
  // The ordinal has two bytes, so 65536 would wrap to 0 and name another field; it is refused
  // instead.
  auto overflow = exact_vector_locator(7, 65536);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().display(), "Corrupt(\"vector field ordinal overflow\")");
  EXPECT_EQ(decode_exact_vector_locator(*exact_vector_locator(9, 65535)), (ExactVectorLocator{9, 65535}));
}

TEST(ExactVectorLocator, DecodingChecksTheLengthBeforeTheLayout) {
  struct Case {
    const char* hex;
    const char* text;
  };
  const Case cases[] = {
      {"00 00 00 00 00 01", "exact vector locator layout"},
      {"00 00 00 01 00", "exact vector locator length"},
      {"00 00 00 00 00", "exact vector locator length"},
      {"00 00 00 01 00 00 00", "exact vector locator length"},
      {"", "exact vector locator length"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_exact_vector_locator(from_hex(c.hex));
    ASSERT_FALSE(decoded) << c.hex;
    EXPECT_EQ(decoded.error().display(), fmt::format("Corrupt(\"{}\")", c.text)) << c.hex;
  }
  EXPECT_EQ(decode_exact_vector_locator(from_hex("00 00 00 01 00 00")), (ExactVectorLocator{1, 0}));
}

// The byte before each number grows with the bytes that follow: 81 before the single byte of 5, 82
// before the two of 256, 88 before the eight of UINT64_MAX.
TEST(ExactVectorLocator, KeysAreTheIndexPrefixThenTheSequence) {
  EXPECT_EQ(to_hex(exact_vector_prefix(5)), "73 81 05");
  EXPECT_EQ(to_hex(exact_vector_key(5, 256)), "73 81 05 82 01 00");
  EXPECT_EQ(to_hex(exact_vector_key(UINT64_MAX, 0)), "73 88 FF FF FF FF FF FF FF FF 81 00");
}

}  // namespace
}  // namespace dravino::engine::index::vector
