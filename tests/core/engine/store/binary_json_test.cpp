/*
 * Checks the tagged binary form in which JSON values are stored, from the exact bytes of each kind
 * to the refusal of bad ones. Values are encoded into a byte vector and read back through a record
 * reader, both of which are told the depth at which the value sits. Writer and reader share their
 * limits on nesting, non-finite numbers and UTF-8. The last tests feed cut, altered and random
 * bytes to show that a failed read stays within its input.
 */
#include "core/engine/store/binary_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "support/bytes.h"
#include "support/random_json.h"

namespace dravino::engine::store {
namespace {

using testing::nested_arrays;

using testing::from_hex;
using testing::to_hex;

std::vector<uint8_t> encode(const JsonValue& v, uint32_t depth = 0) {
  std::vector<uint8_t> out;
  auto ok = encode_binary_json(out, v, depth);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return out;
}

// Reads one value that must fill the bytes; the value's compact text, or the
// refusal's message.
std::string read_all(const std::vector<uint8_t>& bytes, uint32_t depth = 0) {
  RecordReader r(bytes);
  auto v = r.read_json(depth);
  if (!v) return v.error().message;
  // A read that succeeds but leaves bytes over is also a failure, since the value must fill its
  // input.
  EXPECT_TRUE(r.at_end());
  return json::render_json(*v);
}

TEST(BinaryJson, EncodesEachKindByItsTag) {
  struct Case {
    JsonValue value;
    const char* hex;
  };
  // Integers take the fewest big-endian two's complement bytes after a length: 128 needs 00 80,
  // because 80 alone is -128. From 2^63 on they no longer fit eight signed bytes and use tag 04
  // with seven bits a byte, lowest first. Doubles are little-endian, and object keys are written
  // in ascending order.
  const Case cases[] = {
      {nullptr, "00"},
      {false, "01"},
      {true, "02"},
      {0u, "03 01 00"},
      {-1, "03 01 FF"},
      {127u, "03 01 7F"},
      {128u, "03 02 00 80"},
      {JsonValue(int64_t{128}), "03 02 00 80"},
      {255u, "03 02 00 FF"},
      {-128, "03 01 80"},
      {-129, "03 02 FF 7F"},
      {uint64_t{9223372036854775807u}, "03 08 7F FF FF FF FF FF FF FF"},
      {uint64_t{9223372036854775808u}, "04 80 80 80 80 80 80 80 80 80 01"},
      {2.0, "05 00 00 00 00 00 00 00 40"},
      {"ab", "06 02 61 62"},
      {JsonValue::array(), "07 00"},
      {JsonValue::object(), "08 00"},
      {JsonValue::parse(R"({"b":1,"a":[true]})"), "08 02 01 61 07 01 02 01 62 03 01 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(encode(c.value)), c.hex) << c.value.dump();
}

TEST(BinaryJson, RoundTripsEveryKindKeepingNumberForms) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 3000; ++i) {
    const JsonValue v = testing::random_json(rng, 4);
    const auto bytes = encode(v);
    RecordReader r(bytes);
    auto back = r.read_json(0);
    ASSERT_TRUE(back) << v.dump() << ": " << back.error().message;
    ASSERT_TRUE(json::json_values_equal(*back, v)) << v.dump() << " read back as " << back->dump();
    ASSERT_TRUE(r.at_end());
  }
  // An integral double stays a double, and a signed non-negative integer
  // reads back in the unsigned form.
  EXPECT_TRUE(RecordReader(encode(2.0)).read_json(0)->is_number_float());
  // The temporary byte vector lives until the end of the statement, so the reader may use it here
  // but could not be kept for a later line.
  EXPECT_TRUE(RecordReader(encode(int64_t{5})).read_json(0)->is_number_unsigned());
  EXPECT_TRUE(RecordReader(encode(-5)).read_json(0)->is_number_integer());
}

TEST(BinaryJson, NestsAtMostSixtyFourLevelsBelowTheTop) {
  // The top value is at depth 0 and the innermost of 65 arrays at 64, the deepest allowed.
  // Starting at depth 1 leaves room for one array fewer.
  EXPECT_EQ(read_all(encode(nested_arrays(65))), json::render_json(nested_arrays(65)));
  std::vector<uint8_t> out;
  auto refused = encode_binary_json(out, nested_arrays(66), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "nesting limit");
  // A member written by a caller that wrote the enclosing header starts at 1.
  EXPECT_TRUE(encode_binary_json(out, nested_arrays(64), 1));
  EXPECT_FALSE(encode_binary_json(out, nested_arrays(65), 1));

  // 65 one-element arrays around an empty one make 66 levels, built by hand because the writer
  // refuses to produce them.
  std::string stored;
  for (int i = 0; i < 65; ++i) stored += "07 01 ";
  stored += "07 00";
  EXPECT_EQ(read_all(from_hex(stored)), "nesting limit");
  EXPECT_EQ(read_all(from_hex("07 00"), 65), "nesting limit");
}

TEST(BinaryJson, ReaderRefusals) {
  struct Case {
    const char* hex;
    const char* result;
  };
  // Reading is looser than writing for numbers: 5 is accepted with a padding byte or under tag 04.
  // Counts are compared with the bytes left before elements are read, so a count of 4,294,967,295
  // is refused at once. "07 02 00 06" passes that check with two bytes left, then fails for want
  // of a string length. Keys must strictly ascend.
  const Case cases[] = {
      {"", "truncated record"},
      {"09", "unknown binary JSON tag"},
      {"03 00", "integer width"},
      {"03 09 00 00 00 00 00 00 00 00 00", "integer width"},
      {"03 02 00 05", "5"},
      {"04 05", "5"},
      {"05 00 00 00 00 00 00 F8 7F", "nonfinite float"},
      {"06 02 C3 28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"07 05 00 00 00 00", "length/count exceeds remaining bytes"},
      {"07 FF FF FF FF 0F 00 00", "length/count exceeds remaining bytes"},
      {"07 02 00 06", "truncated record"},
      {"08 02 01 62 00 01 61 00", "unordered/duplicate object key"},
      {"08 02 01 61 00 01 61 00", "unordered/duplicate object key"},
      {"08 02 01 61 00 02 61 62 01", R"({"a":null,"ab":false})"},
      {"08 01 01 61", "truncated record"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(from_hex(c.hex)), c.result) << c.hex;
}

TEST(BinaryJson, NonFiniteDoublesAreNotWritten) {
  std::vector<uint8_t> out;
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // The bad number sits inside an array, so the check has to reach nested members and not just
    // the top value.
    auto r = encode_binary_json(out, JsonValue::array({1, d}), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "nonfinite float");
  }
}

// The reader refuses a string or key that is not UTF-8, so the writer does
// too, with the reader's words: a value written is a value read back.
TEST(BinaryJson, TextThatIsNotUtf8IsNotWritten) {
  // C3 opens a two-byte sequence, but "(" cannot continue it, so the fault is one byte long at
  // index 1. The loop tries the text at the top, two arrays deep and as a key.
  const std::string bad = "a\xC3(";
  JsonValue key_object = JsonValue::object();
  key_object[bad] = 1;
  for (const JsonValue& v :
       {JsonValue(bad), JsonValue::array({1, JsonValue::array({bad})}), key_object}) {
    std::vector<uint8_t> out;
    auto r = encode_binary_json(out, v, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid utf-8 sequence of 1 bytes from index 1");
  }
  EXPECT_EQ(read_all(encode(JsonValue::object({{"k\u00e9", "\u20ac"}}))), "{\"k\u00e9\":\"\u20ac\"}");
}

TEST(BinaryJson, DamagedBytesFailWithoutReadingPastTheEnd) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300; ++i) {
    const auto whole = encode(testing::random_json(rng, 4));
    // Every proper prefix is missing part of the value.
    for (size_t n = 0; n < whole.size(); ++n) {
      const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + n);
      // Lengths and counts come before their contents, so a cut value is noticed as incomplete and
      // not read as a smaller one.
      ASSERT_FALSE(RecordReader(prefix).read_json(0)) << to_hex(whole) << " cut at " << n;
    }
    // A changed byte either still reads or is refused, within the bytes.
    auto changed = whole;
    // The modulus is not zero, because even null encodes to a tag byte. The new byte may equal the
    // old one, so a successful read is allowed.
    changed[rng() % changed.size()] = static_cast<uint8_t>(rng());
    RecordReader r(changed);
    if (r.read_json(0)) {
      ASSERT_LE(r.position(), changed.size());
    }
  }
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> noise(rng() % 24);
    // One byte in ten is drawn from 0 to 8, the known tags, so that more of the noise gets past
    // the first tag check. Lengths run from 0 to 23, including empty input.
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 10 == 0 ? rng() % 9 : rng());
    RecordReader r(noise);
    if (r.read_json(0)) {
      ASSERT_LE(r.position(), noise.size());
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
