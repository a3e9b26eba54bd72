/*
 * Checks how document lengths are packed into blocks of 256 sequences. The builder takes ascending
 * pairs of sequence and length, returns the open block when a pair belongs to a later one, and
 * gives up the last block through finish. A block is a format byte, a 32-byte presence bitmap and
 * one varint per present document. The decoder returns positions, so a sequence is block * 256 +
 * position. The tests fix the bytes by hand, then the refusals, then try random and damaged
 * blocks.
 */
#include "core/engine/index/text/norm_block.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "support/bytes.h"

namespace dravino::engine::index::text {
namespace {

using testing::from_hex;
using testing::to_hex;

std::string zeros(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += " 00";
  return out;
}

// "position:length ..." or the refusal.
std::string decoded(std::span<const uint8_t> value) {
  // The stale entry shows that the decoder replaces what the vector held: a 1:1 left in the text
  // would fail the comparison.
  std::vector<NormEntry> out{{1, 1}};
  auto r = decode_norm_block(value, out);
  if (!r) return r.error().message();
  std::string text;
  for (const NormEntry& e : out) text += std::to_string(e.position) + ":" + std::to_string(e.length) + " ";
  return text;
}

TEST(NormBlock, WorkedEncoding) {
  NormBlockBuilder builder;
  ASSERT_EQ(builder.push(256, 3), std::nullopt);
  ASSERT_EQ(builder.push(300, 140), std::nullopt);
  auto block = builder.finish();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->block, uint64_t{1});
  // 300 is position 44 of block 1: bit 4 of bitmap byte 5, since 5 * 8 + 4 = 44, hence the 10.
  // Length 140 is the varint 8C 01, 12 + 128. The size is 1 + 32 + 1 + 2 = 36.
  EXPECT_EQ(to_hex(block->bytes), "01 01 00 00 00 00 10" + zeros(26) + " 03 8C 01");
  EXPECT_EQ(block->bytes.size(), size_t{36});
  EXPECT_EQ(decoded(block->bytes), "0:3 44:140 ");
  EXPECT_TRUE(builder.empty());
}

TEST(NormBlock, BuilderCutsBlocksAndChecksOrder) {
  NormBlockBuilder builder;
  EXPECT_EQ(builder.finish().error().message(), "empty text norm block");
  EXPECT_EQ(builder.push(0, 1).error().message(), "text norm block sequence bounds");
  ASSERT_EQ(builder.push(255, 0), std::nullopt);
  auto cut = builder.push(256, 9);
  ASSERT_TRUE(cut && *cut);
  EXPECT_EQ((*cut)->block, uint64_t{0});
  EXPECT_EQ(decoded((*cut)->bytes), "255:0 ");
  // A refused pair leaves the open block as it was: the next cut still holds length 9 at position
  // 0 alone.
  EXPECT_EQ(builder.push(256, 1).error().message(), "text norm block sequences must ascend");
  EXPECT_EQ(builder.push(100, 1).error().message(), "text norm block sequences must ascend");
  // A block far ahead: the open block is cut, the gap writes nothing.
  cut = builder.push(UINT64_MAX, UINT32_MAX);
  ASSERT_TRUE(cut && *cut);
  EXPECT_EQ(decoded((*cut)->bytes), "0:9 ");
  auto last = builder.finish();
  EXPECT_EQ(last->block, UINT64_MAX >> 8);
  EXPECT_EQ(decoded(last->bytes), "255:4294967295 ");
}

TEST(NormBlock, DecoderRefusals) {
  const std::string bitmap_first_and_last = "01 01" + zeros(30) + " 80";
  struct Case {
    std::string hex;
    const char* result;
  };
  // The bitmap promises two lengths. One byte is too few at once; 80 01 passes that count, but the
  // first varint, 128, takes both bytes and the second finds none. 80 80 80 80 10 is 2^32, one
  // more than a length can hold.
  const Case cases[] = {
      {bitmap_first_and_last + " 00 05", "0:0 255:5 "},
      {"", "empty text norm block"},
      {"02" + zeros(32) + " 01", "unknown text norm block format"},
      {"01" + zeros(31), "text norm block bitmap is truncated"},
      {"01" + zeros(32), "text norm block presents no document"},
      {bitmap_first_and_last + " 05", "text norm block presence exceeds its bytes"},
      {bitmap_first_and_last + " 05 06 07", "text norm block has trailing bytes"},
      {bitmap_first_and_last + " 80 01", "text segment varint is truncated"},
      {bitmap_first_and_last + " 80 00 01", "text segment varint is not minimal"},
      {bitmap_first_and_last + " 80 80 80 80 10 01", "text norm block length bounds"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(from_hex(c.hex)), c.result) << c.hex;
}

TEST(NormBlock, RandomDocumentsRoundTrip) {
  std::mt19937_64 rng(59);
  for (int round = 0; round < 50; ++round) {
    std::map<uint64_t, uint32_t> documents;
    uint64_t s = rng() % 1000;
    for (int i = 0; i < 400; ++i) {
      // About one step in four jumps by up to 600, past whole blocks; the 1 keeps sequences
      // ascending and above 0.
      s += 1 + (rng() % 4 == 0 ? rng() % 600 : 0);
      documents[s] = static_cast<uint32_t>(rng() % 3 == 0 ? rng() : rng() % 100);
    }
    std::map<uint64_t, uint32_t> seen;
    std::vector<NormEntry> out;
    const auto read_block = [&](const EncodedBlock& block) {
      ASSERT_TRUE(decode_norm_block(block.bytes, out));
      for (const NormEntry& e : out) seen[block.block * 256 + e.position] = e.length;
    };
    NormBlockBuilder builder;
    for (const auto& [sequence, length] : documents) {
      auto cut = builder.push(sequence, length);
      ASSERT_TRUE(cut);
      if (*cut) read_block(**cut);
    }
    read_block(*builder.finish());
    ASSERT_EQ(seen, documents);
  }
}

TEST(NormBlock, RandomAndTruncatedBytesFailCleanly) {
  const std::set<std::string> refusals = {
      "text segment varint is truncated",
      "text segment varint is not minimal",
      "text segment varint overflows 64 bits",
      "empty text norm block",
      "unknown text norm block format",
      "text norm block bitmap is truncated",
      "text norm block presents no document",
      "text norm block presence exceeds its bytes",
      "text norm block length bounds",
      "text norm block has trailing bytes",
  };
  NormBlockBuilder builder;
  for (uint64_t s : {1, 2, 40, 41, 200, 255}) ASSERT_TRUE(builder.push(s, static_cast<uint32_t>(s * 1000)));
  const auto valid = builder.finish()->bytes;
  std::vector<NormEntry> out;
  // The bitmap fixes how many lengths follow, so no proper prefix of a block may decode.
  for (size_t n = 0; n < valid.size(); ++n) {
    auto r = decode_norm_block(std::span(valid).first(n), out);
    ASSERT_FALSE(r) << n;
    ASSERT_TRUE(refusals.contains(r.error().message())) << r.error().message();
  }
  std::mt19937_64 rng(61);
  for (int i = 0; i < 50000; ++i) {
    std::vector<uint8_t> value = valid;
    if (i % 2 == 0) {
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) value[rng() % value.size()] = static_cast<uint8_t>(rng());
    } else {
      // About half of the bytes are forced to zero so that the bitmap claims fewer documents, and
      // the first byte is the known format, which lets decoding get past the early refusals.
      value.resize(rng() % 48);
      for (auto& b : value) b = static_cast<uint8_t>(rng() % 2 ? 0 : rng());
      if (!value.empty()) value[0] = 0x01;
    }
    auto r = decode_norm_block(value, out);
    if (!r) {
      ASSERT_TRUE(refusals.contains(r.error().message())) << r.error().message();
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
