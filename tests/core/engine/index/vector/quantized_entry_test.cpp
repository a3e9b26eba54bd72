/*
 * Pins down how an f32 vector becomes an int8 entry and which entry bytes decoding accepts.
 * Quantizing takes a locator and sidecar bytes and yields the locator, an f64 scale and one signed
 * byte per lane; decoding reads these back under the same dimension. The tests build the expected
 * records by hand, then use random vectors to hold quantizing, decoding and the in-place
 * comparison to one another. The record's key and the recognition of one error text are checked at
 * the end.
 */
#include "core/engine/index/vector/quantized_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/store/record.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/le_bytes.h"
#include "support/bytes.h"
#include "support/vector_lanes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::sidecar_bytes;
using testing::to_hex;

// The same six bytes entry_bytes writes by default, layout 7 and ordinal 2 in big-endian order, so
// whole records can be compared.
const LocatorBytes kEntryLocator = {0, 0, 0, 7, 0, 2};

// Copies the lanes into a vector, which the assertions can compare and print.
std::vector<int8_t> lanes_of(const QuantizedEntry& e) { return {e.lanes.begin(), e.lanes.end()}; }

// An entry with the given scale and lanes behind a locator of layout 7.
std::vector<uint8_t> entry_bytes(double scale, std::vector<int8_t> lanes, uint32_t layout = 7) {
  // Nothing is checked here, so the refusal tests can also build records that quantizing would
  // never yield, such as one with layout 0 or a NaN scale.
  std::vector<uint8_t> bytes;
  kernel::put_be<uint32_t>(bytes, layout);
  kernel::put_be<uint16_t>(bytes, 2);
  store::write_f64(bytes, scale);
  for (int8_t lane : lanes) bytes.push_back(static_cast<uint8_t>(lane));
  return bytes;
}

// The scale is the largest magnitude over 127, so that lane lands on 127 or -127. With scale
// 1/127, -0.5 is -63.5 steps and rounds to -64, and 0.25 is 31.75 steps and rounds to 32.
TEST(QuantizeVector, ScalesByTheLargestMagnitudeAndRoundsHalfAwayFromZero) {
  auto entry = quantize_vector(kEntryLocator, sidecar_bytes({1.0f, -0.5f, 0.25f}), 3);
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(*entry, entry_bytes(1.0 / 127.0, {127, -64, 32}));
  auto decoded = decode_quantized_entry(*entry, 3);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->layout, 7u);
  EXPECT_EQ(decoded->ordinal, 2u);
  EXPECT_EQ(std::bit_cast<uint64_t>(decoded->scale), std::bit_cast<uint64_t>(1.0 / 127.0));
  EXPECT_EQ(lanes_of(*decoded), (std::vector<int8_t>{127, -64, 32}));
  // A scale of 1 puts these lanes exactly halfway between two steps.
  const auto halves = sidecar_bytes({127.0f, 2.5f, -2.5f, 0.5f, -0.5f, 126.5f, -1.5f, 0.49999997f});
  // The largest lane, 127, makes the scale 1. Halves move away from zero, so 2.5 gives 3 and -2.5
  // gives -3. The last lane lies just under a half and must give 0; adding 0.5 in f32 and cutting
  // off the fraction would give 1.
  entry = quantize_vector(kEntryLocator, halves, 8);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, entry_bytes(1.0, {127, 3, -3, 1, -1, 127, -2, 0}));
}

// An all-zero vector has no magnitude to divide by and gets scale +0.0 with zero lanes, even when
// a lane is -0.0.
TEST(QuantizeVector, ZeroAndTheBinary32ExtremesGiveValidEntries) {
  using limits = std::numeric_limits<float>;
  struct Case {
    std::vector<float> lanes;
    uint64_t scale_bits;
    std::vector<int8_t> expected;
  };
  // The bounds are the smallest subnormal f32 and FLT_MAX, each divided by 127. The lower one is
  // far below what an f32 can hold, so the scale has to stay an f64.
  EXPECT_EQ(kMinQuantizedScale, 1.103384617578596e-47);
  EXPECT_EQ(kMaxQuantizedScale, 2.6793885562088886e36);
  const Case cases[] = {
      {{0.0f, -0.0f}, 0, {0, 0}},
      {{-limits::denorm_min(), 0.0f}, std::bit_cast<uint64_t>(kMinQuantizedScale), {-127, 0}},
      {{limits::max(), -limits::max() / 2}, std::bit_cast<uint64_t>(kMaxQuantizedScale), {127, -64}},
      {{limits::max(), limits::denorm_min()}, std::bit_cast<uint64_t>(kMaxQuantizedScale), {127, 0}},
  };
  for (const Case& c : cases) {
    auto entry = quantize_vector(kEntryLocator, sidecar_bytes(c.lanes), c.lanes.size());
    ASSERT_TRUE(entry);
    auto decoded = decode_quantized_entry(*entry, c.lanes.size());
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(std::bit_cast<uint64_t>(decoded->scale), c.scale_bits);
    EXPECT_EQ(lanes_of(*decoded), c.expected);
  }
}

TEST(QuantizeVector, EveryFiniteVectorGivesAValidDeterministicEntry) {
  testing::RandomLanes random(11);
  for (int i = 0; i < 3000; ++i) {
    const size_t dimension = 1 + random.rng()() % 40;
    const auto sidecar = sidecar_bytes(random.finite(dimension));
    auto entry = quantize_vector(kEntryLocator, sidecar, dimension);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(decode_quantized_entry(*entry, dimension)) << to_hex(sidecar);
    EXPECT_EQ(*quantize_vector(kEntryLocator, sidecar, dimension), *entry);
    const double scale = decode_quantized_entry(*entry, dimension)->scale;
    // Works each lane out again from the stored scale. An all-zero vector is skipped, since its
    // scale of 0 cannot be divided by.
    for (size_t l = 0; l < dimension && scale != 0; ++l) {
      const double steps = std::round(double{kernel::load_f32(&sidecar[4 * l])} / scale);
      EXPECT_EQ(int8_t((*entry)[kQuantizedHeaderSize + l]), int8_t(std::clamp(steps, -127.0, 127.0)));
    }
    // The check in place agrees, and tells any changed byte after the locator.
    EXPECT_EQ(is_quantization_of(*entry, sidecar, dimension), true);
    // Flipping the lowest bit always changes the chosen byte, which lies in the scale or the
    // lanes. The locator is left out of the draw because the comparison is given none to hold it
    // against.
    auto changed = *entry;
    changed[kExactVectorLocatorSize + random.rng()() % (changed.size() - kExactVectorLocatorSize)] ^= 1;
    EXPECT_EQ(is_quantization_of(changed, sidecar, dimension), false);
    changed = *entry;
    // A record one lane short is a plain mismatch, not an error.
    changed.pop_back();
    EXPECT_EQ(is_quantization_of(changed, sidecar, dimension), false);
  }
}

// An empty sidecar has the right length for dimension 0 and is refused for the dimension itself.
// The largest dimension accepted is 16384, so 16385 zero lanes fail while 16384 pass at the end.
TEST(QuantizeVector, RefusesWhatIsNotAVectorOfItsDimension) {
  struct Case {
    std::vector<uint8_t> sidecar;
    size_t dimension;
    const char* text;
  };
  const Case cases[] = {
      {sidecar_bytes({1.0f, 2.0f}), 3, "exact vector sidecar length"},
      {sidecar_bytes({1.0f, std::numeric_limits<float>::infinity()}), 2, "non-finite exact vector sidecar"},
      {{}, 0, "valid f32 vector could not be quantized"},
      {std::vector<uint8_t>(4 * 16385), 16385, "valid f32 vector could not be quantized"},
  };
  for (const Case& c : cases) {
    auto entry = quantize_vector(kEntryLocator, c.sidecar, c.dimension);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().display(), fmt::format("Corrupt(\"{}\")", c.text));
    // A bad sidecar makes the comparison fail with the error quantizing gives, rather than answer
    // false. The entry passed in has the length its dimension calls for, so the fault lies with
    // the sidecar or the dimension.
    auto same = is_quantization_of(entry_bytes(0, std::vector<int8_t>(c.dimension)), c.sidecar, c.dimension);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().display(), entry.error().display());
  }
  EXPECT_TRUE(quantize_vector(kEntryLocator, std::vector<uint8_t>(4 * 16384), 16384));
}

// A valid nonzero scale needs at least one lane at 127 or -127, so {126, -126} is refused, as is
// -128. A zero scale must be +0.0 with all lanes zero. Length is checked before the locator: the
// one-lane entry with layout 0 reports its length.
TEST(DecodeQuantizedEntry, RefusesEveryRecordQuantizationCannotYield) {
  const double denorm_scale = kMinQuantizedScale;
  struct Case {
    std::vector<uint8_t> bytes;
    size_t dimension;
    const char* text;
  };
  const Case cases[] = {
      {entry_bytes(-0.0, {0, 0}), 2, "quantized vector entry codec"},
      {entry_bytes(0.5, {127, -128}), 2, "quantized vector entry codec"},
      {entry_bytes(0.5, {126, -126}), 2, "quantized vector entry codec"},
      {entry_bytes(0.0, {0, 1}), 2, "quantized vector entry codec"},
      {entry_bytes(-0.5, {127, 0}), 2, "quantized vector entry codec"},
      {entry_bytes(std::numeric_limits<double>::quiet_NaN(), {127, 0}), 2, "quantized vector entry codec"},
      {entry_bytes(std::numeric_limits<double>::infinity(), {127, 0}), 2, "quantized vector entry codec"},
      {entry_bytes(std::nextafter(denorm_scale, 0.0), {127, 0}), 2, "quantized vector entry codec"},
      {entry_bytes(std::nextafter(kMaxQuantizedScale, 1e300), {127, 0}), 2, "quantized vector entry codec"},
      {entry_bytes(1.0, {}), 0, "quantized vector entry codec"},
      {entry_bytes(0.5, {127, 0}, 0), 2, "exact vector locator layout"},
      {entry_bytes(0.5, {127}, 0), 2, "quantized vector entry length"},
      {entry_bytes(0.5, {127, 0, 0}), 2, "quantized vector entry length"},
      {{0, 0, 0, 1}, 2, "quantized vector entry length"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_quantized_entry(c.bytes, c.dimension);
    ASSERT_FALSE(decoded) << to_hex(c.bytes);
    EXPECT_EQ(decoded.error().display(), fmt::format("Corrupt(\"{}\")", c.text)) << to_hex(c.bytes);
  }
  // Both ends of the scale range are allowed, though one f64 step beyond either is refused above.
  // A lane of -127 counts as full magnitude just as 127 does.
  for (double scale : {denorm_scale, kMaxQuantizedScale, 1e-30}) {
    EXPECT_TRUE(decode_quantized_entry(entry_bytes(scale, {-127, 5}), 2));
  }
}

// 300 is 0x012C, the last two bytes of the prefix. The key is that prefix with the sequence
// appended, so all keys of one index share it.
TEST(QuantizedVectorKey, IndexPrefixThenSequence) {
  EXPECT_EQ(to_hex(quantized_vector_prefix(300)), "79 82 01 2C");
  EXPECT_EQ(to_hex(quantized_vector_key(300, 1)), "79 82 01 2C 81 01");
}

// The phrase may stand anywhere in the message, but all of it must be there: "historical vector
// dimension" shares only its first two words and does not match.
TEST(MentionsHistoricalVectorField, IsASubstringTest) {
  EXPECT_TRUE(mentions_historical_vector_field("historical vector field kind mismatch"));
  EXPECT_TRUE(mentions_historical_vector_field("row: historical vector field"));
  EXPECT_FALSE(mentions_historical_vector_field("historical vector dimension mismatch"));
  EXPECT_FALSE(mentions_historical_vector_field(""));
}

}  // namespace
}  // namespace dravino::engine::index::vector
