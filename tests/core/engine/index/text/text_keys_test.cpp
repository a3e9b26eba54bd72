/*
 * Pins down the byte layout of the text index keys and what their decoders accept. Keys are built
 * with the encoders and compared as hex or by order, since a scan of the tree relies on byte order
 * alone. The decoders are then given a valid prefix with a chosen or random tail, and key_outcome
 * turns each result into a string, so one table can hold both values and refusals.
 */
#include "core/engine/index/text/text_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "core/kernel/key_order.h"
#include "support/bytes.h"

namespace dravino::engine::index::text {
namespace {

using testing::from_hex;
using testing::to_hex;

// The "term " in front keeps an empty term apart from an error with an empty message.
template <typename T>
std::string key_outcome(const Result<T>& r) {
  if (!r) return r.error().message();
  // The branch must be settled at compile time, because std::to_string has no overload for a
  // string_view.
  if constexpr (std::is_same_v<T, std::string_view>) {
    return "term " + std::string(*r);
  } else {
    return std::to_string(*r);
  }
}

// After the tag byte, an integer is 0x80 plus its byte count, then its bytes from the highest: 7
// is 81 07, 300 is 82 01 2C, and zero still takes one byte, 81 00. A term is its bytes and a
// closing 00.
TEST(TextKeys, WorkedBytes) {
  EXPECT_EQ(to_hex(text_posting_key(7, "cat", 300)), "75 81 07 63 61 74 00 82 01 2C");
  EXPECT_EQ(to_hex(text_norm_key(7, 300)), "76 81 07 82 01 2C");
  EXPECT_EQ(to_hex(term_statistics_key(7, "cat")), "77 81 07 63 61 74 00");
  EXPECT_EQ(to_hex(corpus_statistics_key(7)), "78 81 07");
  EXPECT_EQ(to_hex(text_segment_key(7, "cat", 300)), "7A 81 07 63 61 74 00 82 01 2C");
  // A norm block covers 256 sequences, so sequence 300 falls in block 300 >> 8 = 1.
  EXPECT_EQ(to_hex(text_norm_block_key(7, 300 >> 8)), "7B 81 07 81 01");
  EXPECT_EQ(to_hex(text_posting_prefix(0, "cat")), "75 81 00 63 61 74 00");
  EXPECT_EQ(to_hex(text_segment_prefix(256, "cat")), "7A 82 01 00 63 61 74 00");
}

TEST(TextKeys, TermsSortByTheirBytesAndKeepTheirKeysTogether) {
  // Every key of "ab" sorts before every key of "abc", and the keys of one
  // term lie under its prefix, whatever the sequence.
  EXPECT_LT(text_posting_key(1, "ab", UINT64_MAX), text_posting_key(1, "abc", 1));
  EXPECT_LT(text_segment_key(1, "ab", UINT64_MAX), text_segment_key(1, "abc", 1));
  EXPECT_LT(term_statistics_key(1, "ab"), term_statistics_key(1, "abc"));
  // The width byte decides here: 255 is 81 FF and 256 is 82 01 00, so numeric order survives the
  // change of length.
  EXPECT_LT(text_posting_key(1, "ab", 255), text_posting_key(1, "ab", 256));
  // Bytes above 0x7F sort after ASCII.
  EXPECT_LT(term_statistics_key(1, "z"), term_statistics_key(1, "\xC3\xA9"));
  const Key prefix = text_posting_prefix(1, "ab");
  EXPECT_TRUE(kernel::has_prefix(text_posting_key(1, "ab", 9), prefix));
  // The closing 00 belongs to the prefix; without it the keys of "abc" would match the prefix of
  // "ab".
  EXPECT_FALSE(kernel::has_prefix(text_posting_key(1, "abc", 9), prefix));
  EXPECT_FALSE(kernel::has_prefix(text_posting_key(2, "ab", 9), prefix));
}

// Sequence 0 is refused in posting and norm keys but decodes in a segment key. An integer has one
// spelling only: 82 00 05 is refused because 5 fits in one byte.
TEST(TextKeys, SequenceDecodersRefuseWhatIsNotOneSequence) {
  struct Case {
    const char* tail;
    const char* posting;
    const char* norm;
    const char* segment;
  };
  const Case cases[] = {
      {"82 01 2C", "300", "300", "300"},
      {"81 00", "text posting identity/order", "text norm key identity", "0"},
      {"82 01 2C 00", "text posting identity/order", "text norm key identity", "text segment key identity"},
      {"", "truncated integer key", "truncated integer key", "truncated integer key"},
      {"82 01", "truncated integer key", "truncated integer key", "truncated integer key"},
      {"80", "integer key width", "integer key width", "integer key width"},
      {"82 00 05", "noncanonical integer key", "noncanonical integer key", "noncanonical integer key"},
  };
  const Key prefix = text_posting_prefix(7, "cat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Key key = prefix;
    const auto tail = from_hex(c.tail);
    key.insert(key.end(), tail.begin(), tail.end());
    // All three decoders get the same posting prefix, as they are told its length and are judged
    // on the tail alone.
    EXPECT_EQ(key_outcome(decode_posting_key_sequence(key, prefix.size())), c.posting);
    EXPECT_EQ(key_outcome(decode_norm_key_sequence(key, prefix.size())), c.norm);
    EXPECT_EQ(key_outcome(decode_segment_key_sequence(key, prefix.size())), c.segment);
  }
}

// The closing 00 is required, so an empty tail is refused while a lone 00 is the empty term. C3
// opens a two-byte character and is not UTF-8 on its own.
TEST(TextKeys, TermStatisticsKeyGivesItsTerm) {
  struct Case {
    const char* tail;
    const char* result;
  };
  const Case cases[] = {
      {"63 61 74 00", "term cat"},
      {"C3 A9 00", "term \xC3\xA9"},
      {"00", "term "},
      {"", "text term statistics key"},
      {"63 61 74", "text term statistics key"},
      {"FF 00", "text term statistics key is not UTF-8"},
      {"C3 00", "text term statistics key is not UTF-8"},
  };
  const Key prefix = text_key_prefix(catalog::tag::TEXT_TERM_STATS, 7);
  for (const Case& c : cases) {
    Key key = prefix;
    const auto tail = from_hex(c.tail);
    key.insert(key.end(), tail.begin(), tail.end());
    EXPECT_EQ(key_outcome(decode_term_statistics_key(key, prefix.size())), c.result) << c.tail;
  }
}

TEST(TextKeys, DecodersOfRandomTailsFailCleanly) {
  const std::set<std::string> refusals = {
      "truncated integer key",         "integer key tag",        "integer key width",
      "noncanonical integer key",      "text posting identity/order", "text norm key identity",
      "text segment key identity",     "text term statistics key", "text term statistics key is not UTF-8",
  };
  std::mt19937_64 rng(41);
  const Key prefix = text_posting_prefix(3, "t");
  for (int i = 0; i < 20000; ++i) {
    Key key = prefix;
    const size_t n = rng() % 12;
    // A quarter of the draws are forced into 0x80 to 0x89, where width bytes lie, so that more
    // tails get past the first check.
    for (size_t j = 0; j < n; ++j) key.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? 0x80 + rng() % 10 : rng()));
    for (const auto& r : {decode_posting_key_sequence(key, prefix.size()), decode_norm_key_sequence(key, prefix.size()),
                          decode_segment_key_sequence(key, prefix.size())}) {
      if (!r) {
        ASSERT_TRUE(r.error().kind() == Error::Kind::Corrupt && refusals.contains(r.error().message()))
            << r.error().display();
      }
    }
    const auto term = decode_term_statistics_key(key, prefix.size());
    if (!term) {
      ASSERT_TRUE(refusals.contains(term.error().message())) << term.error().display();
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
