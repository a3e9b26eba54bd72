/*
 * Feeds the same text to three analyzer calls, analyze_text, tokenize_text and analyze_checked,
 * and reduces each answer to an Outcome so that the results can be compared directly. Hand-written
 * cases pin down where terms split, how they are lowercased and where the size limits lie. Two
 * seeded random tests then check the calls against a simple model and against each other. Separate
 * tests cover what only some of the calls do: ids that outlive a document, phrase search, token
 * budgets and interrupts. One TermInterner often serves many texts in a row, so state left over
 * from an earlier text would show up as a mismatch.
 */
#include "core/engine/index/text/analyzer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/engine/index/text/text_query.h"
#include "core/unicode/utf8.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::engine::index::text {
namespace {

using run::BudgetMeter;
using store::BudgetResource;
using run::InterruptCheck;
using run::QueryBudget;
using TermMap = std::map<std::string, uint32_t>;

std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) unicode::append_utf8(out, cp);
  return out;
}

std::string repeat(std::string_view fragment, size_t n) {
  std::string out;
  out.reserve(fragment.size() * n);
  for (size_t i = 0; i < n; ++i) out += fragment;
  return out;
}

// "w0 w1 ... w{n-1} " : n distinct terms.
std::string distinct_words(size_t n) {
  // The space after the last word lets a caller append more text without joining words:
  // distinct_words(4096) + "w0 w4095" ends in "w4095 w0 w4095".
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "w" + std::to_string(i) + " ";
  return out;
}

// What each form makes of one text; every form must say the same.
struct Outcome {
  // Empty on success. On failure the helpers leave terms empty and tokens at 0, so comparing two
  // failed outcomes compares only the limits they report.
  std::optional<AnalyzerLimit> failure;
  TermMap terms;
  uint32_t tokens = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome via_analyze(std::string_view text) {
  auto r = analyze_text(text);
  if (!r) return {r.error(), {}, 0};
  uint32_t sum = 0;
  // Each token adds one to exactly one term, so the frequencies must sum to the token count.
  for (const auto& [term, freq] : r->terms) sum += freq;
  EXPECT_EQ(sum, r->token_count);
  return {std::nullopt, TermMap(r->terms.begin(), r->terms.end()), r->token_count};
}

// Translates interner ids back to their strings, so the outcome does not depend on which ids
// earlier texts used up.
Outcome via_tokenize(TermInterner& interner, std::string_view text) {
  auto r = tokenize_text(interner, text);
  if (!r) {
    // A failed document must leave no pairs behind, or a caller could index part of it.
    EXPECT_TRUE(interner.pairs().empty());
    return {r.error(), {}, 0};
  }
  Outcome out{std::nullopt, {}, *r};
  // emplace reports false for a key that is already there, so this also requires each term to
  // appear in only one pair.
  for (const auto& p : interner.pairs()) EXPECT_TRUE(out.terms.emplace(interner.term(p.term_id), p.frequency).second);
  return out;
}

// The verification form asked for `terms`; it keeps no distinct terms, so
// the outcome holds the frequencies of the terms it was asked for.
Outcome via_checked(std::string_view text, const std::vector<std::string>& terms) {
  QueryBudget budget;
  BudgetMeter meter(budget);
  std::vector<uint32_t> freqs = {99};  // reset by the call
  // Filled on entry so that a call which kept the old content would produce wrong terms.
  std::string scratch = "stale";
  auto r = analyze_checked(text, CheckedQuery{terms, {}, {}}, freqs, scratch, meter);
  if (!r) {
    EXPECT_TRUE(r.error().is_limit());
    return {r.error().limit(), {}, 0};
  }
  EXPECT_EQ(meter.used().text_tokens, r->token_count);
  // The query has an empty phrase, which must not count as found.
  EXPECT_FALSE(r->phrase_found);
  Outcome out{std::nullopt, {}, r->token_count};
  for (size_t i = 0; i < terms.size(); ++i) {
    // Terms with frequency 0 are dropped, because the other two forms list only terms that occur.
    if (freqs[i] > 0) out.terms.emplace(terms[i], freqs[i]);
  }
  return out;
}

// Runs all three forms and checks that they agree; gives their outcome.
Outcome analyze_all(std::string_view text, TermInterner& interner) {
  // The result of analyze_text serves as the reference. Its terms are also what the checked form
  // is asked for, so after a failure the only term asked for is "absent".
  const Outcome map = via_analyze(text);
  EXPECT_EQ(via_tokenize(interner, text), map);
  std::vector<std::string> asked;
  for (const auto& [term, freq] : map.terms) asked.push_back(term);
  // Asks for one term beyond those found. A nonzero count for it would add an entry to the checked
  // outcome and break the equality.
  asked.push_back("absent");
  const Outcome checked = via_checked(text, asked);
  // The checked form does not track distinct terms and so does not report this limit. For the
  // other outcomes, success included, it must match the rest.
  if (map.failure != AnalyzerLimit::DistinctTerms) {
    EXPECT_EQ(checked, map);
  }
  return map;
}

TEST(AnalyzerTest, TermsOfTheWorkedExamples) {
  struct Case {
    std::string text;
    TermMap terms;
  };
  // Splitting looks at the original characters, and lowercasing follows. U+0130 therefore becomes
  // "i" plus U+0307 inside one term, while a U+0307 already in the text separates "a" from "b".
  // Capital sigma gives the same lowercase letter at the end of a word as elsewhere. Ill-formed
  // bytes separate terms. The literal after \xFF is split in two because a hex escape would
  // otherwise take in the "cd" that follows.
  const Case cases[] = {
      {"", {}},
      {" .,;!? \t\n", {}},
      {"Don't stop_now 3.14", {{"don", 1}, {"t", 1}, {"stop", 1}, {"now", 1}, {"3", 1}, {"14", 1}}},
      {"Hello hello HELLO", {{"hello", 3}}},
      {utf8(U"\u0130X"), {{"i\xCC\x87x", 1}}},
      {utf8(U"ΟΔΟΣ"), {{utf8(U"οδοσ"), 1}}},
      {utf8(U"e\u0301 \u00E9"), {{"e", 1}, {utf8(U"\u00E9"), 1}}},
      {utf8(U"a\u0307b"), {{"a", 1}, {"b", 1}}},
      {utf8(U"x\u0345"), {{utf8(U"x\u0345"), 1}}},
      {utf8(U"\u0663\u00B2 \u2160 \u24B6"), {{utf8(U"\u0663\u00B2"), 1}, {utf8(U"\u2170"), 1}, {utf8(U"\u24D0"), 1}}},
      {utf8(U"\u1E9E \u212A \u00DF"), {{utf8(U"\u00DF"), 2}, {"k", 1}}},
      {utf8(U"a😀b\u3000c"), {{"a", 1}, {"b", 1}, {"c", 1}}},
      {utf8(U"東京都"), {{utf8(U"東京都"), 1}}},
      {"ab\xFF" "cd\xC3", {{"ab", 1}, {"cd", 1}}},
      {"x\xE2\x82y\xED\xA0\x80z", {{"x", 1}, {"y", 1}, {"z", 1}}},
  };
  TermInterner interner;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Outcome out = analyze_all(c.text, interner);
    EXPECT_FALSE(out.failure);
    EXPECT_EQ(out.terms, c.terms);
    uint32_t sum = 0;
    for (const auto& [term, freq] : c.terms) sum += freq;
    EXPECT_EQ(out.tokens, sum);
  }
}

TEST(AnalyzerTest, LimitsAndTheirMessages) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<AnalyzerLimit> failure;
  };
  const std::string ideograph = utf8(U"\u4E00");
  // The term limit applies to the lowercased bytes. An ideograph takes 3 bytes, so 42 give 126 and
  // 43 give 129. U+0130 grows from 2 bytes to 3, so 43 of them also reach 129 from 86 input bytes.
  // The Kelvin sign shrinks from 3 bytes to 1, so 384 input bytes fit as a 128-byte term. The
  // token cases stay within 64 KiB, at about 32 KiB, so the byte limit cannot hide the token
  // limit.
  const Case cases[] = {
      {"64 KiB of separators", std::string(65536, ' '), std::nullopt},
      {"one byte more", std::string(65537, ' '), AnalyzerLimit::TextBytes},
      {"oversized text fails before its oversized term", std::string(65537, 'a'), AnalyzerLimit::TextBytes},
      {"128-byte term", std::string(128, 'a'), std::nullopt},
      {"129-byte term", std::string(129, 'a'), AnalyzerLimit::TermBytes},
      {"42 ideographs", repeat(ideograph, 42), std::nullopt},
      {"43 ideographs", repeat(ideograph, 43), AnalyzerLimit::TermBytes},
      {"dotted capital I grows", repeat(utf8(U"\u0130"), 43), AnalyzerLimit::TermBytes},
      {"Kelvin sign shrinks", repeat(utf8(U"\u212A"), 128), std::nullopt},
      {"16384 tokens", repeat("a ", 16384), std::nullopt},
      {"16385th token repeated", repeat("a ", 16385), AnalyzerLimit::Tokens},
      {"16385th token new", repeat("a ", 16384) + "b", AnalyzerLimit::Tokens},
      {"4096 distinct terms", distinct_words(4096), std::nullopt},
      {"4096 distinct terms and repetitions", distinct_words(4096) + "w0 w4095", std::nullopt},
      {"4097 distinct terms", distinct_words(4097), AnalyzerLimit::DistinctTerms},
  };
  // Shared by all cases, so each text after a failing one also checks that the interner recovered.
  TermInterner interner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyze_all(c.text, interner).failure, c.failure);
  }
  EXPECT_EQ(analyze_text(repeat(utf8(U"\u212A"), 128))->terms.begin()->first, std::string(128, 'k'));

  EXPECT_EQ(analyzer_limit_message(AnalyzerLimit::TextBytes), "indexed text exceeds 64 KiB");
  EXPECT_EQ(analyzer_limit_message(AnalyzerLimit::TermBytes), "indexed term exceeds 128 UTF-8 bytes");
  EXPECT_EQ(analyzer_limit_message(AnalyzerLimit::Tokens), "indexed text exceeds 16384 tokens");
  EXPECT_EQ(analyzer_limit_message(AnalyzerLimit::DistinctTerms), "indexed text exceeds 4096 distinct terms");
  EXPECT_EQ(analyzer_limit_error(AnalyzerLimit::Tokens).display(),
            "InvalidInput(\"indexed text exceeds 16384 tokens\")");
  // For the checked form the same limit becomes a corruption error instead of an input error, with
  // the limit's own message kept after a prefix.
  EXPECT_EQ(CheckedFailure(AnalyzerLimit::TermBytes).into_query_error().display(),
            "Database(Corrupt(\"authoritative text violates analyzer bounds: indexed term exceeds 128 UTF-8 "
            "bytes\"))");
}

TEST(AnalyzerTest, InternerKeepsIdsAcrossDocumentsAndRecoversFromFailures) {
  using Pair = TermInterner::Pair;
  TermInterner interner;
  // Ids are given out in order of first sight: "b" gets 0 and "a" gets 1.
  EXPECT_EQ(tokenize_text(interner, "b a b"), 3u);
  EXPECT_EQ(std::vector<Pair>(interner.pairs().begin(), interner.pairs().end()),
            (std::vector<Pair>{{0, 2}, {1, 1}}));
  // Pairs follow the order of first occurrence in the document, not the order of ids. "c" is new
  // and gets 2, yet comes before "a", which keeps id 1.
  EXPECT_EQ(tokenize_text(interner, "C a"), 2u);
  EXPECT_EQ(std::vector<Pair>(interner.pairs().begin(), interner.pairs().end()),
            (std::vector<Pair>{{2, 1}, {1, 1}}));
  EXPECT_EQ(interner.term(2), "c");

  // The 4097th distinct term gets its id before the document fails.
  EXPECT_EQ(tokenize_text(interner, "a " + distinct_words(4096)), std::unexpected(AnalyzerLimit::DistinctTerms));
  EXPECT_TRUE(interner.pairs().empty());
  // "a" was known, so the failing document adds only w0 to w4095 to the three earlier terms. Ids
  // are not rolled back on failure; only the pairs are cleared.
  EXPECT_EQ(interner.size(), 3u + 4096u);
  EXPECT_EQ(interner.term(3 + 4095), "w4095");

  // One text each for the token, text size and term size limits. The first counts "b" thousands of
  // times before failing, so the frequency of 1 afterwards shows that counts were reset, while "b"
  // still has id 0.
  for (const std::string& failing : {repeat("b ", 16385), std::string(65537, ' '), std::string(129, 'b')}) {
    EXPECT_FALSE(tokenize_text(interner, failing));
    EXPECT_TRUE(interner.pairs().empty());
    // Nothing of the failed document leaks into the next one.
    EXPECT_EQ(tokenize_text(interner, "b"), 1u);
    EXPECT_EQ(std::vector<Pair>(interner.pairs().begin(), interner.pairs().end()), (std::vector<Pair>{{0, 1}}));
  }
}

TEST(AnalyzerTest, CheckedFormFindsPhrasesAndCountsQueryTerms) {
  struct Case {
    std::string text;
    std::vector<std::string> phrase;
    bool found;
  };
  // A mismatch must not throw away a shorter match that is still alive. In "a a a b" the third "a"
  // breaks "a a b" but leaves "a a" matched, and the "b" then completes it. Separators between
  // tokens do not break a phrase, but another token does.
  const Case cases[] = {
      {"a a a b", {"a", "a", "b"}, true},
      {"a b a b a c", {"a", "b", "a", "c"}, true},
      {"a b a b", {"a", "b", "a", "c"}, false},
      {"A. B", {"a", "b"}, true},
      {"a x b", {"a", "b"}, false},
      {"a b", {}, false},
      {"", {"a"}, false},
  };
  QueryBudget budget;
  const std::vector<std::string> terms = {"a", "b", "never"};
  // Reused across the cases together with scratch, so each call has to size and reset them itself.
  std::vector<uint32_t> freqs;
  std::string scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh meter for each case keeps the tokens of one text from counting against the next.
    BudgetMeter meter(budget);
    const std::vector<uint64_t> table = phrase_prefix_table(c.phrase);
    auto r = analyze_checked(c.text, CheckedQuery{terms, c.phrase, table}, freqs, scratch, meter);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->phrase_found, c.found);
    const TermMap counted = via_analyze(c.text).terms;
    // Takes the expected counts from analyze_text, with 0 for a term that the text lacks.
    const auto expect = [&](const std::string& t) { return counted.contains(t) ? counted.at(t) : 0u; };
    EXPECT_EQ(freqs, (std::vector<uint32_t>{expect("a"), expect("b"), 0}));
  }
}

TEST(AnalyzerTest, CheckedFormChargesTheBudget) {
  const std::vector<std::string> terms = {"a"};
  std::vector<uint32_t> freqs;
  std::string scratch;

  // A TextTokens limit below the token limit is met first.
  QueryBudget budget;
  budget.text_tokens = 100;
  BudgetMeter meter(budget);
  auto r = analyze_checked(repeat("a ", 16385), CheckedQuery{terms, {}, {}}, freqs, scratch, meter);
  ASSERT_FALSE(r);
  ASSERT_FALSE(r.error().is_limit());
  EXPECT_EQ(r.error().query_error().display(),
            "BudgetExceeded { resource: TextTokens, limit: 100, attempted: 101 }");
  // The refused charge is not recorded: token 101 was attempted, but usage stays at 100.
  EXPECT_EQ(meter.used().text_tokens, 100u);

  // The interrupt check runs once per token and once per 256 bytes read,
  // first at the character that starts at byte 256.
  struct Case {
    std::string text;
    int checks;
  };
  // 769 spaces are checked at bytes 256, 512 and 768. The "a" followed by 300 spaces is checked
  // once for its token and once at byte 256.
  const Case cases[] = {
      {std::string(256, ' '), 0},
      {std::string(257, ' '), 1},
      {std::string(769, ' '), 3},
      {"a b", 2},
      {"a" + std::string(300, ' '), 2},
      // A character is checked by where it starts: past 256 bytes, but
      // starting at 255, the ideograph is only checked as a token.
      {std::string(255, ' ') + utf8(U"\u4E00"), 1},
      {std::string(256, ' ') + utf8(U"\u4E00"), 2},
  };
  for (const Case& c : cases) {
    int calls = 0;
    // Returning false lets the analysis go on; returning true, as the callback further down does,
    // cancels it.
    const InterruptCheck counting = [&] {
      ++calls;
      return false;
    };
    BudgetMeter counted(QueryBudget{}, &counting);
    ASSERT_TRUE(analyze_checked(c.text, CheckedQuery{terms, {}, {}}, freqs, scratch, counted));
    EXPECT_EQ(calls, c.checks) << c.text.size();
  }

  const InterruptCheck cancelled = [] { return true; };
  BudgetMeter stopped(QueryBudget{}, &cancelled);
  r = analyze_checked("a", CheckedQuery{terms, {}, {}}, freqs, scratch, stopped);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::move(r.error()).into_query_error().kind(), run::QueryError::Kind::Cancelled);
  // The interrupt check comes before the charge, so the cancelled token costs nothing.
  EXPECT_EQ(stopped.used().text_tokens, 0u);

  // The check at byte 256 comes before the overlong term that spans it.
  const std::string overlong = std::string(200, ' ') + std::string(150, 'a');
  BudgetMeter interrupted(QueryBudget{}, &cancelled);
  r = analyze_checked(overlong, CheckedQuery{terms, {}, {}}, freqs, scratch, interrupted);
  ASSERT_FALSE(r);
  ASSERT_FALSE(r.error().is_limit());
  EXPECT_EQ(r.error().query_error().kind(), run::QueryError::Kind::Cancelled);
  // Without a callback the same text runs into the term limit, which shows that the cancellation
  // above did come first.
  BudgetMeter unbounded{QueryBudget{}};
  r = analyze_checked(overlong, CheckedQuery{terms, {}, {}}, freqs, scratch, unbounded);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().limit(), AnalyzerLimit::TermBytes);
}

// Texts built from tokens and separators whose terms are known in advance,
// including ill-formed UTF-8 between tokens: every form gives the expected
// terms, frequencies and token count, and the phrase matcher agrees with a
// plain search over the token sequence.
TEST(AnalyzerTest, FormsAgreeWithAModelOverRandomText) {
  struct TokenChar {
    char32_t cp;
    // A string and not a single character, because U+0130 lowercases to two code points.
    std::u32string lower;
  };
  const std::vector<TokenChar> token_chars = {
      {U'A', U"a"},          {U'z', U"z"},          {U'7', U"7"},           {0x0130, U"i\u0307"},
      {0x03A3, U"\u03C3"},   {0x1E9E, U"\u00DF"},   {0x212A, U"k"},         {0x00DF, U"\u00DF"},
      {0x4E00, U"\u4E00"},   {0x0663, U"\u0663"},   {0x00B2, U"\u00B2"},    {0x2160, U"\u2170"},
      {0x24B6, U"\u24D0"},   {0x0345, U"\u0345"},   {0x00E9, U"\u00E9"},    {0x10400, U"\U00010428"},
      {0xA7CE, U"\uA7CF"},
  };
  // A truncated sequence is followed by ASCII inside its fragment, so that no
  // two fragments join into a well-formed character.
  const std::vector<std::string> separators = {
      " ", "'", "_", ".", utf8(U"\u0301"), utf8(U"\u0307"), utf8(U"\u3000"), utf8(U"\U0001F600"),
      utf8(U"\u00A0"), utf8(U"\uFFFD"), "\x80", "\xFF", "\xE2\x82 ", "\xF0\x9F.", "\xED\xA0\x80", "\xC0\xAF"};

  // The fixed seed, and a remainder in place of a library distribution, make the rounds
  // repeatable.
  std::mt19937 rng(2024);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  TermInterner interner;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    std::vector<std::string> sequence;
    const size_t tokens = pick(12);
    if (pick(2)) text += separators[pick(separators.size())];
    for (size_t t = 0; t < tokens; ++t) {
      if (t > 0) {
        // One or two separators, never zero, since adjacent tokens would otherwise merge and the
        // model's sequence would be wrong.
        for (size_t s = 1 + pick(2); s > 0; --s) text += separators[pick(separators.size())];
      }
      std::string term;
      // One to four characters of at most 4 bytes each keep a term far below 128 bytes, so no
      // limit can be reached here.
      for (size_t k = 1 + pick(4); k > 0; --k) {
        const TokenChar& c = token_chars[pick(token_chars.size())];
        text += utf8(std::u32string(1, c.cp));
        term += utf8(c.lower);
      }
      sequence.push_back(term);
    }
    if (pick(2)) text += separators[pick(separators.size())];
    SCOPED_TRACE(testing::PrintToString(text));

    TermMap expected;
    for (const std::string& term : sequence) ++expected[term];
    const Outcome out = analyze_all(text, interner);
    EXPECT_EQ(out, (Outcome{std::nullopt, expected, static_cast<uint32_t>(sequence.size())}));

    // The build form lists terms in the order they first occur.
    ASSERT_TRUE(tokenize_text(interner, text));
    std::vector<std::string> order;
    for (const auto& p : interner.pairs()) order.push_back(interner.term(p.term_id));
    std::vector<std::string> first_seen;
    for (const std::string& term : sequence) {
      if (std::find(first_seen.begin(), first_seen.end(), term) == first_seen.end()) first_seen.push_back(term);
    }
    EXPECT_EQ(order, first_seen);

    // A phrase taken from the sequence, or made of its terms at random.
    std::vector<std::string> phrase;
    if (!sequence.empty()) {
      const size_t len = 1 + pick(3);
      if (pick(2)) {
        const size_t at = pick(sequence.size());
        // A slice of the sequence, cut short at its end, so this kind of phrase does occur in the
        // text. The other branch draws terms independently and may or may not give a phrase that
        // occurs.
        for (size_t i = at; i < sequence.size() && i < at + len; ++i) phrase.push_back(sequence[i]);
      } else {
        for (size_t i = 0; i < len; ++i) phrase.push_back(sequence[pick(sequence.size())]);
      }
    }
    bool expected_found = false;
    // Adding to the left side avoids subtracting unsigned sizes, which would wrap around when the
    // phrase is longer than the sequence. An empty phrase skips the loop and stays not found.
    for (size_t at = 0; !phrase.empty() && at + phrase.size() <= sequence.size(); ++at) {
      expected_found = expected_found || std::equal(phrase.begin(), phrase.end(), sequence.begin() + at);
    }
    const std::vector<uint64_t> table = phrase_prefix_table(phrase);
    const std::vector<std::string> terms(phrase.begin(), phrase.end());
    std::vector<uint32_t> freqs;
    std::string scratch;
    BudgetMeter meter{QueryBudget{}};
    const auto r = analyze_checked(text, CheckedQuery{terms, phrase, table}, freqs, scratch, meter);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->phrase_found, expected_found);
    for (size_t i = 0; i < terms.size(); ++i) {
      // True only at the first position of a repeated term. For the phrase "k k" in the text "k k
      // k" the frequencies must be 3 and 0.
      const bool first = std::find(terms.begin(), terms.end(), terms[i]) == terms.begin() + i;
      EXPECT_EQ(freqs[i], first ? expected[terms[i]] : 0u) << terms[i];  // only the first of equal terms counts
    }
  }
}

// Arbitrary bytes: the three forms agree, never fail below the limits, and
// every term is non-empty, well-formed UTF-8.
TEST(AnalyzerTest, FormsAgreeOverRandomBytes) {
  std::mt19937 rng(99);
  // Bytes are drawn one at a time, so multi-byte sequences may come out whole, cut short or out of
  // order.
  const std::string alphabet = "aZ9 .'\x80\xBF\xC3\xA9\xCE\xA3\xE2\x82\xAC\xE4\xB8\x80\xF0\x9F\x98\x80\xED\xFF";
  TermInterner interner;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // At most 39 bytes, far too few to reach a limit, so a failure here would be an error in the
    // analyzer.
    for (size_t n = rng() % 40; n > 0; --n) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(testing::PrintToString(text));
    const Outcome out = analyze_all(text, interner);
    ASSERT_FALSE(out.failure);
    for (const auto& [term, freq] : out.terms) {
      EXPECT_FALSE(term.empty());
      EXPECT_TRUE(unicode::is_utf8(term));
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
