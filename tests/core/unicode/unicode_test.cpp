/*
 * Checks token classes, case mapping, white-space trimming and ill-formed input against tables of
 * expected results, then sweeps the code space to count what the lookups contain. Expected values
 * are mostly written as code points and turned into UTF-8 by one helper, because the functions
 * under test return or take bytes. The per-character lookups are tested before the whole-text
 * functions, where context such as the final sigma matters. The closing sweep catches table
 * changes that the hand-picked characters would miss.
 */
#include "core/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/unicode/utf8_chars.h"

namespace dravino::unicode {
namespace {

// An empty input gives an empty string, which the mapping tests rely on: it equals what a lookup
// returns for a character that maps to itself.
std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

TEST(UnicodeTest, TokenCharacters) {
  struct Case {
    char32_t cp;
    bool token;
  };
  const Case cases[] = {
      {U'0', true},     {U'9', true},     {U'A', true},     {U'z', true},      {U'_', false},
      {U'\'', false},   {U'.', false},    {U' ', false},    {0x7F, false},     {0x80, false},
      {0x00AA, true},   {0x00B2, true},   {0x00B5, true},   {0x00D7, false},   {0x0345, true},
      {0x0301, false},  {0x0307, false},  {0x0663, true},   {0x2160, true},    {0x24B6, true},
      {0x24EA, true},   {0x4E00, true},   {0x3000, false},  {0x00A0, false},   {0x1F600, false},
      {0xFFFD, false},  {0x323B0, true},  {0xA7CE, true},   {0x10FFFF, false}, {0xD800, false},
  };
  // The cast makes the failure message print the code point as a hexadecimal number.
  for (const Case& c : cases) EXPECT_EQ(is_token_char(c.cp), c.token) << std::hex << "U+" << uint32_t(c.cp);
}

TEST(UnicodeTest, DefaultCaseMappingsOfSingleCodePoints) {
  struct Case {
    char32_t cp;
    std::u32string lower;  // empty: maps to itself
    std::u32string upper;
  };
  const Case cases[] = {
      {U'A', U"a", U""},
      {U'a', U"", U"A"},
      {U'5', U"", U""},
      {0x0130, U"\u0069\u0307", U""},  // the one lowercase mapping to two code points
      {0x03A3, U"\u03C3", U""},        // no final-sigma rule per code point
      {0x03C2, U"", U"\u03A3"},
      {0x1E9E, U"\u00DF", U""},
      {0x212A, U"k", U""},
      {0x00DF, U"", U"SS"},            // lower-casing is not case folding
      {0xFB03, U"", U"FFI"},
      {0x0390, U"", U"\u0399\u0308\u0301"},
      {0x0345, U"", U"\u0399"},
      {0x2160, U"\u2170", U""},
      {0x24B6, U"\u24D0", U""},
      {0x0663, U"", U""},
      {0x00B2, U"", U""},
      {0x10400, U"\U00010428", U""},
      {0xA7CE, U"\uA7CF", U""},        // new in Unicode 17.0.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << uint32_t(c.cp));
    // The two interfaces report an unchanged character differently: the lookup returns empty,
    // while the push function appends the character itself. For U'5' both lookups give "" and both
    // pushes give "5".
    EXPECT_EQ(lowercase_of(c.cp), utf8(c.lower));
    EXPECT_EQ(uppercase_of(c.cp), utf8(c.upper));
    std::string lower, upper;
    push_lowercase(c.cp, lower);
    push_uppercase(c.cp, upper);
    EXPECT_EQ(lower, c.lower.empty() ? utf8(std::u32string(1, c.cp)) : utf8(c.lower));
    EXPECT_EQ(upper, c.upper.empty() ? utf8(std::u32string(1, c.cp)) : utf8(c.upper));
  }
}

TEST(UnicodeTest, LowerTextWithAndWithoutFinalSigma) {
  struct Case {
    std::u32string text;
    std::u32string with_rule;
    std::u32string without_rule;
  };
  const Case cases[] = {
      {U"ΟΔΟΣ", U"οδος", U"οδοσ"},
      {U"ΟΔΟΣ ΟΔΟΣ.", U"οδος οδος.", U"οδοσ οδοσ."},
      {U"Σ", U"σ", U"σ"},                // nothing cased before it
      {U"ΑΣΑ", U"ασα", U"ασα"},          // a cased letter follows
      {U"Α'Σ", U"α'ς", U"α'σ"},          // the apostrophe is case-ignorable
      {U"ΑΣ'Α", U"ασ'α", U"ασ'α"},       // ... on both sides
      {U"1Σ", U"1σ", U"1σ"},             // digits are not cased
      {U"ΑΣ1", U"ας1", U"ασ1"},          // ... and end the look-ahead
      {U"ΑΣΣ", U"ασς", U"ασσ"},
      {U"İSTANBUL", U"i\u0307stanbul", U"i\u0307stanbul"},
      {U"STRAẞE", U"straße", U"straße"},
      {U"@AZ[`az{", U"@az[`az{", U"@az[`az{"},  // the letters' ASCII neighbours stay
      {U"AΣ", U"aς", U"aσ"},                    // a cased ASCII letter before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    // The flag alone decides the sigma's form. In "ΑΣΣ" the first sigma has a cased letter after
    // it and stays σ, while the second ends the word and becomes ς; with the flag off both become
    // σ.
    EXPECT_EQ(lower_text(utf8(c.text), true), utf8(c.with_rule));
    EXPECT_EQ(lower_text(utf8(c.text), false), utf8(c.without_rule));
  }
}

TEST(UnicodeTest, UpperText) {
  EXPECT_EQ(upper_text("straße ﬃ"), "STRASSE FFI");
  // Output can be longer than input: the first character becomes three code points. The digraph
  // must map to its full uppercase form, not its titlecase one.
  EXPECT_EQ(upper_text(utf8(U"ΐ ς ǆ")), utf8(U"\u0399\u0308\u0301 Σ Ǆ"));
  EXPECT_EQ(upper_text(""), "");
}

TEST(UnicodeTest, IllFormedBytesPassThroughCaseMapping) {
  // The byte C3 lacks its continuation, FF can never occur in UTF-8, and E2 82 is cut off by the
  // end. The literal is split before B because B is a hexadecimal digit and would otherwise join
  // the escape.
  const std::string text = "A\xC3(\xFF" "B\xE2\x82";
  EXPECT_EQ(lower_text(text, true), "a\xC3(\xFF" "b\xE2\x82");
  EXPECT_EQ(upper_text("a\x80z"), "A\x80Z");
  // An ill-formed byte is neither cased nor case-ignorable.
  EXPECT_EQ(lower_text("\xFF\xCE\xA3", true), "\xFF\xCF\x83");
  // The byte FF ends the look-ahead, so the sigma CE A3 counts as final and becomes CF 82 although
  // a cased letter stands further on.
  EXPECT_EQ(lower_text("A\xCE\xA3\xFF" "B", true), "a\xCF\x82\xFF" "b");
}

TEST(UnicodeTest, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space(utf8(U"\u00A0\t 12:30\u3000\u2029\n")), "12:30");
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  EXPECT_EQ(trim_white_space(utf8(U" \u2003 ")), "");
  EXPECT_EQ(trim_white_space(""), "");
  // Not White_Space: zero width space, the Mongolian vowel separator, NUL.
  EXPECT_EQ(trim_white_space(utf8(U"\u200Bx\u180E")), utf8(U"\u200Bx\u180E"));
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(trim_white_space(std::string_view("\0x", 2)), std::string_view("\0x", 2));
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

// Re-derives every table's size from the lookups alone, over all code
// points, so that a regeneration that drifts from the pinned data fails.
TEST(UnicodeTest, TableSizesMatchTheCharacterDatabase) {
  // Counts members and unbroken runs of them, so code points must be added in ascending order
  // without gaps. The answers no, yes, yes, no, yes give three code points in two ranges.
  struct Tally {
    size_t code_points = 0;
    size_t ranges = 0;
    bool previous = false;
    void add(bool in) {
      if (in) {
        ++code_points;
        if (!previous) ++ranges;
      }
      previous = in;
    }
  };
  Tally token, white, cased, ignorable;
  size_t lower = 0, lower_multi = 0, upper = 0, upper_multi = 0;
  // The sweep includes the surrogates, so every lookup must accept them too.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    token.add(is_token_char(cp));
    white.add(is_white_space(cp));
    cased.add(is_cased(cp));
    ignorable.add(is_case_ignorable(cp));
    if (const std::string_view l = lowercase_of(cp); !l.empty()) {
      ++lower;
      if (char_count(l) > 1) ++lower_multi;
      // Empty already means "maps to itself", so a stored mapping equal to its own character would
      // be a redundant entry.
      EXPECT_NE(l, utf8(std::u32string(1, cp)));
    }
    if (const std::string_view u = uppercase_of(cp); !u.empty()) {
      ++upper;
      if (char_count(u) > 1) ++upper_multi;
    }
  }
  // These totals belong to one version of the Unicode data and have to change together with the
  // tables.
  EXPECT_EQ(lower, 1488u);
  EXPECT_EQ(lower_multi, 1u);
  EXPECT_EQ(upper, 1580u);
  EXPECT_EQ(upper_multi, 102u);
  EXPECT_EQ(token.ranges, 844u);
  EXPECT_EQ(token.code_points, 149106u);
  EXPECT_EQ(white.ranges, 10u);
  EXPECT_EQ(white.code_points, 25u);
  EXPECT_EQ(cased.ranges, 158u);
  EXPECT_EQ(cased.code_points, 4632u);
  EXPECT_EQ(ignorable.ranges, 464u);
  EXPECT_EQ(ignorable.code_points, 2794u);
}

}  // namespace
}  // namespace dravino::unicode
