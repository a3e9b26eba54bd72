// Fuzzy expansion of a search() text's tokens over an index's term
// dictionary (its term statistics records, in term byte order). A token
// matches a term within an edit bound that grows with its length (0 below 5
// code points, 1 up to 8, 2 from 9); the last token is read as an
// unfinished word and also matches a term that some prefix of it matches.
// The work is bounded whatever the dictionary's size: at most 4096 entries
// examined for the whole query, at most 64 terms kept, shared out between
// the tokens; a walk cut short by either bound reports `truncated`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/index/text/tree_reader.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

inline constexpr uint64_t kFuzzyVisitLimit = 4096;
inline constexpr uint64_t kFuzzyKeepLimit = 64;

// One expansion of one token.
struct FuzzyMatch {
  uint64_t term_index = 0;  // into FuzzyExpansion::terms
  uint64_t completion = 0;  // last token only: code points the term is longer by
  double score = 0.0;
  uint32_t distance = 0;
  bool operator==(const FuzzyMatch&) const = default;
};

struct FuzzyCandidate {
  std::string term;
  uint64_t document_frequency = 0;
  uint64_t completion = 0;
  uint32_t distance = 0;
  double score = 0.0;
};

// The best terms of one token, at most `capacity` of them.
struct BestTerms {
  std::vector<FuzzyCandidate> candidates;
  uint64_t capacity = 0;
  bool truncated = false;  // a candidate was refused or displaced

  // At capacity the candidate replaces the worst entry (lowest score, then
  // greatest term) only when its score is strictly greater.
  void offer(std::string_view term, uint64_t document_frequency, uint32_t distance, uint64_t completion,
             double score);
};

struct FuzzyExpansion {
  std::vector<std::string> tokens;
  std::vector<std::string> terms;  // distinct kept terms, in byte order
  std::vector<uint64_t> document_frequencies;  // one per term, as the walk read them
  // One group per token, by descending score, ties by ascending term index.
  std::vector<std::vector<FuzzyMatch>> match_groups;
  uint64_t visited = 0;  // dictionary entries examined
  bool truncated = false;
};

// The edit bound of a token of `code_points` code points.
uint32_t fuzzy_edit_bound(size_t code_points);

// Walks the term dictionary of the index once per token (at most 64
// tokens). Corrupt "text term statistics key", "text term statistics key is
// not UTF-8", "text term statistics length", "zero persisted document
// frequency" for a damaged dictionary entry; the tree's failures pass
// through.
Result<FuzzyExpansion> expand_fuzzy_terms(TreeReader& tree, uint64_t index, std::span<const std::string> tokens);

}  // namespace dravino::engine::index::text
