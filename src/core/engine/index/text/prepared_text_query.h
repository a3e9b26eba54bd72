// PreparedTextQuery: the planned form of one text predicate, BM25 order or
// text score leaf. Everything that needs the index's statistics is read once
// here, when the query is planned; the drivers, filters and rank stages that
// run afterwards only read the record. Plan parts that need their own copy
// copy it whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/fuzzy.h"
#include "core/engine/index/text/text_query.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::index::text {

// Lets the prepared queries of one plan that equal one another share the
// term frequencies gathered for a candidate: the driver's stream they read
// them from. Preparation leaves it Own; the planner fills it.
struct FrequencyReuseKey {
  enum class Stream : uint64_t {
    FromFilter = 0,  // the text driver chosen from the filter at position `word`
    FromOrder = 1,   // the text driver built from the Bm25 order
    Own = 2,         // no driver's stream: the query gathers its own
  };
  Stream tag = Stream::Own;
  uint64_t word = 0;
  bool operator==(const FrequencyReuseKey&) const = default;
};

struct PreparedTextQuery {
  catalog::IndexDescriptor index;
  FrequencyReuseKey frequency_reuse_key;
  std::vector<std::string> terms;       // distinct, ascending byte order, at most 64
  std::vector<uint64_t> phrase_table;   // Phrase: phrase_prefix_table of phrase_tokens
  // Search: one group per query token, by descending score, ties by term index.
  std::vector<std::vector<FuzzyMatch>> match_groups;
  std::vector<uint64_t> document_frequencies;  // per term; 0 for a term no document holds
  std::vector<double> idf;                     // per term; exactly 0.0 for those
  std::optional<std::vector<std::string>> phrase_tokens;  // Phrase: in text order, repeats kept
  double average_document_length = 1.0;
  bool truncated = false;  // Search: the expansion stopped at one of its bounds
  TextMatch mode = TextMatch::Any;

  // Whether a document holding the terms flagged in `present` (one flag
  // per term position) satisfies the mode: Any one flag; All and Phrase a
  // flag for every term, all set; Search one flagged term in every group.
  bool matches(std::span<const bool> present) const;
};

// Resolves the index for the collection (family "text", ready), checks the
// descriptor's form, analyses the text for the mode (expanding a Search
// text over the term dictionary) and weighs its terms. Engine failures come
// through QueryError::from_engine: the resolution's refusals, Corrupt "text
// descriptor family/options", InvalidInput for the analyzer's and the
// query's limits, and the readers' damage.
run::QueryResult<PreparedTextQuery> prepare_text_query(database::Database& db, uint32_t collection, uint64_t index,
                                                       std::string_view text, TextMatch mode);

}  // namespace dravino::engine::index::text
