/*
 * Turns a query text into the terms, phrase data and BM25 weights its match mode needs.
 * choose_query_terms analyses the text, applies the size limits in an order that depends on the
 * mode, and expands Search tokens through the index's dictionary. weigh_query_terms is then given
 * a term list and reads the corpus and term records for it, giving results in the same order as
 * that list.
 */
#include "core/engine/index/text/text_query.h"

#include "core/engine/index/text/bm25.h"
#include "core/engine/index/text/text_reads.h"

namespace dravino::engine::index::text {

namespace {

// The analysis of a query text with its first 64 tokens; whether it had
// more is told by the token count, so each mode orders its checks.
Result<TokenizedQuery> analyze_query(std::string_view text) {
  TokenizedQuery out;
  auto analyzed = analyze_text_in_order(text, out.tokens, kMaxQueryTokens);
  if (!analyzed) return std::unexpected(analyzer_limit_error(analyzed.error()));
  out.analyzed = std::move(*analyzed);
  return out;
}

// Exactly 64 tokens pass and 65 fail. The test uses token_count because the token list itself
// stops at 64 and cannot show that more followed.
Result<void> check_tokens(const TokenizedQuery& query) {
  if (query.analyzed.token_count > kMaxQueryTokens) {
    return std::unexpected(Error::invalid_input("text phrase query exceeds 64 tokens"));
  }
  return {};
}

Result<void> check_terms(size_t distinct_terms) {
  if (distinct_terms > kMaxQueryTerms) {
    return std::unexpected(Error::invalid_input("text query exceeds 64 distinct terms"));
  }
  return {};
}

}  // namespace

Result<TokenizedQuery> tokenize_query(std::string_view text) {
  auto query = analyze_query(text);
  if (!query) return query;
  if (auto r = check_tokens(*query); !r) return std::unexpected(std::move(r.error()));
  return query;
}

// Each entry extends the previous match or falls back through shorter ones already in the table.
// For the tokens a b a b c the table is 0 0 1 2 0: at c, j starts at 2, a differs from c, j drops
// to table[1] = 0, and a differs again.
std::vector<uint64_t> phrase_prefix_table(std::span<const std::string> phrase) {
  std::vector<uint64_t> table(phrase.size(), 0);
  for (size_t i = 1; i < phrase.size(); ++i) {
    uint64_t j = table[i - 1];
    while (j > 0 && phrase[i] != phrase[j]) j = table[j - 1];
    if (phrase[i] == phrase[j]) ++j;
    table[i] = j;
  }
  return table;
}

Result<QueryTerms> choose_query_terms(TreeReader& tree, uint64_t index, std::string_view text, TextMatch mode) {
  auto query = analyze_query(text);
  if (!query) return std::unexpected(std::move(query.error()));
  if (mode == TextMatch::Phrase) {
    // Any and All skip this check, so a long text that repeats a few terms is accepted there.
    if (auto r = check_tokens(*query); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = check_terms(query->analyzed.terms.size()); !r) return std::unexpected(std::move(r.error()));

  QueryTerms out;
  if (mode == TextMatch::Search) {
    // Expansion works from the token list, which stops at 64, so a longer text must be refused
    // first or its tail would be silently ignored.
    if (auto r = check_tokens(*query); !r) return std::unexpected(std::move(r.error()));
    auto expansion = expand_fuzzy_terms(tree, index, query->tokens);
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    out.terms = std::move(expansion->terms);
    out.match_groups = std::move(expansion->match_groups);
    out.truncated = expansion->truncated;
  } else {
    out.terms.reserve(query->analyzed.terms.size());
    for (const auto& [term, frequency] : query->analyzed.terms) out.terms.push_back(term);
  }
  // Expanded terms replace the query's own in Search, so the count is checked again; the other
  // modes have already passed the same bound.
  if (auto r = check_terms(out.terms.size()); !r) return std::unexpected(std::move(r.error()));
  if (mode == TextMatch::Phrase) {
    // The table has to be built before the next statement moves the tokens away.
    out.phrase_table = phrase_prefix_table(query->tokens);
    out.phrase_tokens = std::move(query->tokens);
  }
  return out;
}

Result<TermWeights> weigh_query_terms(TreeReader& tree, uint64_t index, std::span<const std::string> terms) {
  auto corpus = read_corpus_statistics(tree, index);
  if (!corpus) return std::unexpected(std::move(corpus.error()));
  TermWeights out;
  out.document_frequencies.reserve(terms.size());
  for (const std::string& term : terms) {
    auto documents = read_term_statistics(tree, index, term);
    if (!documents) return std::unexpected(std::move(documents.error()));
    const uint64_t df = documents->value_or(0);
    // Checked before any idf is computed: with 10 documents in the corpus, a frequency of 10 is
    // accepted and 11 is Corrupt.
    if (df > corpus->documents) {
      return std::unexpected(Error::corrupt("text document frequency exceeds corpus document count"));
    }
    out.document_frequencies.push_back(df);
  }
  auto average = average_document_length(corpus->documents, corpus->tokens);
  if (!average) return std::unexpected(std::move(average.error()));
  out.average_document_length = *average;
  out.idf.reserve(terms.size());
  for (const uint64_t df : out.document_frequencies) {
    // A term without a record still takes its place in both vectors, so entry i keeps describing
    // terms[i]; bm25_idf is not called for it.
    if (df == 0) {
      out.idf.push_back(0.0);
      continue;
    }
    auto idf = bm25_idf(corpus->documents, df);
    if (!idf) return std::unexpected(std::move(idf.error()));
    out.idf.push_back(*idf);
  }
  return out;
}

}  // namespace dravino::engine::index::text
