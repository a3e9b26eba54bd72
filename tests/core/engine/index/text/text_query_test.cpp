/*
 * Follows a text query through its preparation: the text is split into tokens, the mode decides
 * which terms, phrase data and match groups come out of them, and the terms are weighed with the
 * index's statistics. The trees hold only the statistics records, since these steps need no
 * postings. Besides the results, the tests fix which limit is reported when a text breaks several,
 * because callers see that message.
 */
#include "core/engine/index/text/text_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "support/memory_tree.h"

namespace dravino::engine::index::text {
namespace {

using testing::MemoryTree;
using Strings = std::vector<std::string>;

// "w0 w1 ... w{n-1}": n distinct words.
std::string words(size_t n, std::string_view stem = "w") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::string(stem) + std::to_string(i) + " ";
  return out;
}

// The tokens keep all six words for phrase matching, while the analyzed terms hold the four
// distinct ones: to, be, or, not. Text made of separators alone is a valid query without tokens.
TEST(TextQuery, TokenizeKeepsTextOrderAndRepeats) {
  auto q = tokenize_query("To be, or NOT to be");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->tokens, (Strings{"to", "be", "or", "not", "to", "be"}));
  EXPECT_EQ(q->analyzed.terms.size(), size_t{4});
  EXPECT_EQ(q->analyzed.token_count, 6u);
  EXPECT_TRUE(tokenize_query(" ,.; ")->tokens.empty());
  EXPECT_EQ(tokenize_query(words(64))->tokens.size(), size_t{64});
  EXPECT_EQ(tokenize_query(words(65)).error().message(), "text phrase query exceeds 64 tokens");
  // The analyzer's limits come first, wherever they are met.
  EXPECT_EQ(tokenize_query(words(65) + std::string(129, 'x')).error().message(),
            "indexed term exceeds 128 UTF-8 bytes");
  EXPECT_EQ(tokenize_query(words(65) + std::string(129, 'x')).error().kind(), Error::Kind::InvalidInput);
}

// Entry i is the length of the longest proper prefix of the phrase that also ends at token i, as
// in Knuth-Morris-Pratt matching, so a failed match can resume without rereading tokens. In a a b
// a a a, the last token follows a match of 2; "b" differs from "a", so the length falls back to 1
// and then grows to 2 again. Whole tokens are compared, so "ab" and "a" share nothing.
TEST(TextQuery, PhrasePrefixTable) {
  struct Case {
    Strings phrase;
    std::vector<uint64_t> table;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a"}, {0}},
      {{"a", "b", "a"}, {0, 0, 1}},
      {{"a", "a"}, {0, 1}},
      {{"to", "be", "or", "not", "to", "be"}, {0, 0, 0, 0, 1, 2}},
      {{"a", "a", "b", "a", "a", "a"}, {0, 1, 0, 1, 2, 2}},
      {{"ab", "a", "ab", "a", "ab"}, {0, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(phrase_prefix_table(c.phrase), c.table);
}

TEST(TextQuery, TermsPerMode) {
  MemoryTree tree;
  // Search finds its candidates among these records: "bee" is in no query below and can only come
  // from the tree.
  for (const char* term : {"be", "bee", "not", "or", "to"}) tree.put(term_statistics_key(1, term), encode_term_statistics(1));
  const std::string text = "to be or not to be";

  for (TextMatch mode : {TextMatch::Any, TextMatch::All}) {
    auto q = choose_query_terms(tree, 1, text, mode);
    ASSERT_TRUE(q);
    // The terms are distinct and sorted by bytes, not in the order of the text.
    EXPECT_EQ(q->terms, (Strings{"be", "not", "or", "to"}));
    EXPECT_FALSE(q->phrase_tokens.has_value());
    EXPECT_TRUE(q->phrase_table.empty() && q->match_groups.empty());
  }

  auto phrase = choose_query_terms(tree, 1, text, TextMatch::Phrase);
  ASSERT_TRUE(phrase);
  EXPECT_EQ(phrase->terms, (Strings{"be", "not", "or", "to"}));
  EXPECT_EQ(phrase->phrase_tokens, (Strings{"to", "be", "or", "not", "to", "be"}));
  EXPECT_EQ(phrase->phrase_table, (std::vector<uint64_t>{0, 0, 0, 0, 1, 2}));
  EXPECT_TRUE(phrase->match_groups.empty());
  // An empty phrase is a phrase of no tokens, not an absent one.
  EXPECT_EQ(choose_query_terms(tree, 1, "...", TextMatch::Phrase)->phrase_tokens, Strings{});

  auto search = choose_query_terms(tree, 1, "not be", TextMatch::Search);
  ASSERT_TRUE(search);
  // The terms are sorted, but the groups follow the text: "not" matches one stored term, and "be"
  // matches both be and bee.
  EXPECT_EQ(search->terms, (Strings{"be", "bee", "not"}));
  ASSERT_EQ(search->match_groups.size(), size_t{2});
  EXPECT_EQ(search->match_groups[0].size(), size_t{1});
  EXPECT_EQ(search->match_groups[1].size(), size_t{2});
  EXPECT_FALSE(search->truncated);
  EXPECT_FALSE(search->phrase_tokens.has_value());

  auto nothing = choose_query_terms(tree, 1, "!?", TextMatch::Search);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->terms.empty() && nothing->match_groups.empty());
}

TEST(TextQuery, LimitsInTheOrderOfEachMode) {
  // The tree stays empty, so each refusal depends on the text alone, and 64 words are accepted in
  // Search though none of them is stored.
  MemoryTree tree;
  struct Case {
    std::string text;
    TextMatch mode;
    const char* refusal;  // "" when accepted
  };
  // Repeats separate the two limits: this text passes the limit on distinct terms with 1 and fails
  // the limit on tokens with 65.
  std::string repeated;  // 65 tokens, one term
  for (int i = 0; i < 65; ++i) repeated += "same ";
  const Case cases[] = {
      {repeated, TextMatch::Any, ""},
      {repeated, TextMatch::All, ""},
      {repeated, TextMatch::Phrase, "text phrase query exceeds 64 tokens"},
      {repeated, TextMatch::Search, "text phrase query exceeds 64 tokens"},
      {words(64), TextMatch::Search, ""},
      {words(65), TextMatch::Any, "text query exceeds 64 distinct terms"},
      // 65 distinct terms are 65 tokens too: Phrase meets the token limit
      // first, Search the term limit.
      {words(65), TextMatch::Phrase, "text phrase query exceeds 64 tokens"},
      {words(65), TextMatch::Search, "text query exceeds 64 distinct terms"},
      {words(65) + std::string(129, 'x'), TextMatch::Phrase, "indexed term exceeds 128 UTF-8 bytes"},
      {std::string(65537, ' '), TextMatch::Any, "indexed text exceeds 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " mode " + std::to_string(static_cast<int>(c.mode)));
    auto q = choose_query_terms(tree, 1, c.text, c.mode);
    // An empty refusal string marks a text that must be accepted.
    if (*c.refusal == 0) {
      EXPECT_TRUE(q);
      continue;
    }
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().kind(), Error::Kind::InvalidInput);
    EXPECT_EQ(q.error().message(), c.refusal);
  }
}

// The corpus record holds the document count and the total token count. With N = 10 documents, of
// which n hold the term, idf is ln((N - n + 0.5) / (n + 0.5) + 1): n = 3 gives 7.5 / 3.5. The
// doubles are compared exactly, so the expected values must use the same arithmetic.
TEST(TextQuery, WeightsFromTheCorpus) {
  MemoryTree tree;
  EXPECT_EQ(weigh_query_terms(tree, 1, Strings{"a"}).error().message(), "missing text corpus statistics");
  tree.put(corpus_statistics_key(1), CorpusStatistics{10, 40}.encode());
  tree.put(term_statistics_key(1, "a"), encode_term_statistics(3));
  tree.put(term_statistics_key(1, "c"), encode_term_statistics(10));
  auto w = weigh_query_terms(tree, 1, Strings{"a", "b", "c"});
  ASSERT_TRUE(w);
  // "b" has no record: that is no error but a frequency of 0 with weight 0. The average length is
  // 40 / 10 = 4.
  EXPECT_EQ(w->document_frequencies, (std::vector<uint64_t>{3, 0, 10}));
  EXPECT_EQ(w->idf, (std::vector<double>{std::log(7.5 / 3.5 + 1.0), 0.0, std::log(0.5 / 10.5 + 1.0)}));
  EXPECT_EQ(w->average_document_length, 4.0);

  // One more than the 10 documents of the corpus, which a consistent index cannot have.
  tree.put(term_statistics_key(1, "d"), encode_term_statistics(11));
  EXPECT_EQ(weigh_query_terms(tree, 1, Strings{"a", "d"}).error().message(),
            "text document frequency exceeds corpus document count");
  // Tokens without documents contradict each other and are refused, even though the queried term
  // has no record.
  tree.put(corpus_statistics_key(1), CorpusStatistics{0, 3}.encode());
  EXPECT_EQ(weigh_query_terms(tree, 1, Strings{"b"}).error().message(),
            "text corpus statistics cannot score postings");
  // An index whose texts hold no token still prepares.
  tree.put(corpus_statistics_key(1), CorpusStatistics{4, 0}.encode());
  // The plain average would be 0 / 4 = 0; 1.0 is returned in its place.
  EXPECT_EQ(weigh_query_terms(tree, 1, Strings{"b"})->average_document_length, 1.0);
}

}  // namespace
}  // namespace dravino::engine::index::text
