/*
 * Runs fuzzy term expansion over an in-memory tree of term statistics and checks which terms it
 * keeps and how it scores them. dictionary fills the tree, expand runs the walk, and group turns
 * one token's matches into text by looking term indexes up in the shared term list. The
 * hand-worked tests fix scores, edit bounds, quotas, the visit limit and the refusal of damaged
 * entries. The random test instead compares the walk with brute_force, which works from the full
 * edit-distance matrix and shares just the edit bound with it.
 */
#include "core/engine/index/text/fuzzy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/unicode/utf8_chars.h"
#include "support/memory_tree.h"

namespace dravino::engine::index::text {
namespace {

using testing::MemoryTree;

constexpr uint64_t kIndex = 9;

// Frequencies follow the position in the list, starting at 1 because a stored zero is refused:
// cat, catalog and dog get 1, 2 and 3.
MemoryTree dictionary(const std::vector<std::string>& terms) {
  MemoryTree tree;
  for (size_t i = 0; i < terms.size(); ++i) tree.put(term_statistics_key(kIndex, terms[i]), encode_term_statistics(i + 1));
  // Another index's terms and the neighbouring key spaces are never read.
  tree.put(term_statistics_key(kIndex + 1, "cat"), encode_term_statistics(1));
  tree.put(text_posting_key(kIndex, "cat", 1), encode_text_posting(1));
  tree.put(corpus_statistics_key(kIndex), CorpusStatistics{}.encode());
  return tree;
}

FuzzyExpansion expand(MemoryTree& tree, const std::vector<std::string>& tokens) {
  auto r = expand_fuzzy_terms(tree, kIndex, tokens);
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(*r) : FuzzyExpansion{};
}

// "term score completion/distance" per match, best first.
std::vector<std::string> group(const FuzzyExpansion& e, size_t token) {
  std::vector<std::string> out;
  for (const FuzzyMatch& m : e.match_groups.at(token)) {
    // fmt prints a double in the shortest form that reads back to the same value, so comparing the
    // text compares the scores exactly; 1.0 prints as 1.
    out.push_back(fmt::format("{} {} {}/{}", e.terms.at(m.term_index), m.score, m.completion, m.distance));
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(FuzzyExpansion, LastTokenReadsAsAnUnfinishedWord) {
  MemoryTree tree = dictionary({"cat", "catalog", "dog"});
  const FuzzyExpansion e = expand(tree, {"cat"});
  EXPECT_EQ(e.terms, (Strings{"cat", "catalog"}));
  EXPECT_EQ(e.document_frequencies, (std::vector<uint64_t>{1, 2}));
  // catalog has 7 code points and 3 are typed, so 4 are left to complete and the score is 3/7 with
  // no edit.
  EXPECT_EQ(group(e, 0), (Strings{"cat 1 0/0", fmt::format("catalog {} 4/0", 3.0 / 7.0)}));
  EXPECT_FALSE(e.truncated);
  // "dog" is examined and skipped at its first letter.
  EXPECT_EQ(e.visited, uint64_t{3});
}

TEST(FuzzyExpansion, EditBoundsAndScores) {
  MemoryTree tree = dictionary({"fainter", "kitten", "mitten", "painte", "painter", "painters"});
  const FuzzyExpansion e = expand(tree, {"kitten", "painter"});
  EXPECT_EQ(e.terms, (Strings{"fainter", "kitten", "mitten", "painte", "painter", "painters"}));
  EXPECT_EQ(group(e, 0), (Strings{"kitten 1 0/0", "mitten 0.5 0/1"}));
  // Both tokens allow one edit, which costs half the score: 1 - 1/2. painters is a completion
  // instead, scored 7/8, and painte is shorter than the token, so no completion factor applies.
  // The tie at 0.5 goes in byte order.
  EXPECT_EQ(group(e, 1), (Strings{"painter 1 0/0", "painters 0.875 1/0", "fainter 0.5 0/1", "painte 0.5 0/1"}));
  EXPECT_FALSE(e.truncated);

  EXPECT_EQ(fuzzy_edit_bound(4), 0u);
  EXPECT_EQ(fuzzy_edit_bound(5), 1u);
  EXPECT_EQ(fuzzy_edit_bound(8), 1u);
  EXPECT_EQ(fuzzy_edit_bound(9), 2u);
  // Bounds count code points, not bytes: four two-byte letters keep k = 0.
  MemoryTree accents = dictionary({"\xC3\xA9t\xC3\xA9s", "\xC3\xA9t\xC3\xA9x"});
  // The second token x keeps the accented word from being read as a prefix. That word has 4 code
  // points in 6 bytes; a bound taken from the bytes would allow one edit and let the other term
  // in.
  EXPECT_EQ(expand(accents, {"\xC3\xA9t\xC3\xA9s", "x"}).terms, (Strings{"\xC3\xA9t\xC3\xA9s"}));
}

TEST(FuzzyExpansion, EntryBoundStopsTheWalk) {
  Strings terms;
  // Zero padding makes byte order equal numeric order, so the 64 equal scores kept must be cat0000
  // to cat0063.
  for (int i = 0; i < 5000; ++i) terms.push_back(fmt::format("cat{:04}", i));
  MemoryTree tree = dictionary(terms);
  const FuzzyExpansion e = expand(tree, {"cat"});
  EXPECT_EQ(e.visited, uint64_t{4096});
  EXPECT_TRUE(e.truncated);
  EXPECT_EQ(e.terms, Strings(terms.begin(), terms.begin() + 64));
  ASSERT_EQ(e.match_groups[0].size(), size_t{64});
  for (const FuzzyMatch& m : e.match_groups[0]) EXPECT_EQ(m.score, 3.0 / 7.0);
}

TEST(FuzzyExpansion, QuotasShareTheKeptTermsAndVisitsAreShared) {
  // 70 terms two substitutions from "aaaaaaaaa" (k = 2), all scoring 1/3.
  Strings terms;
  // The letters start at b so that neither of the last two equals a, which keeps the distance at
  // 2. The terms come out in byte order, so the kept ones are the first of the list.
  for (char x = 'b'; terms.size() < 70; ++x) {
    for (char y = 'b'; y <= 'z' && terms.size() < 70; ++y) terms.push_back(std::string("aaaaaaa") + x + y);
  }
  MemoryTree tree = dictionary(terms);
  struct Case {
    size_t tokens;
    size_t kept;  // per token while visits last
    size_t walked;  // tokens that got a group
  };
  // The quota is 64 divided by the tokens, rounded down: 64 / 3 gives 21. With 64 tokens, 58 full
  // walks of 70 take 4060 visits; the 59th token has 36 left, enough for its single term, and the
  // rest get empty groups.
  for (const Case c : {Case{1, 64, 1}, Case{2, 32, 2}, Case{3, 21, 3}, Case{64, 1, 59}}) {
    SCOPED_TRACE(c.tokens);
    const FuzzyExpansion e = expand(tree, Strings(c.tokens, "aaaaaaaaa"));
    EXPECT_TRUE(e.truncated);
    EXPECT_EQ(e.visited, std::min<uint64_t>(70 * c.tokens, 4096));
    EXPECT_EQ(e.terms, Strings(terms.begin(), terms.begin() + static_cast<ptrdiff_t>(c.kept)));
    ASSERT_EQ(e.match_groups.size(), c.tokens);
    for (size_t t = 0; t < c.tokens; ++t) {
      EXPECT_EQ(e.match_groups[t].size(), t < c.walked ? c.kept : 0) << t;
    }
  }
  EXPECT_TRUE(expand(tree, {}).terms.empty());
  EXPECT_TRUE(expand(tree, {}).match_groups.empty());
}

TEST(BestTerms, AtCapacityOnlyABetterScoreDisplacesTheWorst) {
  BestTerms best;
  best.capacity = 3;
  best.offer("b", 1, 0, 0, 0.5);
  best.offer("c", 1, 0, 0, 0.5);
  best.offer("a", 1, 0, 0, 1.0);
  EXPECT_FALSE(best.truncated);
  best.offer("d", 1, 0, 0, 0.5);  // equal to the worst: refused
  EXPECT_TRUE(best.truncated);
  best.offer("e", 1, 0, 0, 0.75);  // displaces "c", the greater of the two at 0.5
  Strings kept;
  for (const FuzzyCandidate& c : best.candidates) kept.push_back(c.term);
  EXPECT_EQ(kept, (Strings{"b", "e", "a"}));
}

TEST(FuzzyExpansion, DamagedDictionaryEntriesFailWhenReached) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
    std::vector<uint8_t> value;
    const char* refusal;
  };
  const Case cases[] = {
      {"short value", {'c', 'a', 't', 0}, std::vector<uint8_t>(7, 1), "text term statistics length"},
      {"zero", {'c', 'a', 't', 0}, std::vector<uint8_t>(8, 0), "zero persisted document frequency"},
      {"no terminator", {'c', 'a', 't'}, std::vector<uint8_t>(8, 1), "text term statistics key"},
      {"not UTF-8", {'c', 0xFF, 0}, std::vector<uint8_t>(8, 1), "text term statistics key is not UTF-8"},
  };
  for (const Case& c : cases) {
    MemoryTree tree = dictionary({"bee"});
    // The key is put together by hand so that the tail is free to be wrong; a sound one is the
    // term and a 0 byte. Each tail starts with c, so the walk for cat reaches it, and each case
    // breaks one thing.
    Key key = text_key_prefix(catalog::tag::TEXT_TERM_STATS, kIndex);
    key.insert(key.end(), c.tail.begin(), c.tail.end());
    tree.put(key, c.value);
    auto r = expand_fuzzy_terms(tree, kIndex, Strings{"cat"});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.refusal) << c.name;
  }
}

// Edit distance between whole code-point strings, by the full matrix.
uint32_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<std::vector<uint32_t>> d(a.size() + 1, std::vector<uint32_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j - 1] + (a[i - 1] != b[j - 1]), d[i - 1][j] + 1, d[i][j - 1] + 1});
    }
  }
  return d[a.size()][b.size()];
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (size_t at = 0; at < s.size();) {
    const unicode::DecodedChar c = unicode::decode_char(s, at);
    out.push_back(c.cp);
    at += c.size;
  }
  return out;
}

// Every match of a token by the definition: the whole term within the bound,
// or for the last token the best of its prefixes.
std::map<std::string, std::string> brute_force(const Strings& dictionary, const std::string& token, bool last) {
  std::map<std::string, std::string> out;
  const std::u32string q = code_points(token);
  const uint32_t k = fuzzy_edit_bound(q.size());
  for (const std::string& term : dictionary) {
    const std::u32string w = code_points(term);
    uint32_t d = levenshtein(q, w);
    if (last) {
      for (size_t n = 0; n < w.size(); ++n) d = std::min(d, levenshtein(q, w.substr(0, n)));
    }
    if (d > k) continue;
    const bool longer = last && w.size() > q.size();
    const double factor = longer ? static_cast<double>(q.size()) / static_cast<double>(w.size()) : 1.0;
    // An edit costs 1/(k+1), so a distance equal to the bound still scores above 0. For cat
    // against cats: d = 0, k = 0, factor 3/4, score 0.75.
    const double score = (1.0 - static_cast<double>(d) / static_cast<double>(k + 1)) * factor;
    out[term] = fmt::format("{} {}/{}", score, longer ? w.size() - q.size() : 0, d);
  }
  return out;
}

TEST(FuzzyExpansion, AgreesWithTheEditDistanceByDefinition) {
  // Letters of one, two and three bytes make byte and code-point counts differ, and so few of them
  // make near matches common.
  const Strings letters = {"a", "b", "c", "\xC3\xA9", "\xE4\xB8\x80"};
  std::mt19937_64 rng(71);
  const auto word = [&](size_t max) {
    std::string w;
    for (size_t n = 1 + rng() % max; n > 0; --n) w += letters[rng() % letters.size()];
    return w;
  };
  for (int round = 0; round < 60; ++round) {
    Strings terms;
    for (int i = 0; i < 300; ++i) terms.push_back(word(11));
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    MemoryTree tree = dictionary(terms);
    Strings tokens;
    for (size_t n = 1 + rng() % 3; n > 0; --n) tokens.push_back(word(10));
    // Three tokens over at most 300 terms cannot reach the 4096 visits, so a cut can come from the
    // quota alone, as the check of left-out terms needs.
    const FuzzyExpansion e = expand(tree, tokens);
    for (size_t t = 0; t < tokens.size(); ++t) {
      SCOPED_TRACE(tokens[t]);
      const auto all = brute_force(terms, tokens[t], t + 1 == tokens.size());
      std::map<std::string, std::string> kept;
      for (const FuzzyMatch& m : e.match_groups[t]) {
        kept[e.terms[m.term_index]] = fmt::format("{} {}/{}", m.score, m.completion, m.distance);
      }
      if (!e.truncated) {
        EXPECT_EQ(kept, all);
        continue;
      }
      // Cut at the quota: what is kept is right, and nothing left out beats it.
      double worst_kept = 2.0;
      for (const FuzzyMatch& m : e.match_groups[t]) {
        EXPECT_EQ(all.at(e.terms[m.term_index]), kept.at(e.terms[m.term_index]));
        worst_kept = std::min(worst_kept, m.score);
      }
      for (const auto& [term, match] : all) {
        if (!kept.contains(term)) {
          // The text starts with the score, and stod stops at the space after it. A left-out term
          // may equal the worst kept one.
          EXPECT_LE(std::stod(match), worst_kept) << term;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
