/*
 * Pins down how stored binary JSON is validated and how stored vector bytes become a JSON array.
 * Tables of hex input fix the exact error text or the offset where validation stops. A seeded
 * random run then gives the validator and `RecordReader::read_json` the same bytes, each through a
 * reader of its own, and compares their verdicts.
 */
#include "core/engine/store/stored_values.h"

#include <gtest/gtest.h>

#include <random>

#include "core/engine/store/binary_json.h"
#include "support/bytes.h"
#include "support/random_json.h"

namespace dravino::engine::store {
namespace {

using store::RecordReader;
using testing::from_hex;

// Success reports the offset reached, since validation leaves trailing bytes alone: `07 02 00 08
// 00 FF` is a two-element array that ends at 5, and the FF is not an error.
std::string validated(const std::vector<uint8_t>& bytes, uint32_t depth = 0) {
  RecordReader reader(bytes);
  auto ok = validate_binary_json(reader, depth);
  return ok ? "ok at " + std::to_string(reader.position()) : ok.error().message;
}

TEST(ValidateBinaryJson, RefusesInItsOwnWords) {
  struct Case {
    const char* hex;
    const char* result;
  };
  // Object keys must rise strictly, so a repeated key fails like a misordered one, while "a"
  // before "ab" passes. `07 05` with four bytes left fails on the count itself.
  const Case cases[] = {
      {"07 02 00 08 00 FF", "ok at 5"},
      {"04 80 80 80 80 80 80 80 80 80 01", "ok at 11"},
      {"09", "unknown JSON tag"},
      {"07 01 FF", "unknown JSON tag"},
      {"08 02 01 62 00 01 61 00", "unordered object"},
      {"08 02 01 61 00 01 61 00", "unordered object"},
      {"08 02 01 61 00 02 61 62 00", "ok at 9"},
      {"", "truncated record"},
      {"03 00", "integer width"},
      {"03 02 05", "truncated record"},
      {"05 00 00 00 00 00 00 F0 7F", "nonfinite float"},
      {"06 01 FF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"08 01 01 FF 00", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"07 05 00 00 00 00", "length/count exceeds remaining bytes"},
      {"08 01 09 61 00", "length/count exceeds remaining bytes"},
      {"04 80 00", "noncanonical varint"},
  };
  for (const auto& c : cases) EXPECT_EQ(validated(from_hex(c.hex)), c.result) << c.hex;

  // 65 nested arrays put the innermost at depth 64; one more is too deep.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 64; ++i) deep.insert(deep.end(), {0x07, 0x01});
  deep.insert(deep.end(), {0x07, 0x00});
  EXPECT_EQ(validated(deep), "ok at 130");
  // The appended 00 is now an element at depth 65, so the limit binds scalars as well as arrays.
  deep.back() = 0x01;
  deep.push_back(0x00);
  EXPECT_EQ(validated(deep), "nesting limit");
  EXPECT_EQ(validated(from_hex("00"), 65), "nesting limit");
}

// The checker accepts exactly what the reader accepts and stops where it
// stops, over written values and damaged copies of them.
TEST(ValidateBinaryJson, AgreesWithTheReader) {
  std::mt19937_64 rng(1604);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encode_binary_json(bytes, testing::random_json(rng, 4), 0));
    // The flip must come before the cut: a cut can leave no bytes, and the modulo would then
    // divide by zero.
    if (i % 2 == 1) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (i % 3 == 1) bytes.resize(rng() % (bytes.size() + 1));
    RecordReader checker(bytes);
    RecordReader reader(bytes);
    const bool checked = validate_binary_json(checker, 0).has_value();
    ASSERT_EQ(checked, reader.read_json(0).has_value()) << testing::to_hex(bytes);
    if (checked) {
      ASSERT_EQ(checker.position(), reader.position());
    }
  }
}

TEST(DecodeStoredVector, WidensLanesToDoubles) {
  struct Case {
    const char* hex;
    uint64_t dimension;
    const char* result;
  };
  // 2^62 lanes of four bytes wrap to 0 in 64 bits; the length error must still come.
  const Case cases[] = {
      {"CD CC CC 3D 00 00 80 BF", 2, "[0.10000000149011612,-1.0]"},
      {"", 0, "[]"},
      {"00 00 80 3F", 2, "vector byte length"},
      {"00 00 80 3F 00", 1, "vector byte length"},
      {"00 00 80 3F", uint64_t{1} << 62, "vector byte length"},
      {"00 00 C0 7F", 1, "nonfinite vector"},
      {"00 00 80 FF", 1, "nonfinite vector"},
  };
  for (const auto& c : cases) {
    auto v = decode_stored_vector(from_hex(c.hex), c.dimension);
    EXPECT_EQ(v ? json::render_json(*v) : v.error().message, c.result) << c.hex;
  }
}

}  // namespace
}  // namespace dravino::engine::store
