// The text analyzer (analyzer version 1, Unicode 17.0.0): a token is a
// maximal run of token characters, a term is a token lower-cased code point
// by code point, with no normalisation, stemming or stop words. One rule in
// three forms: analyze_text gives the ordered terms of a text, tokenize_text
// interns them for an index build, analyze_checked counts a query's terms
// and finds its phrase while charging the query budget. Ill-formed UTF-8
// reads as U+FFFD, which separates tokens.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

inline constexpr uint32_t kAnalyzerVersion = 1;
inline constexpr std::string_view kUnicodeVersion = "17.0.0";

inline constexpr size_t kMaxTextBytes = 65536;
inline constexpr size_t kMaxTermBytes = 128;
inline constexpr uint32_t kMaxTokens = 16384;
inline constexpr size_t kMaxDistinctTerms = 4096;

// The analyzer's limits, in the order a scan meets them.
enum class AnalyzerLimit : uint8_t { TextBytes, TermBytes, Tokens, DistinctTerms };

// "indexed text exceeds 64 KiB", "indexed term exceeds 128 UTF-8 bytes",
// "indexed text exceeds 16384 tokens", "indexed text exceeds 4096 distinct
// terms".
std::string_view analyzer_limit_message(AnalyzerLimit limit);

// InvalidInput with the bare message: for row writes, builds and queries.
store::Error analyzer_limit_error(AnalyzerLimit limit);
// Corrupt "authoritative text violates analyzer bounds: {}": for the
// re-analysis of text that an index already holds.
store::Error analyzer_bounds_corrupt(AnalyzerLimit limit);

template <typename T>
using AnalyzerResult = std::expected<T, AnalyzerLimit>;

struct AnalyzedText {
  // Distinct terms in byte order, each with its frequency (at least 1).
  std::map<std::string, uint32_t, std::less<>> terms;
  // The number of tokens; the frequencies sum to it.
  uint32_t token_count = 0;
};

AnalyzerResult<AnalyzedText> analyze_text(std::string_view text);
// The same, also giving the text's first `keep` terms in text order,
// repeats kept; `terms` is emptied first and left empty on failure.
AnalyzerResult<AnalyzedText> analyze_text_in_order(std::string_view text, std::vector<std::string>& terms,
                                                   size_t keep);

// The term dictionary of one index build: each distinct term gets the next
// id the first time any document of the build holds it, and keeps it.
class TermInterner {
 public:
  struct Pair {
    uint32_t term_id;
    uint32_t frequency;
    bool operator==(const Pair&) const = default;
  };

  TermInterner() = default;
  // The dictionary's keys view into the term texts, so a copy would dangle.
  TermInterner(const TermInterner&) = delete;
  TermInterner& operator=(const TermInterner&) = delete;
  TermInterner(TermInterner&&) = default;
  TermInterner& operator=(TermInterner&&) = default;

  // Ids are 0 to size() - 1.
  size_t size() const { return texts_.size(); }
  const std::string& term(uint32_t id) const { return texts_[id]; }
  // The (term id, frequency) pairs of the last document, in the order of
  // each term's first occurrence in it; empty after a failed document.
  std::span<const Pair> pairs() const { return pairs_; }

 private:
  friend struct InternerSink;
  friend AnalyzerResult<uint32_t> tokenize_text(TermInterner& interner, std::string_view text);
  AnalyzerResult<void> finish_term();
  void end_document(bool keep_pairs);

  std::unordered_map<std::string_view, uint32_t> ids_;  // keys view into texts_
  std::deque<std::string> texts_;                        // stable addresses
  std::vector<uint32_t> slots_;    // per id; 0 outside the current document
  std::vector<uint32_t> touched_;  // ids of the current document
  std::string term_;
  std::vector<Pair> pairs_;
  uint32_t token_count_ = 0;
};

// Analyzes one document into the interner; gives its token count and leaves
// its pairs in interner.pairs(). On failure the interner is ready for the
// next document, and terms it met keep their ids.
AnalyzerResult<uint32_t> tokenize_text(TermInterner& interner, std::string_view text);

// A failure of analyze_checked: an analyzer limit, or the query budget's
// own error (Cancelled, or BudgetExceeded for TextTokens or Deadline).
class CheckedFailure {
 public:
  CheckedFailure(AnalyzerLimit limit) : limit_(limit) {}
  CheckedFailure(run::QueryError error) : error_(std::move(error)) {}

  bool is_limit() const { return !error_.has_value(); }
  AnalyzerLimit limit() const { return limit_; }
  const run::QueryError& query_error() const { return *error_; }
  // The run's error: a limit becomes Database(analyzer_bounds_corrupt), a
  // budget error stays what it is.
  run::QueryError into_query_error() &&;

 private:
  AnalyzerLimit limit_ = AnalyzerLimit::TextBytes;
  std::optional<run::QueryError> error_;
};

struct CheckedText {
  uint32_t token_count = 0;
  bool phrase_found = false;  // always false for an empty phrase
};

// The query's side of a verification, prepared once per query.
struct CheckedQuery {
  std::span<const std::string> terms;         // distinct query terms
  std::span<const std::string> phrase;        // empty when there is no phrase
  std::span<const uint64_t> phrase_table;     // phrase_prefix_table of the phrase
};

// Re-analyzes a candidate's text: `frequencies` is reset to one count per
// query term and filled; `term` is scratch. Runs meter.check() per token
// and every 256 bytes, and charges one TextTokens per token before the
// token limit is tested. A meter without an interrupt check only tests the
// deadline.
std::expected<CheckedText, CheckedFailure> analyze_checked(std::string_view text, const CheckedQuery& query,
                                                           std::vector<uint32_t>& frequencies, std::string& term,
                                                           run::BudgetMeter& meter);

}  // namespace dravino::engine::index::text
