/*
 * Pins down the byte form of a text segment and the behaviour of its builder and decoder. Postings
 * go into a TextSegmentBuilder in ascending order, finish yields the bytes and empties the builder
 * for the next segment, and decode_text_segment turns the bytes back into postings and returns the
 * last sequence. Two helpers serve the tests: one encodes a posting list, the other prints the
 * decoded postings or the refusal. Hand-made bytes, truncations and random damage check that a
 * failing decode reports a known refusal.
 */
#include "core/engine/index/text/text_segment.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "support/bytes.h"

namespace dravino::engine::index::text {
namespace {

using testing::from_hex;
using testing::to_hex;

// Builds one segment from the postings, which must ascend and must not be empty. A failed finish
// is recorded as a test failure and gives an empty vector, so the caller never dereferences an
// error.
std::vector<uint8_t> encode(const std::vector<Posting>& postings) {
  TextSegmentBuilder builder;
  for (const Posting& p : postings) EXPECT_TRUE(builder.append(p.sequence, p.frequency));
  auto segment = builder.finish();
  EXPECT_TRUE(segment);
  EXPECT_TRUE(builder.empty());
  return segment ? segment->bytes : std::vector<uint8_t>{};
}

// The decoded postings as "seq:freq ..." with the last sequence, or the
// refusal.
std::string decoded(std::span<const uint8_t> value) {
  // The vector starts with a stale posting. If the decoder appended instead of replacing the
  // contents, "99:99" would show up in front of the expected text.
  std::vector<Posting> out{{99, 99}};
  auto last = decode_text_segment(value, out);
  if (!last) return last.error().message();
  std::string text;
  for (const Posting& p : out) text += std::to_string(p.sequence) + ":" + std::to_string(p.frequency) + " ";
  return text + "last " + std::to_string(*last);
}

TEST(TextVarint, ReadsOnlyTheShortestForm) {
  struct Case {
    const char* hex;
    const char* result;
  };
  // Each byte carries seven bits, lowest group first, and 80 marks that another byte follows: AC
  // 02 is 44 + 2 * 128 = 300. Nine bytes hold 63 bits, so a tenth may only add bit 63. There 01
  // completes UINT64_MAX, 00 is a needless byte and 02 overflows.
  const Case cases[] = {
      {"00", "0"},
      {"AC 02", "300"},
      {"FF FF FF FF FF FF FF FF FF 01", "18446744073709551615"},
      {"80 00", "text segment varint is not minimal"},
      {"FF FF FF FF FF FF FF FF FF 00", "text segment varint is not minimal"},
      {"FF FF FF FF FF FF FF FF FF 02", "text segment varint overflows 64 bits"},
      {"FF FF FF FF FF FF FF FF FF 81 01", "text segment varint overflows 64 bits"},
      {"", "text segment varint is truncated"},
      {"80 80", "text segment varint is truncated"},
  };
  for (const Case& c : cases) {
    const auto bytes = from_hex(c.hex);
    size_t position = 0;
    auto v = read_text_varint(bytes, position);
    EXPECT_EQ(v ? std::to_string(*v) : v.error().message(), c.result) << c.hex;
    if (v) {
      // The read must leave the position just past the varint, and text_varint_size must predict
      // the same length.
      EXPECT_EQ(position, bytes.size()) << c.hex;
      EXPECT_EQ(text_varint_size(*v), bytes.size()) << c.hex;
    }
  }
}

TEST(TextSegment, WorkedEncodings) {
  // The bytes are format 01, count 3, last sequence 300 (AC 02), then a delta and a frequency for
  // each posting. The deltas are 5, 2 and 293, the last written A5 02 = 37 + 2 * 128.
  EXPECT_EQ(to_hex(encode({{5, 1}, {7, 2}, {300, 1}})), "01 03 AC 02 05 01 02 02 A5 02 01");
  EXPECT_EQ(to_hex(encode({{1, 1}})), "01 01 01 01 01");
  EXPECT_EQ(decoded(from_hex("01 03 AC 02 05 01 02 02 A5 02 01")), "5:1 7:2 300:1 last 300");
  // The largest sequence and frequency survive the round trip.
  const auto extreme = encode({{UINT64_MAX - 1, 1}, {UINT64_MAX, UINT32_MAX}});
  EXPECT_EQ(decoded(extreme), "18446744073709551614:1 18446744073709551615:4294967295 last 18446744073709551615");
}

TEST(TextSegment, DecoderRefusals) {
  struct Case {
    const char* hex;
    const char* refusal;
  };
  // Most rows break one rule of the layout shown above. A count of 3 with two bytes left is
  // refused up front, while a count of 2 with two bytes left passes that check and runs out in the
  // second posting. A delta of 0 is refused even for the first posting, so sequence 0 cannot be
  // stored.
  const Case cases[] = {
      {"", "empty text segment"},
      {"02 01 01 01 01", "unknown text segment format"},
      {"01", "text segment varint is truncated"},
      {"01 00 01", "empty text segment header"},
      {"01 01 00 01 01", "empty text segment header"},
      {"01 03 05 01 01", "text segment count exceeds its bytes"},
      {"01 02 05 01 01", "text segment varint is truncated"},
      {"01 01 05 00 01", "text segment sequences do not ascend"},
      {"01 02 05 05 01 00 01", "text segment sequences do not ascend"},
      {"01 01 01 01 00", "text segment term frequency bounds"},
      {"01 01 01 01 80 80 80 80 10", "text segment term frequency bounds"},  // 2^32
      {"01 01 01 01 01 00", "text segment has trailing bytes"},
      {"01 01 02 01 01", "text segment last sequence disagrees with its postings"},
      {"01 01 05 85 00 01", "text segment varint is not minimal"},
      // Two deltas summing past the largest sequence.
      {"01 02 01 FF FF FF FF FF FF FF FF FF 01 01 01 01", "text segment sequence overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(from_hex(c.hex)), c.refusal) << c.hex;
}

TEST(TextSegment, BuilderChecks) {
  TextSegmentBuilder builder;
  EXPECT_EQ(builder.finish().error().message(), "empty text segment");
  ASSERT_EQ(builder.append(300, 2), size_t{3});  // AC 02 02
  EXPECT_EQ(builder.append(300, 1).error().message(), "text segment postings must ascend");
  EXPECT_EQ(builder.append(299, 1).error().message(), "text segment postings must ascend");
  ASSERT_TRUE(builder.append(301, 1));
  // The count is 2 and the last sequence 301 (AD 02), so the two refused appends left nothing
  // behind in the builder.
  EXPECT_EQ(to_hex(builder.finish()->bytes), "01 02 AD 02 AC 02 02 01 01");
  // A finished builder counts its deltas from 0 again.
  ASSERT_TRUE(builder.append(7, 1));
  EXPECT_EQ(builder.finish()->last_sequence, uint64_t{7});
}

TEST(TextSegment, SizeBoundCutsTwoThousandPostingsAt1789) {
  std::vector<EncodedSegment> segments;
  TextSegmentBuilder builder;
  for (uint64_t s = 1; s <= 2000; ++s) {
    // The fit must be asked before the append. Once posting s no longer fits, the segment is
    // finished, which empties the builder, and s becomes the first posting of the next one.
    if (!builder.fits(s, 1)) segments.push_back(*builder.finish());
    ASSERT_TRUE(builder.append(s, 1));
  }
  // The loop only cuts when a posting does not fit, so the last postings are still in the builder
  // here.
  segments.push_back(*builder.finish());
  ASSERT_EQ(segments.size(), size_t{2});
  std::vector<Posting> out;
  EXPECT_EQ(decode_text_segment(segments[0].bytes, out), uint64_t{1789});
  // Each posting here takes two bytes, delta 1 and frequency 1. With five header bytes, 1789
  // postings make 5 + 3578 = 3583 bytes, and one more would make 3585.
  EXPECT_EQ(out.size(), size_t{1789});
  EXPECT_LE(segments[0].bytes.size(), kMaxSegmentBytes);
  EXPECT_EQ(decode_text_segment(segments[1].bytes, out), uint64_t{2000});
  EXPECT_EQ(out.size(), size_t{211});
  EXPECT_EQ(out.front().sequence, uint64_t{1790});
}

TEST(TextSegment, RandomRoundTrips) {
  std::mt19937_64 rng(47);
  for (int i = 0; i < 300; ++i) {
    std::vector<Posting> postings;
    uint64_t s = 0;
    const size_t n = 1 + rng() % 200;
    for (size_t j = 0; j < n; ++j) {
      const uint64_t room = UINT64_MAX - s;
      if (room == 0) break;
      // The random shift spreads the large steps over all magnitudes, so deltas of many varint
      // lengths occur.
      const uint64_t step = rng() % 3 == 0 ? rng() >> (rng() % 64) : 1 + rng() % 300;
      // The step added lies between 1 and room, so the sequences strictly ascend and cannot wrap
      // past UINT64_MAX.
      s += 1 + step % room;
      postings.push_back({s, static_cast<uint32_t>(rng() % 2 ? 1 + rng() % 5 : std::max<uint64_t>(1, rng() >> 32))});
    }
    std::vector<Posting> out;
    ASSERT_EQ(decode_text_segment(encode(postings), out), postings.back().sequence);
    ASSERT_EQ(out, postings);
  }
}

TEST(TextSegment, RandomAndTruncatedBytesFailCleanly) {
  const std::set<std::string> refusals = {
      "text segment varint is truncated",
      "text segment varint is not minimal",
      "text segment varint overflows 64 bits",
      "empty text segment",
      "unknown text segment format",
      "empty text segment header",
      "text segment count exceeds its bytes",
      "text segment sequences do not ascend",
      "text segment sequence overflow",
      "text segment term frequency bounds",
      "text segment has trailing bytes",
      "text segment last sequence disagrees with its postings",
  };
  std::mt19937_64 rng(53);
  const auto valid = encode({{5, 1}, {7, 2}, {300, 1}, {1ull << 40, 70000}});
  std::vector<Posting> out;
  // Every proper prefix must fail, the empty one included: the header promises four postings, and
  // a cut loses at least part of one.
  for (size_t n = 0; n < valid.size(); ++n) {
    auto r = decode_text_segment(std::span(valid).first(n), out);
    ASSERT_FALSE(r) << n;
    ASSERT_TRUE(refusals.contains(r.error().message())) << r.error().message();
  }
  for (int i = 0; i < 50000; ++i) {
    std::vector<uint8_t> value;
    if (i % 2 == 0) {
      value = valid;
      // The bound is drawn again on each check, but it is at least 1 and at most 3, so one to
      // three bytes are overwritten.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) value[rng() % value.size()] = static_cast<uint8_t>(rng());
    } else {
      value.resize(rng() % 24);
      for (auto& b : value) b = static_cast<uint8_t>(rng());
      // Half of the non-empty values get the known format byte. Otherwise nearly all would be
      // refused at the first byte and the later checks would hardly run.
      if (!value.empty() && rng() % 2) value[0] = 0x01;
    }
    auto r = decode_text_segment(value, out);
    if (!r) {
      ASSERT_TRUE(refusals.contains(r.error().message())) << r.error().message();
    }
  }
  // A count far beyond the value's bytes reserves nothing for it.
  EXPECT_EQ(decoded(from_hex("01 FF FF FF FF FF FF FF FF 7F 01 01 01")), "text segment count exceeds its bytes");
}

}  // namespace
}  // namespace dravino::engine::index::text
