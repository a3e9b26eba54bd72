/*
 * Exercises the encoders and decoders of the fixed-width text index records: postings, norms, term
 * statistics and corpus statistics. The table tests feed hex bytes to a decoder, flatten its
 * Result into one string and compare that with the expected number or error message, so accepted
 * and refused inputs share a table. A boolean passed to some decoders decides whether a zero
 * frequency or an empty norm counts as a value. The last test feeds random bytes and accepts a
 * failure only if it is one of the known refusals.
 */
#include "core/engine/index/text/text_records.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "support/bytes.h"

namespace dravino::engine::index::text {
namespace {

using testing::from_hex;
using testing::to_hex;

// Turns a decode result into a string the case tables can hold. The error is tested first, because
// only a successful result may be dereferenced. An empty optional gives "none", which keeps it
// apart from a stored 0, and corpus statistics print as documents/tokens, so {3, 256} becomes
// "3/256".
template <typename T>
std::string record_outcome(const Result<T>& r) {
  if (!r) return r.error().message();
  if constexpr (std::is_same_v<T, std::optional<uint32_t>>) {
    return r->has_value() ? std::to_string(**r) : "none";
  } else if constexpr (std::is_same_v<T, CorpusStatistics>) {
    return std::to_string(r->documents) + "/" + std::to_string(r->tokens);
  } else {
    return std::to_string(*r);
  }
}

TEST(TextRecords, EncodingsAreBigEndian) {
  EXPECT_EQ(to_hex(encode_text_posting(0x01020304)), "01 02 03 04");
  EXPECT_EQ(to_hex(encode_text_norm(140)), "00 00 00 8C");
  EXPECT_EQ(to_hex(encode_term_statistics(0x0102)), "00 00 00 00 00 00 01 02");
  EXPECT_EQ(to_hex(CorpusStatistics{3, 0x100}.encode()), "00 00 00 00 00 00 00 03 00 00 00 00 00 00 01 00");
  // UINT64_MAX fills all eight bytes of the first field, so a narrower type anywhere on the way
  // would change the value.
  const auto corpus = CorpusStatistics{UINT64_MAX, 7}.encode();
  EXPECT_EQ(CorpusStatistics::decode(corpus), (CorpusStatistics{UINT64_MAX, 7}));
}

TEST(TextRecords, PostingValues) {
  struct Case {
    const char* hex;
    const char* point;   // without the packed feature
    const char* packed;  // with it
  };
  // The flag changes one row only: a frequency of 0 is refused without it and read as 0 with it.
  // The width must be four bytes either way, so 00 00 03 is not read as 3.
  const Case cases[] = {
      {"00 00 00 03", "3", "3"},
      {"FF FF FF FF", "4294967295", "4294967295"},
      {"00 00 00 00", "zero text posting frequency", "0"},
      {"00 00 03", "text posting frequency length", "text posting frequency length"},
      {"00 00 00 00 03", "text posting frequency length", "text posting frequency length"},
      {"", "text posting frequency length", "text posting frequency length"},
  };
  for (const Case& c : cases) {
    const auto value = from_hex(c.hex);
    EXPECT_EQ(record_outcome(decode_text_posting(value, false)), c.point) << c.hex;
    EXPECT_EQ(record_outcome(decode_text_posting(value, true)), c.packed) << c.hex;
  }
}

TEST(TextRecords, NormValues) {
  // decode_text_norm with and without an empty value allowed, then the
  // point lookup's and upkeep's reading without and with the packed feature.
  struct Case {
    const char* hex;
    const char* strict;
    const char* allowed;
    const char* point;
    const char* packed;
  };
  // Only the empty value depends on the flag. When it is not allowed, decode_text_norm refuses it
  // with a message of its own, while decode_document_length reports it like any other wrong width.
  // A norm of 0 is valid in all four readings and stays distinct from "none".
  const Case cases[] = {
      {"00 00 00 00", "0", "0", "0", "0"},
      {"00 00 01 00", "256", "256", "256", "256"},
      {"", "text norm value length", "none", "text document length", "none"},
      {"00 05", "text document length", "text document length", "text document length", "text document length"},
      {"00 00 00 00 05", "text document length", "text document length", "text document length",
       "text document length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const auto value = from_hex(c.hex);
    EXPECT_EQ(record_outcome(decode_text_norm(value, false)), c.strict);
    EXPECT_EQ(record_outcome(decode_text_norm(value, true)), c.allowed);
    EXPECT_EQ(record_outcome(decode_document_length(value, false)), c.point);
    EXPECT_EQ(record_outcome(decode_document_length(value, true)), c.packed);
  }
}

TEST(TextRecords, StatisticsValues) {
  struct Case {
    const char* hex;
    const char* result;
  };
  const Case terms[] = {
      {"00 00 00 00 00 00 00 01", "1"},
      {"FF FF FF FF FF FF FF FF", "18446744073709551615"},
      {"00 00 00 00 00 00 00 00", "zero persisted document frequency"},
      {"00 00 00 00 00 00 01", "text term statistics length"},
      {"00 00 00 00 00 00 00 00 01", "text term statistics length"},
  };
  for (const Case& c : terms) EXPECT_EQ(record_outcome(decode_term_statistics(from_hex(c.hex))), c.result) << c.hex;

  // Sixteen zero bytes are two 8-byte counts of 0, which are accepted here, unlike a document
  // frequency of 0 above.
  EXPECT_EQ(record_outcome(CorpusStatistics::decode(std::vector<uint8_t>(16, 0))), "0/0");
  EXPECT_EQ(record_outcome(CorpusStatistics::decode(std::vector<uint8_t>(15, 0))), "text corpus statistics length");
  EXPECT_EQ(record_outcome(CorpusStatistics::decode(std::vector<uint8_t>(17, 0))), "text corpus statistics length");
  EXPECT_EQ(CorpusStatistics::missing().message(), "missing text corpus statistics");
  EXPECT_EQ(CorpusStatistics::missing().kind(), Error::Kind::Corrupt);
}

TEST(TextRecords, RandomValuesDecodeOrFailCleanly) {
  const std::set<std::string> refusals = {
      "text posting frequency length", "zero text posting frequency", "text norm value length",
      "text document length",          "text term statistics length", "zero persisted document frequency",
      "text corpus statistics length",
  };
  // An ASSERT inside a lambda returns from the lambda only, so after a failure the loop still goes
  // on to the next decoder.
  const auto check = [&](const auto& r) {
    if (!r) {
      ASSERT_TRUE(r.error().kind() == Error::Kind::Corrupt && refusals.contains(r.error().message()));
    }
  };
  std::mt19937_64 rng(43);
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 19 and so cover the accepted widths 4, 8 and 16 with their neighbours.
    std::vector<uint8_t> value(rng() % 20);
    // About a third of the bytes are forced to 0. A four-byte value is then all zero roughly once
    // in 80 times, where uniform bytes would hardly ever reach the refusal of a zero frequency.
    for (auto& b : value) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    const bool flag = rng() & 1;
    check(decode_text_posting(value, flag));
    check(decode_text_norm(value, flag));
    check(decode_document_length(value, flag));
    check(decode_term_statistics(value));
    check(CorpusStatistics::decode(value));
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
