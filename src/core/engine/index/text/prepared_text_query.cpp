/*
 * Turns one text predicate into a record that can be evaluated without further index reads, and
 * decides whether a document's present terms satisfy it. Each step needs the one before: the
 * descriptor is resolved and checked, terms are chosen through one DatabaseTree, then weighed
 * through the same tree. The first failure ends the preparation.
 */
#include "core/engine/index/text/prepared_text_query.h"

#include <algorithm>

#include "core/engine/database/resolve_query_index.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/text_descriptor.h"

namespace dravino::engine::index::text {

run::QueryResult<PreparedTextQuery> prepare_text_query(database::Database& db, uint32_t collection, uint64_t index,
                                                       std::string_view text, TextMatch mode) {
  // The resolver's error is passed on as it is; the later steps fail with an engine Error, which
  // needs this conversion.
  const auto failure = [](Error e) { return std::unexpected(run::QueryError::from_engine(std::move(e))); };
  auto descriptor = database::resolve_query_index(db, collection, index, catalog::IndexFamily::Text, "text");
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (auto r = check_text_descriptor(*descriptor); !r) return failure(std::move(r.error()));
  DatabaseTree tree(db);
  auto terms = choose_query_terms(tree, index, text, mode);
  if (!terms) return failure(std::move(terms.error()));
  auto weights = weigh_query_terms(tree, index, terms->terms);
  if (!weights) return failure(std::move(weights.error()));

  PreparedTextQuery out;
  out.index = std::move(*descriptor);
  out.terms = std::move(terms->terms);
  out.phrase_table = std::move(terms->phrase_table);
  out.match_groups = std::move(terms->match_groups);
  out.document_frequencies = std::move(weights->document_frequencies);
  out.idf = std::move(weights->idf);
  out.phrase_tokens = std::move(terms->phrase_tokens);
  out.average_document_length = weights->average_document_length;
  out.truncated = terms->truncated;
  out.mode = mode;
  return out;
}

bool PreparedTextQuery::matches(std::span<const bool> present) const {
  switch (mode) {
    case TextMatch::Any: return std::ranges::find(present, true) != present.end();
    case TextMatch::All:
    case TextMatch::Phrase:
      // The size test keeps a short flag list from passing merely because it holds no false.
      return present.size() == terms.size() && std::ranges::find(present, false) == present.end();
    case TextMatch::Search: break;
  }
  // An index beyond the flags counts as absent. With groups {0, 2} and {1} and flags true, false,
  // false, the first group passes and the second fails the document. An empty group also fails it.
  return std::ranges::all_of(match_groups, [&](const std::vector<FuzzyMatch>& group) {
    return std::ranges::any_of(group, [&](const FuzzyMatch& m) { return m.term_index < present.size() && present[m.term_index]; });
  });
}

}  // namespace dravino::engine::index::text
