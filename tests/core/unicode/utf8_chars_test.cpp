/*
 * Tests decoding, encoding, counting and lossy conversion of UTF-8, first on fixed byte strings
 * and then on random mixtures. The functions share one notion of a character: a well-formed
 * sequence, or a run of ill-formed bytes that decodes as a single replacement character. The
 * random test takes the forward decoder's steps as its reference and holds the other functions to
 * them, so the fixed cases for that decoder carry the rest.
 */
#include "core/unicode/utf8_chars.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode/utf8.h"

namespace dravino::unicode {
namespace {

TEST(Utf8CharsTest, DecodesWellFormedAndIllFormedSequences) {
  struct Case {
    std::string bytes;
    char32_t cp;
    uint32_t size;
    bool valid;
  };
  // An ill-formed character spans the bytes that could still have begun a well-formed one. E2 82
  // could, so its size is 2; after E0 the byte 80 is not allowed, so E0 stands alone with size 1
  // and the bytes behind it are left for the next call.
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", kReplacementChar, 1, false},            // stray continuation
      {"\xC0\xAF", kReplacementChar, 1, false},        // overlong lead
      {"\xE0\x80\x80", kReplacementChar, 1, false},    // overlong second byte
      {"\xED\xA0\x80", kReplacementChar, 1, false},    // surrogate
      {"\xF4\x90\x80\x80", kReplacementChar, 1, false},  // above U+10FFFF
      {"\xE2\x82", kReplacementChar, 2, false},        // truncated at the end
      {"\xE2\x82" "a", kReplacementChar, 2, false},    // truncated before a new character
      {"\xF0\x9F\x98", kReplacementChar, 3, false},
      {"\xFF", kReplacementChar, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const DecodedChar d = decode_char(c.bytes, 0);
    EXPECT_EQ(d.cp, c.cp);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.valid, c.valid);
  }
}

TEST(Utf8CharsTest, EncodesEveryLength) {
  std::string out;
  // One character for each encoded length from one to four bytes; the casts give the list a single
  // element type.
  for (char32_t cp : {U'a', char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600)}) append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8CharsTest, CountsAndOffsetsAreInCharacters) {
  const std::string text = "h\xC3\xA9llo";
  EXPECT_EQ(char_count(text), 5u);
  EXPECT_EQ(char_offset(text, 0), 0u);
  // The é fills bytes 1 and 2, so the character with index 2 starts at byte 3.
  EXPECT_EQ(char_offset(text, 2), 3u);
  EXPECT_EQ(char_offset(text, 5), text.size());
  // An index past the last character is clamped to the end, whereas the boundary test below
  // answers false for a position past it.
  EXPECT_EQ(char_offset(text, 99), text.size());
  EXPECT_TRUE(is_char_boundary(text, 1));
  EXPECT_FALSE(is_char_boundary(text, 2));
  EXPECT_TRUE(is_char_boundary(text, text.size()));
  EXPECT_FALSE(is_char_boundary(text, text.size() + 1));
  EXPECT_EQ(char_count(""), 0u);
}

TEST(Utf8CharsTest, LossyTextReplacesEachIllFormedCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},          // a truncated sequence is one character
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte
      {"x\xF0\x9F\x98", "x\xEF\xBF\xBD"},             // truncated at the end
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(lossy_utf8(bytes), expected) << testing::PrintToString(bytes);
  }
}

// Random byte strings mixing well-formed characters with ill-formed ones:
// the forward walk, the backward walk and the boundary test agree, the first
// ill-formed character is the fault the validator reports, a well-formed
// text re-encodes to itself, and the lossy text is the characters re-encoded.
TEST(Utf8CharsTest, WalksAgreeOnRandomText) {
  // Neighbouring fragments can join into something well-formed: C3 followed by 80 is one valid
  // character. The expected values therefore come from decoding the finished text, not from the
  // list of fragments.
  const std::vector<std::string> fragments = {
      "a", "Z", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xBF\xBF", "\xC3",
      "\xE2\x82", "\xF0\x9F", "\xED\xA0\x80", "\xC0\xAF", "\xFF", "\xF4\x90\x80\x80"};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < n; ++i) text += fragments[rng() % fragments.size()];
    SCOPED_TRACE(testing::PrintToString(text));

    std::vector<size_t> starts;
    std::string reencoded, lossy;
    std::optional<DecodedChar> first_bad;
    size_t first_bad_at = 0;
    for (size_t pos = 0; pos < text.size();) {
      starts.push_back(pos);
      const DecodedChar d = decode_char(text, pos);
      // A size of zero would keep the loop at the same position forever, so the test stops here.
      ASSERT_GE(d.size, 1u);
      append_utf8(lossy, d.cp);
      if (d.valid) {
        append_utf8(reencoded, d.cp);
      } else if (!first_bad) {
        first_bad = d;
        first_bad_at = pos;
      }
      pos += d.size;
    }
    const auto fault = find_utf8_fault(text);
    // This has to stop the test on a mismatch, because first_bad is dereferenced below whenever a
    // fault was reported.
    ASSERT_EQ(fault.has_value(), first_bad.has_value());
    if (fault) {
      EXPECT_EQ(fault->valid_up_to, first_bad_at);
      // The validator may report a fault without a length; then only its position is compared.
      if (fault->error_len) {
        EXPECT_EQ(*fault->error_len, first_bad->size);
      }
    } else {
      EXPECT_EQ(reencoded, text);
    }
    EXPECT_EQ(char_count(text), starts.size());
    EXPECT_EQ(lossy_utf8(text), lossy);

    std::vector<size_t> back;
    for (size_t end = text.size(); end > 0;) {
      const DecodedChar d = decode_char_before(text, end);
      end -= d.size;
      // The backward walk finds the last character first, so inserting at the front yields the
      // ascending order of starts.
      back.insert(back.begin(), end);
    }
    EXPECT_EQ(back, starts);

    size_t next = 0;
    for (size_t pos = 0; pos <= text.size(); ++pos) {
      // Once the starts are used up, only the end of the text is a boundary. For C3 A9 the starts
      // are {0}, so positions 0, 1 and 2 expect true, false, true; an empty text expects true at
      // 0.
      const bool boundary = next < starts.size() ? pos == starts[next] : pos == text.size();
      EXPECT_EQ(is_char_boundary(text, pos), boundary) << pos;
      if (boundary && next < starts.size()) ++next;
    }
  }
}

}  // namespace
}  // namespace dravino::unicode
