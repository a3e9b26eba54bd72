// The compile-time side of search(): the typo-tolerant text predicate runs
// its fuzzy expansion over the index's term dictionary when the statement is
// compiled, so that the statement can carry a notice when the expansion
// stopped at its bounds, and so that search_score() can find the statement's
// search(). The expansion itself is not kept: planning expands again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "lang/lang_error.h"

namespace dravino::lang::compile {

// The one search() of a statement, which search_score() scores.
struct RecordedSearch {
  std::string text;
  uint64_t index = 0;
  bool operator==(const RecordedSearch&) const = default;
};
// The statement writes more than one search(): search_score() cannot say
// which it scores.
struct SeveralSearches {
  bool operator==(const SeveralSearches&) const = default;
};
using SearchRecord = std::variant<std::monostate, RecordedSearch, SeveralSearches>;

// What the expansion touches of the statement's compile state.
struct SearchContext {
  engine::database::Database& db;
  std::vector<std::string>& notices;  // appended to only
  SearchRecord& search_record;
};

// Expands the query text's tokens over the ready text index's dictionary,
// as planning will (at most 4096 entries examined, 64 terms kept). On
// success appends the truncation notice when a bound was reached and
// records the search() in the context (the second one makes it
// SeveralSearches). Fails, leaving the context as it was, with
// LangError::from_engine of: the catalog's errors, Corrupt "text descriptor
// family/options", InvalidInput "index is not ready", the analyzer's
// limits, "text phrase query exceeds 64 tokens", and the dictionary's
// damage.
LangResult<void> search_expand_terms(SearchContext& ctx, uint64_t index, std::string_view text);

}  // namespace dravino::lang::compile
