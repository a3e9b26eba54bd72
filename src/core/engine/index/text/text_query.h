// The query side of a text predicate before it runs: the match mode, the
// query's tokens and terms under the analyzer's rule, the phrase's prefix
// table, the fuzzy expansion of a search() text, and the document
// frequencies, idfs and average length BM25 needs. A query holds at most 64
// tokens (phrase and search texts) and at most 64 distinct terms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/index/text/analyzer.h"
#include "core/engine/index/text/fuzzy.h"
#include "core/engine/index/text/tree_reader.h"

namespace dravino::engine::index::text {

enum class TextMatch : uint8_t {
  Any = 0,     // the document holds at least one query term
  All = 1,     // it holds every query term
  Phrase = 2,  // it holds every term and the tokens in order, consecutively
  Search = 3,  // for every query token, at least one term of its match group
};

inline constexpr size_t kMaxQueryTokens = 64;
inline constexpr size_t kMaxQueryTerms = 64;

struct TokenizedQuery {
  std::vector<std::string> tokens;  // in text order, repeats kept
  AnalyzedText analyzed;
};

// InvalidInput with the analyzer's limit message, or "text phrase query
// exceeds 64 tokens".
Result<TokenizedQuery> tokenize_query(std::string_view text);

// Entry i is the length of the longest proper prefix of phrase[0..i] that is
// also its suffix (the failure function the phrase matcher of
// analyze_checked steps back with). No tokens give an empty table.
std::vector<uint64_t> phrase_prefix_table(std::span<const std::string> phrase);

// A query's terms and what its mode needs besides them.
struct QueryTerms {
  std::vector<std::string> terms;  // distinct, ascending byte order
  std::vector<uint64_t> phrase_table;                 // Phrase only
  std::vector<std::vector<FuzzyMatch>> match_groups;  // Search only
  std::optional<std::vector<std::string>> phrase_tokens;  // Phrase only
  bool truncated = false;  // Search: the expansion stopped at a bound
};

// Analyses the query text for its mode; a Search text is expanded over the
// index's term dictionary. InvalidInput for the analyzer's limits, "text
// query exceeds 64 distinct terms" and "text phrase query exceeds 64 tokens"
// (Phrase meets the token limit first, Search last); the expansion's
// failures pass through.
Result<QueryTerms> choose_query_terms(TreeReader& tree, uint64_t index, std::string_view text, TextMatch mode);

// What BM25 needs of the corpus for a query's terms.
struct TermWeights {
  std::vector<uint64_t> document_frequencies;  // 0 for a term no document holds
  std::vector<double> idf;                     // exactly 0.0 for those
  double average_document_length = 1.0;
};

// Reads the corpus statistics and each term's document frequency once.
// Corrupt "text document frequency exceeds corpus document count"; the
// readers' and BM25's failures pass through.
Result<TermWeights> weigh_query_terms(TreeReader& tree, uint64_t index, std::span<const std::string> terms);

}  // namespace dravino::engine::index::text
