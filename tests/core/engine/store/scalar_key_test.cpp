/*
 * Tests keys that let scalar values be ordered by comparing raw bytes. Tables fix the exact bytes
 * of each kind and the exact errors, first for encoding from JSON and from column fields, then for
 * decoding and for the length check that skips building a value. Random values then show that byte
 * order equals value order for every pair, and that keys read back and mark their own end. Last,
 * cut and random input must be refused or stay within its bounds.
 */
#include "core/engine/store/scalar_key.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <random>
#include <string_view>

#include "support/bytes.h"
#include "support/random_json.h"

namespace dravino::engine::store {
namespace {

using testing::from_hex;
using testing::to_hex;

// The key's hex, or the error's display form.
std::string encoded(const Kind& kind, const std::optional<JsonValue>& value) {
  auto key = ScalarKey::encode_value(kind, value ? &*value : nullptr);
  return key ? to_hex(*key) : key.error().display();
}

// The field a column of `kind` reads as when it holds `value`; none when
// no such column holds it.
std::optional<ScalarField> field_of(const Kind& kind, const std::optional<JsonValue>& value) {
  if (!value) return MissingField{};
  // Null is tested before the kind, so a null of an unsupported kind also goes through
  // encode_field and must be refused there as well.
  if (value->is_null()) return NullField{};
  if (kind == Kind::Bool && value->is_boolean()) return value->get<bool>();
  if (kind == Kind::Int && value->is_number_integer() && json::json_as_i64(*value)) return *json::json_as_i64(*value);
  // An integer under Kind::Real gets no field, though encode_value accepts it, since a Real column
  // reads as a double.
  if (kind == Kind::Real && value->is_number_float()) return value->get<double>();
  // The view points into the JSON string, so the value has to outlive the field.
  if (kind == Kind::Text && value->is_string()) return std::string_view(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::string encoded_field(const Kind& kind, const ScalarField& field) {
  std::vector<uint8_t> key;
  auto ok = ScalarKey::encode_field(kind, field, key);
  return ok ? to_hex(key) : ok.error().display();
}

TEST(ScalarKey, EncodesByKindTag) {
  struct Case {
    Kind kind;
    // No value at all and a JSON null are different inputs here, but both give the key 00.
    std::optional<JsonValue> value;
    const char* result;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // After the tag, an Int is big-endian with its sign bit flipped, so -1 becomes 7F FF... and
  // sorts below 0 at 80 00.... A Real that is not negative also has its sign bit flipped, while a
  // negative one has all bits inverted: -1.5 is BF F8 00... and becomes 40 07 FF.... Negative zero
  // is written as zero, so equal values share one key. In Text a zero byte becomes 00 FF, and 00
  // 00 ends the key.
  const Case cases[] = {
      {Kind::Int, std::nullopt, "00"},
      {Kind::Text, nullptr, "00"},
      {Kind::Bool, true, "01 01"},
      {Kind::Bool, false, "01 00"},
      {Kind::Int, -1, "02 7F FF FF FF FF FF FF FF"},
      {Kind::Int, 0u, "02 80 00 00 00 00 00 00 00"},
      {Kind::Int, JsonValue(std::numeric_limits<int64_t>::min()), "02 00 00 00 00 00 00 00 00"},
      {Kind::Int, JsonValue(uint64_t{INT64_MAX}), "02 FF FF FF FF FF FF FF FF"},
      {Kind::Real, 0.0, "03 80 00 00 00 00 00 00 00"},
      {Kind::Real, -0.0, "03 80 00 00 00 00 00 00 00"},
      {Kind::Real, 3u, "03 C0 08 00 00 00 00 00 00"},
      {Kind::Real, 3.0, "03 C0 08 00 00 00 00 00 00"},
      {Kind::Real, -1.5, "03 40 07 FF FF FF FF FF FF"},
      {Kind::Text, std::string("a\0b", 3), "04 61 00 FF 62 00 00"},
      {Kind::Text, std::string("a\0", 2), "04 61 00 FF 00 00"},
      {Kind::Text, "ab", "04 61 62 00 00"},
      {Kind::Text, "", "04 00 00"},
      {Kind::Text, std::string(1024, 'x'), nullptr},
      {Kind::Int, 3.0, "InvalidInput(\"scalar i64 value required\")"},
      {Kind::Int, JsonValue(uint64_t{1} << 63), "InvalidInput(\"scalar i64 value required\")"},
      {Kind::Int, "1", "InvalidInput(\"scalar i64 value required\")"},
      {Kind::Bool, 1u, "InvalidInput(\"scalar Bool value required\")"},
      {Kind::Real, "1.5", "InvalidInput(\"finite scalar Real value required\")"},
      {Kind::Real, nan, "InvalidInput(\"finite scalar Real value required\")"},
      {Kind::Real, -inf, "InvalidInput(\"finite scalar Real value required\")"},
      {Kind::Text, 5u, "InvalidInput(\"scalar Text value required\")"},
      {Kind::Text, std::string(1025, 'x'), "InvalidInput(\"scalar Text index value exceeds 1024 UTF-8 bytes\")"},
      {Kind::Json, 1u, "InvalidInput(\"scalar index requires Bool, Int, Real, or Text\")"},
      {Kind::vector(3), nullptr, "InvalidInput(\"scalar index requires Bool, Int, Real, or Text\")"},
  };
  for (const auto& c : cases) {
    const std::string got = encoded(c.kind, c.value);
    // The longest allowed text is checked by size: tag, 1024 bytes and two end bytes make 1027
    // bytes, each two digits and a space except for the last space, so 3080 characters.
    if (c.result == nullptr) {
      EXPECT_EQ(got.size(), (1024 + 3) * 3 - 1);
    } else {
      EXPECT_EQ(got, c.result) << c.kind.display() << " " << (c.value ? c.value->dump() : "absent");
    }
    // Read from a column as its own type, the value keys as its JSON does.
    if (auto field = field_of(c.kind, c.value)) {
      EXPECT_EQ(encoded_field(c.kind, *field), got)
          << c.kind.display() << " " << (c.value ? c.value->dump() : "absent");
    }
  }
}

TEST(ScalarKey, DecodingChecksTheStoredForm) {
  struct Case {
    Kind kind;
    std::string hex;
    const char* result;  // value text and length, or the error
    size_t length;
  };
  // Left without its end bytes, so that one case can close it at 1024 bytes and another can add
  // one byte too many.
  std::string longest = "04";
  for (int i = 0; i < 1024; ++i) longest += " 61";
  // Bytes after the key are ignored, and the length tells where it ends. An unsupported kind is
  // refused before its tag is looked at, even for 00. Of the Real refusals, 7F FF... turns back
  // into -0.0, which encoding never writes, FF F0... into infinity and FF F8... into NaN. In Text,
  // a 00 must be followed by FF or 00; any other byte, or the end of input, is a bad escape.
  const Case cases[] = {
      {Kind::Int, "00 02", "null", 1},
      {Kind::Bool, "01 01 FF", "true", 2},
      {Kind::Int, "02 7F FF FF FF FF FF FF FF", "-1", 9},
      {Kind::Int, "02 80 00 00 00 00 00 00 05 81 00", "5", 9},
      {Kind::Real, "03 40 07 FF FF FF FF FF FF", "-1.5", 9},
      {Kind::Real, "03 80 00 00 00 00 00 00 00", "0.0", 9},
      {Kind::Text, "04 61 00 FF 62 00 00 81 01", "\"a\\u0000b\"", 7},
      {Kind::Text, longest + " 00 00", nullptr, 1024 + 3},
      {Kind::Json, "00", "Corrupt(\"unsupported scalar index kind\")", 0},
      {Kind::Int, "", "Corrupt(\"missing scalar key tag\")", 0},
      {Kind::Text, "02 00", "Corrupt(\"scalar key tag does not match declared kind\")", 0},
      {Kind::Int, "02 80 00", "Corrupt(\"truncated scalar numeric key\")", 0},
      {Kind::Real, "03 80 00 00 00 00 00 00", "Corrupt(\"truncated scalar numeric key\")", 0},
      {Kind::Real, "03 7F FF FF FF FF FF FF FF", "Corrupt(\"noncanonical or nonfinite scalar Real key\")", 0},
      {Kind::Real, "03 FF F0 00 00 00 00 00 00", "Corrupt(\"noncanonical or nonfinite scalar Real key\")", 0},
      {Kind::Real, "03 FF F8 00 00 00 00 00 00", "Corrupt(\"noncanonical or nonfinite scalar Real key\")", 0},
      {Kind::Bool, "01", "Corrupt(\"invalid scalar Bool key\")", 0},
      {Kind::Bool, "01 02", "Corrupt(\"invalid scalar Bool key\")", 0},
      {Kind::Text, "04 61 00", "Corrupt(\"invalid scalar Text escape\")", 0},
      {Kind::Text, "04 61 00 01 00 00", "Corrupt(\"invalid scalar Text escape\")", 0},
      {Kind::Text, "04 61", "Corrupt(\"unterminated scalar Text key\")", 0},
      {Kind::Text, longest + " 61 00 00", "Corrupt(\"scalar Text key exceeds 1024 UTF-8 bytes\")", 0},
  };
  for (const auto& c : cases) {
    const auto bytes = from_hex(c.hex);
    auto decoded = ScalarKey::decode(c.kind, bytes);
    auto length = ScalarKey::encoded_length(c.kind, bytes);
    if (!decoded) {
      EXPECT_EQ(decoded.error().display(), c.result) << c.hex;
      // Both functions have to refuse the same input with the same error, so a caller may use
      // either one to find damage.
      ASSERT_FALSE(length);
      EXPECT_EQ(length.error().display(), c.result) << c.hex;
      continue;
    }
    if (c.result) {
      EXPECT_EQ(json::render_json(decoded->value), c.result) << c.hex;
    }
    EXPECT_EQ(decoded->length, c.length) << c.hex;
    EXPECT_EQ(length, c.length) << c.hex;
  }
  // The length check does not look at UTF-8; decoding does.
  const auto bad_text = from_hex("04 FF 00 00");
  EXPECT_EQ(ScalarKey::encoded_length(Kind::Text, bad_text), 4u);
  EXPECT_EQ(ScalarKey::decode(Kind::Text, bad_text).error().display(), "Corrupt(\"invalid UTF-8 scalar key\")");
  // Negative integers decode signed, others unsigned.
  EXPECT_TRUE(ScalarKey::decode(Kind::Int, from_hex("02 7F FF FF FF FF FF FF FF"))->value.is_number_integer());
  EXPECT_TRUE(ScalarKey::decode(Kind::Int, from_hex("02 80 00 00 00 00 00 00 05"))->value.is_number_unsigned());
}

// The order that keys of one scalar kind must keep; nullopt is null, which
// sorts first.
std::partial_ordering value_order(const Kind& kind, const std::optional<JsonValue>& a,
                                  const std::optional<JsonValue>& b) {
  if (!a || !b) return !a && !b ? std::partial_ordering::equivalent : (!a ? std::partial_ordering::less
                                                                         : std::partial_ordering::greater);
  switch (kind.tag()) {
    case Kind::Tag::Bool: return a->get<bool>() <=> b->get<bool>();
    case Kind::Tag::Int: return *json::json_as_i64(*a) <=> *json::json_as_i64(*b);
    // Integers compare as the doubles they are indexed as, and 0.0 and -0.0 are equivalent,
    // matching their shared key.
    case Kind::Tag::Real: return *json::json_as_f64(*a) <=> *json::json_as_f64(*b);
    // std::string compares its characters as unsigned bytes, so \xC3 sorts after 'a' just as it
    // does in a key.
    default: return a->get_ref<const std::string&>() <=> b->get_ref<const std::string&>();
  }
}

std::optional<JsonValue> random_value(const Kind& kind, std::mt19937_64& rng) {
  if (rng() % 10 == 0) return std::nullopt;
  switch (kind.tag()) {
    case Kind::Tag::Bool: return JsonValue(rng() % 2 == 0);
    case Kind::Tag::Int: {
      const auto v = static_cast<int64_t>(rng()) >> (rng() % 64);
      // Values from zero up are made unsigned, the JSON form in which decoding returns them.
      return v < 0 ? JsonValue(v) : JsonValue(static_cast<uint64_t>(v));
    }
    case Kind::Tag::Real: {
      switch (rng() % 4) {
        case 0: return JsonValue(rng() % 2 ? 0.0 : -0.0);
        case 1: return JsonValue(rng() >> (rng() % 64));  // an integer is indexed as its double
        // Eighths from -12.5 to 12.375 are exact in a double, and with 200 choices the same value
        // comes up more than once.
        case 2: return JsonValue((static_cast<double>(rng() % 200) - 100) / 8);
        default:
          // Random bits can spell an infinity or NaN, which encoding refuses, so those are drawn
          // again.
          for (;;) {
            const double d = std::bit_cast<double>(rng());
            if (std::isfinite(d)) return JsonValue(d);
          }
      }
    }
    default: {
      // Short texts over a small alphabet with NUL and high bytes, so that
      // prefixes and escapes meet often.
      static constexpr char kAlphabet[] = {'\0', '\x01', 'a', 'b', '\xC3', '\xA9', '\xFF'};
      std::string s;
      for (size_t n = rng() % 6; n > 0; --n) s.push_back(kAlphabet[rng() % sizeof kAlphabet]);
      // The alphabet often gives invalid UTF-8, which can be encoded but not decoded; these texts
      // keep the round trip in use.
      if (rng() % 4 == 0) s = testing::random_utf8(rng, 6);
      return JsonValue(s);
    }
  }
}

TEST(ScalarKey, ByteOrderIsValueOrderAndKeysRoundTrip) {
  std::mt19937_64 rng(23);
  for (const Kind& kind : {Kind::Bool, Kind::Int, Kind::Real, Kind::Text}) {
    std::vector<std::optional<JsonValue>> values;
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < 300; ++i) {
      values.push_back(random_value(kind, rng));
      auto key = ScalarKey::encode_value(kind, values.back() ? &*values.back() : nullptr);
      ASSERT_TRUE(key) << key.error().display();
      keys.push_back(std::move(*key));
    }
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t j = 0; j < values.size(); ++j) {
        const auto want = value_order(kind, values[i], values[j]);
        // Vectors compare byte by byte. "a" is 04 61 00 00 and "a\0" is 04 61 00 FF 00 00, so they
        // part at the fourth byte and the shorter text sorts first, as it should. Equivalent
        // values must also give identical keys, since the test wants the same ordering result and
        // not just the same sign.
        const auto got = keys[i] <=> keys[j];
        ASSERT_TRUE(want == got) << kind.display() << ": " << to_hex(keys[i]) << " vs " << to_hex(keys[j]);
      }
      // Keys delimit themselves: a key followed by more bytes reads alone.
      auto followed = keys[i];
      // The extra byte may be FF, and a Text key must still end at its 00 00 instead of reading
      // the last zero and FF as an escape.
      followed.push_back(static_cast<uint8_t>(rng()));
      ASSERT_EQ(ScalarKey::encoded_length(kind, followed), keys[i].size());
      // Texts of arbitrary bytes are indexed as they are; only UTF-8 decodes.
      auto decoded = ScalarKey::decode(kind, followed);
      if (!decoded) continue;
      ASSERT_EQ(decoded->length, keys[i].size());
      // Decoding gives null as a JSON null, which is turned back into nullopt, the form
      // value_order expects.
      ASSERT_TRUE(value_order(kind, values[i], decoded->value.is_null() ? std::nullopt
                                                                         : std::optional(decoded->value)) == 0);
    }
  }
}

TEST(ScalarKey, DamagedKeysFailWithoutReadingPastTheEnd) {
  std::mt19937_64 rng(29);
  for (const Kind& kind : {Kind::Bool, Kind::Int, Kind::Real, Kind::Text}) {
    for (int i = 0; i < 300; ++i) {
      const auto value = random_value(kind, rng);
      const auto key = *ScalarKey::encode_value(kind, value ? &*value : nullptr);
      // Every shorter prefix has to fail, including the empty one. Bool needs its second byte,
      // numbers need all eight after the tag, and a Text cut anywhere lacks its full 00 00.
      for (size_t n = 0; n < key.size(); ++n) {
        const std::vector<uint8_t> prefix(key.begin(), key.begin() + n);
        ASSERT_FALSE(ScalarKey::encoded_length(kind, prefix)) << to_hex(key) << " cut at " << n;
        ASSERT_FALSE(ScalarKey::decode(kind, prefix));
      }
    }
    for (int i = 0; i < 3000; ++i) {
      std::vector<uint8_t> noise(rng() % 12);
      // About a third of the bytes fall between 0 and 4, the range of the tags, so more of the
      // noise gets past the tag check and reaches the checks on the body.
      for (auto& b : noise) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 5 : rng());
      auto length = ScalarKey::encoded_length(kind, noise);
      auto decoded = ScalarKey::decode(kind, noise);
      if (length) {
        ASSERT_LE(*length, noise.size());
      }
      // Whenever decoding succeeds the two lengths must agree. The reverse is not asked, since a
      // Text key with invalid UTF-8 has a length but does not decode.
      if (decoded) {
        ASSERT_EQ(decoded->length, *length);
      }
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
