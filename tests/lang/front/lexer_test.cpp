/*
 * Runs short texts through tokenize and checks the tokens, their payloads and the byte offsets of
 * faults. Most tests are tables: a row holds a text and what it must give, and the loop prints the
 * text when a row fails. Splitting is compared through one rendered string, while numbers,
 * parameters and strings are read from the token itself, because rendering hides their flags and
 * exact values. A successful token list ends with an End token, which the rendering leaves out and
 * the size checks count.
 */
#include "lang/front/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dravino::lang::front {
namespace {

// Tokens as messages name them, separated by " | ", without the End.
std::string lex(std::string_view text) {
  auto tokens = tokenize(text);
  // A lexer error becomes part of the returned string, so a row that fails to tokenize shows its
  // message in the comparison.
  if (!tokens) return "error: " + tokens.error().display();
  std::string out;
  for (size_t i = 0; i < tokens->size(); ++i) {
    const Token t = (*tokens)[i];
    if (t.kind == TokenKind::End) break;
    if (!out.empty()) out += " | ";
    out += describe_token(t);
  }
  return out;
}

TEST(Lexer, SplitsLexemes) {
  struct Case {
    std::string_view text;
    std::string_view tokens;
  };
  const Case cases[] = {
      {"SELECT\"a\"\"b\"", "SELECT | \"a\"b\""},
      {"'it''s' ''", "'it's' | ''"},
      {"E'x'", "E | 'x'"},
      {"<<", "< | <"},
      {"=>", "= | >"},
      {"<=> <-> <#> <+> ->> #>> || && :: @@ @>", "<=> | <-> | <#> | <+> | ->> | #>> | || | && | :: | @@ | @>"},
      {"<+ <- != <> ! | & : -> #> ~ ? ^ % [ ] { }", "< | + | <- | <> | <> | ! | | | & | : | -> | #> | ~ | ? | ^ | % | [ | ] | { | }"},
      {"a--x\nb", "a | b"},
      {"a -- to the end", "a"},
      {"/* a /* b */ c */", "c | * | /"},
      {"/**/x", "x"},
      {"1..2", "1 | 0.2"},
      {"t.5", "t | 0.5"},
      {"1e", "1 | e"},
      {"1e+", "1 | e | +"},
      {"1e3 2.0 .5", "1000 | 2 | 0.5"},
      {"$1a", "$1 | a"},
      {"café", "café"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, EndOffsetAndKinds) {
  auto tokens = tokenize("SELECT 1 ");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 3u);
  EXPECT_EQ(tokens->back().kind, TokenKind::End);
  // End stands at the length of the text, trailing space included: six letters, a space, a digit
  // and a space make 9.
  EXPECT_EQ(tokens->back().offset, 9u);

  auto empty = tokenize(" \t\r\n\f");
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ(empty->back().offset, 5u);

  auto quoted = tokenize("\"select\" 'x'");
  ASSERT_TRUE(quoted);
  EXPECT_EQ((*quoted)[0].kind, TokenKind::QuotedIdent);
  EXPECT_EQ((*quoted)[1].kind, TokenKind::Str);
  // A quoted name has no upper-case form, which keeps `"select"` from being taken for the keyword.
  // For bare words only ASCII letters are raised, so the é below stays as written.
  EXPECT_FALSE(upper_identifier((*quoted)[0]));
  EXPECT_EQ(upper_identifier(tokenize("café").value()[0]), "CAFé");
}

TEST(Lexer, NumberPayload) {
  struct Case {
    std::string_view text;
    double value;
    bool integer;
  };
  // The integer flag follows the spelling, not the value: `2e3` is whole but carries an exponent,
  // so it is no integer. A value too small for a double becomes 0, whereas one too large is an
  // error, as FaultsAtTheirOffsets checks.
  const Case cases[] = {
      {"42", 42, true}, {"1.5e3", 1500, false}, {"2e3", 2000, false}, {".5", 0.5, false},
      {"1.", 1, false}, {"007", 7, true},       {"1e-400", 0, false},
  };
  for (const auto& c : cases) {
    auto tokens = tokenize(c.text);
    ASSERT_TRUE(tokens) << c.text;
    const Token& t = (*tokens)[0];
    EXPECT_EQ(t.kind, TokenKind::Number) << c.text;
    EXPECT_EQ(t.number().value, c.value) << c.text;
    EXPECT_EQ(t.number().integer, c.integer) << c.text;
  }
}

TEST(Lexer, IntegerLiteralsKeepTheirExactValue) {
  // This is 2^53 + 1, the first whole number a double cannot hold. The double rounds to 2^53, so
  // the last digit survives only in exact, which is also what the message prints.
  const Token big = tokenize("9007199254740993").value()[0];
  EXPECT_EQ(big.number().value, 9007199254740992.0);
  EXPECT_EQ(big.number().exact.magnitude, 9007199254740993u);
  EXPECT_EQ(describe_token(big), "9007199254740993");

  const Token max = tokenize("18446744073709551615").value()[0];
  // The largest unsigned 64-bit value still fits the magnitude; reading it as signed clamps to
  // INT64_MAX.
  EXPECT_FALSE(max.number().exact.beyond);
  EXPECT_EQ(max.number().exact.saturating_u64(), UINT64_MAX);
  EXPECT_EQ(max.number().exact.saturating_i64(), INT64_MAX);

  const Token beyond = tokenize("18446744073709551616").value()[0];
  EXPECT_TRUE(beyond.number().exact.beyond);
  EXPECT_EQ(beyond.number().exact.saturating_u64(), UINT64_MAX);
  EXPECT_EQ(describe_token(beyond), "18446744073709551616");  // the double 2^64, printed exactly

  NumberValue negative = big.number().negated();
  EXPECT_TRUE(std::signbit(negative.value));
  EXPECT_TRUE(negative.integer);
  // The sign applies to the exact value too. A negative number clamps to 0 when read as unsigned,
  // a magnitude below the signed range clamps to INT64_MIN, and negating twice restores the start.
  EXPECT_EQ(negative.exact.saturating_i64(), -9007199254740993);
  EXPECT_EQ(negative.exact.saturating_u64(), 0u);
  EXPECT_EQ(max.number().negated().exact.saturating_i64(), INT64_MIN);
  EXPECT_EQ(negative.negated().exact.saturating_i64(), 9007199254740993);
}

TEST(Lexer, FaultsAtTheirOffsets) {
  struct Case {
    std::string_view text;
    std::string_view message;
    uint64_t byte;
  };
  const Case cases[] = {
      {"SELECT \"ab", "unterminated quoted identifier", 7},
      {"x 'ab''", "unterminated string literal", 2},
      {"a /* b", "unterminated block comment", 2},
      {"/*/", "unterminated block comment", 0},
      {"x $", "`$` must be followed by a digit", 2},
      {"$x", "`$` must be followed by a digit", 0},
      {"x $0", "parameters are numbered from $1", 2},
      {"$00", "parameters are numbered from $1", 0},
      {"x $18446744073709551616", "parameter number is out of range", 2},
      {"x #", "unexpected character `#`", 2},
      {"@", "unexpected character `@`", 0},
      {"a`", "unexpected character ```", 1},
      {"\\", "unexpected character `\\`", 0},
      {"a \x0b", "unexpected character `\x0b`", 2},
      {"x 1e400", "number literal is out of range", 2},
      {"x 1.5e99999999999999999999", "number literal is out of range", 2},
      {"x '\xff'", "statement text is not UTF-8", 2},
      {"x \"a\xc3\"", "statement text is not UTF-8", 2},
      {"x \"a\xc3", "statement text is not UTF-8", 2},
      {"x ab\xe2\x82 y", "statement text is not UTF-8", 2},
      {"x \xed\xa0\x80", "statement text is not UTF-8", 2},
      {std::string_view("x \"a\0b\"", 7), "a name cannot contain NUL", 2},
  };
  for (const auto& c : cases) {
    auto tokens = tokenize(c.text);
    ASSERT_FALSE(tokens) << c.text;
    EXPECT_EQ(tokens.error().kind(), LangError::Kind::Syntax) << c.text;
    EXPECT_EQ(tokens.error().text(), c.message) << c.text;
    EXPECT_EQ(tokens.error().byte(), c.byte) << c.text;
  }
}

TEST(Lexer, AcceptsTheLargestParameterAndNulInStrings) {
  auto param = tokenize("$18446744073709551615");
  ASSERT_TRUE(param);
  EXPECT_EQ((*param)[0].param(), UINT64_MAX);
  // NUL is refused in a quoted name but kept in a string; the explicit lengths carry it through
  // both views.
  auto str = tokenize(std::string_view("'a\0b'", 5));
  ASSERT_TRUE(str);
  EXPECT_EQ((*str)[0].text(), std::string_view("a\0b", 3));
}

}  // namespace
}  // namespace dravino::lang::front
